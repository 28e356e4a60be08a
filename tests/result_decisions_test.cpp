// How a result is written, decided from what its open found, and what a
// system error means at a step: pure functions, checked fact by fact.
#include "result_decisions.h"

#include <gtest/gtest.h>

#include "platform_codes.h"

namespace {

using velmaro::Error_meaning;
using velmaro::Existing_result;
using velmaro::Open_for;
using velmaro::Result_found;
using velmaro::Result_kind;
using velmaro::Write_step;

// An ordinary file with one name, writable, opened as named.
Existing_result ordinary() {
    static Existing_result found;
    found.clear();
    found.kind = Result_kind::ordinary;
    found.write_allowed = true;
    found.names = 1;
    return found;
}

TEST(HowToWrite, EachFactDecides) {
    struct Row {
        const char* name;
        void (*change)(Existing_result&);
        Open_for purpose;
        Result_found decided;
    };
    const Row rows[] = {
        {"an ordinary file with one name", [](Existing_result&) {}, Open_for::writing, Result_found::replaceable},
        {"opened again for writing in place", [](Existing_result&) {}, Open_for::in_place, Result_found::in_place},
        {"nothing there", [](Existing_result& r) { r.kind = Result_kind::none, r.missing = true; }, Open_for::writing,
         Result_found::missing},
        {"did not open", [](Existing_result& r) { r.kind = Result_kind::none, r.error = codes::is_folder; }, Open_for::writing,
         Result_found::refused},
        {"held past the wait", [](Existing_result& r) { r.kind = Result_kind::none, r.held = true; }, Open_for::writing,
         Result_found::held},
        {"no write bit, whoever runs the tool", [](Existing_result& r) { r.write_allowed = false; }, Open_for::writing,
         Result_found::refused},
        {"two names", [](Existing_result& r) { r.names = 2; }, Open_for::writing, Result_found::in_place},
        {"reached by another name than its own", [](Existing_result& r) { r.as_named = false; }, Open_for::writing,
         Result_found::in_place},
        {"a link whose target's place was found",
         [](Existing_result& r) {
             r.linked = true;
             r.place_name = "target";
         },
         Open_for::writing, Result_found::replaceable},
        {"a link whose target's place was not found", [](Existing_result& r) { r.linked = true; }, Open_for::writing,
         Result_found::in_place},
        {"a device", [](Existing_result& r) { r.kind = Result_kind::device; }, Open_for::writing,
         // Written as any file on POSIX; on Windows a device (NUL, a console, a
         // port) or a pipe is never written.
         codes::on_posix_or_windows(Result_found::in_place, Result_found::refused)},
        {"a device with no write bit", [](Existing_result& r) { r.kind = Result_kind::device, r.write_allowed = false; },
         Open_for::writing, Result_found::refused},
        {"another kind of file", [](Existing_result& r) { r.kind = Result_kind::other; }, Open_for::writing,
         Result_found::in_place},
    };
    for (const Row& row : rows) {
        Existing_result found = ordinary();
        row.change(found);
        EXPECT_EQ(velmaro::how_to_write(found, row.purpose), row.decided) << row.name;
    }
}

TEST(MeaningOf, ReadsThisPlatformsTable) {
    struct Row {
        Write_step step;
        velmaro::System_error code;
        Error_meaning meaning;
    };
    const Row rows[] = {
#if defined(_WIN32)
        {Write_step::create, ERROR_FILE_EXISTS, Error_meaning::name_taken},
        {Write_step::create, ERROR_ALREADY_EXISTS, Error_meaning::name_taken},
        // A folder that takes no new file, a read-only medium, a name too long.
        {Write_step::create, ERROR_ACCESS_DENIED, Error_meaning::write_in_place},
        {Write_step::create, ERROR_WRITE_PROTECT, Error_meaning::write_in_place},
        {Write_step::create, ERROR_FILENAME_EXCED_RANGE, Error_meaning::write_in_place},
        {Write_step::create, ERROR_PATH_NOT_FOUND, Error_meaning::failure},
        {Write_step::create, ERROR_DISK_FULL, Error_meaning::failure},
        // No owner or attributes are carried over on Windows: no error there
        // sends the result in place.
        {Write_step::owner, ERROR_ACCESS_DENIED, Error_meaning::failure},
        {Write_step::attributes_read, ERROR_ACCESS_DENIED, Error_meaning::failure},
        {Write_step::rename, ERROR_ACCESS_DENIED, Error_meaning::write_in_place},
        {Write_step::rename, ERROR_NOT_SAME_DEVICE, Error_meaning::write_in_place},
        {Write_step::rename, ERROR_SHARING_VIOLATION, Error_meaning::failure},
        {Write_step::rename, ERROR_UNABLE_TO_MOVE_REPLACEMENT, Error_meaning::failure},
        // Another program has the file mapped.
        {Write_step::cut, ERROR_USER_MAPPED_FILE, Error_meaning::may_not_cut},
        {Write_step::cut, ERROR_ACCESS_DENIED, Error_meaning::failure},
        {Write_step::cut, ERROR_DISK_FULL, Error_meaning::failure},
        // Another handle's lock or sharing, asked again within the wait;
        // anything else: no locks on this file system.
        {Write_step::lock, ERROR_LOCK_VIOLATION, Error_meaning::held},
        {Write_step::lock, ERROR_SHARING_VIOLATION, Error_meaning::held},
        {Write_step::lock, ERROR_NOT_SUPPORTED, Error_meaning::no_locks},
        {Write_step::lock, ERROR_INVALID_FUNCTION, Error_meaning::no_locks},
#else
        {Write_step::create, EEXIST, Error_meaning::name_taken},
        {Write_step::create, EACCES, Error_meaning::write_in_place},
        {Write_step::create, ENOENT, Error_meaning::write_in_place},  // a folder that makes no files (/proc)
        {Write_step::create, ENOSPC, Error_meaning::failure},
        {Write_step::owner, EPERM, Error_meaning::write_in_place},
        {Write_step::owner, EINVAL, Error_meaning::write_in_place},  // an owner this user namespace cannot name
        {Write_step::owner, EIO, Error_meaning::failure},
        {Write_step::attributes_read, EIO, Error_meaning::write_in_place},  // any error reading them
        {Write_step::attributes_write, EIO, Error_meaning::failure},
        {Write_step::rights, EACCES, Error_meaning::failure},
        {Write_step::rename, EXDEV, Error_meaning::write_in_place},
        {Write_step::rename, EACCES, Error_meaning::failure},
        {Write_step::cut, EPERM, Error_meaning::may_not_cut},
        {Write_step::cut, EIO, Error_meaning::failure},
        // Held elsewhere, asked again within the wait; anything else: no
        // locks on this file system.
        {Write_step::lock, EWOULDBLOCK, Error_meaning::held},
        {Write_step::lock, ENOLCK, Error_meaning::no_locks},
        {Write_step::lock, EOPNOTSUPP, Error_meaning::no_locks},
#endif
    };
    for (const Row& row : rows) {
        EXPECT_EQ(velmaro::meaning_of(row.step, row.code), row.meaning) << static_cast<int>(row.step) << " " << row.code;
    }
}

}  // namespace
