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
    // One static object serves every call, so it is cleared first; the caller receives a copy and
    // may change it freely. as_named stays as clear() leaves it, and the rows need that to be
    // true: the row that sets it to false expects another decision.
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
         velmaro::HELD_RESULT_REFUSED ? Result_found::refused : Result_found::held},
        {"no write bit, whoever runs the tool", [](Existing_result& r) { r.write_allowed = false; }, Open_for::writing,
         Result_found::refused},
        {"two names", [](Existing_result& r) { r.names = 2; }, Open_for::writing, Result_found::in_place},
        {"reached by another name than its own", [](Existing_result& r) { r.named_otherwise = true; }, Open_for::writing,
         Result_found::in_place},
        {"a link whose target's place was found",
         [](Existing_result& r) {
             r.linked = true;
             r.place_found = true;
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
        // Another program's sharing or lock keeps the result out for now;
        // anything else at the open is no hold.
        {Write_step::open, ERROR_SHARING_VIOLATION, Error_meaning::held},
        {Write_step::open, ERROR_LOCK_VIOLATION, Error_meaning::held},
        {Write_step::open, ERROR_ACCESS_DENIED, Error_meaning::failure},
        // A replacement or rename over a held result, asked again; an access
        // refusal all the wait: written in place.
        {Write_step::rename, ERROR_SHARING_VIOLATION, Error_meaning::held},
        {Write_step::rename, ERROR_LOCK_VIOLATION, Error_meaning::held},
        {Write_step::rename, ERROR_UNABLE_TO_REMOVE_REPLACED, Error_meaning::held},
        {Write_step::rename, ERROR_ACCESS_DENIED, Error_meaning::held_or_not_here},
        {Write_step::rename, ERROR_NOT_SAME_DEVICE, Error_meaning::write_in_place},
        // The old result already moved away, or gone before the replacement.
        {Write_step::rename, ERROR_UNABLE_TO_MOVE_REPLACEMENT, Error_meaning::old_result_gone},
        {Write_step::rename, ERROR_FILE_NOT_FOUND, Error_meaning::result_gone},
        {Write_step::rename, ERROR_DISK_FULL, Error_meaning::failure},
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
        // Attributes the new file cannot take: written in place instead.
        {Write_step::attributes_write, ENOTSUP, Error_meaning::write_in_place},
        {Write_step::attributes_write, EPERM, Error_meaning::write_in_place},
        {Write_step::attributes_write, EINVAL, Error_meaning::write_in_place},  // an ACL naming an unknown id
        {Write_step::attributes_write, E2BIG, Error_meaning::write_in_place},
        {Write_step::rights, EACCES, Error_meaning::failure},
        {Write_step::rename, EXDEV, Error_meaning::write_in_place},
        {Write_step::rename, EACCES, Error_meaning::failure},
        {Write_step::rename, ENOENT, Error_meaning::failure},
        // A lease is a fact the open reports, not its code: a busy device
        // says "try again" too.
        {Write_step::open, EWOULDBLOCK, Error_meaning::failure},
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

TEST(MadeWhereItLeads, OnlyALinksMissingTargetWhosePlaceWasNotFound) {
    struct Row {
        const char* name;
        Result_found how;
        bool linked;
        bool place_found;
        bool made_there;
    };
    const Row rows[] = {
        {"a link's missing target, its place not found", Result_found::missing, true, false, true},
        {"a link's missing target in its held place: made in one step", Result_found::missing, true, true, false},
        {"a missing result under its own name: made in one step", Result_found::missing, false, false, false},
        {"a link's existing target, its place not found: written in place anyway", Result_found::in_place, true,
         false, false},
    };
    for (const Row& row : rows) {
        Existing_result found;
        found.clear();
        found.linked = row.linked;
        found.place_found = row.place_found;
        EXPECT_EQ(velmaro::made_where_it_leads(row.how, found), row.made_there) << row.name;
    }
}

TEST(RefusalOf, ThePageAndStandardOutputsFileOnly) {
    using velmaro::File_identity;
    using velmaro::File_step;
    const File_identity page{1, 1}, output{2, 2};
    struct Row {
        const char* name;
        File_identity opened;
        bool page_loaded;
        File_identity output;
        File_step refusal;
    };
    const Row rows[] = {
        {"another file", {3, 3}, true, output, File_step::ok},
        {"the page", page, true, output, File_step::cannot_create},
        {"the page's identity before any page was read", page, false, output, File_step::ok},
        {"standard output's file", output, true, output, File_step::output_taken},
        {"standard output that is no file", {0, 0}, true, {}, File_step::ok},
        {"the page on a volume the system cannot name", {1, 1, true}, true, output, File_step::cannot_create},
        {"the page that standard output is too: the page's refusal", page, true, page, File_step::cannot_create},
    };
    for (const Row& row : rows) {
        const velmaro::Write_guard guard{row.page_loaded, page, row.output};
        EXPECT_EQ(velmaro::refusal_of(row.opened, guard), row.refusal) << row.name;
    }
}

TEST(OutcomeOf, AStepsErrorIsAFailureOrSendsTheResultInPlace) {
    struct Row {
        Write_step step;
        velmaro::System_error code;
        uint32_t outcome;
    };
    const Row rows[] = {
        {Write_step::create, 0, 0},
#if defined(_WIN32)
        {Write_step::create, ERROR_ACCESS_DENIED, velmaro::NOT_HERE},
        {Write_step::rename, ERROR_NOT_SAME_DEVICE, velmaro::NOT_HERE},
        // Refused as access all the wait: written in place after all.
        {Write_step::rename, ERROR_ACCESS_DENIED, velmaro::NOT_HERE},
        // Held all the wait: a failure, as a sharing violation.
        {Write_step::rename, ERROR_SHARING_VIOLATION, 5},
        {Write_step::rename, ERROR_UNABLE_TO_REMOVE_REPLACED, 5},
        {Write_step::create, ERROR_DISK_FULL, velmaro::DISK_FULL},
        {Write_step::cut, ERROR_HANDLE_DISK_FULL, 39},
#else
        {Write_step::create, EACCES, velmaro::NOT_HERE},
        {Write_step::rename, EXDEV, velmaro::NOT_HERE},
        {Write_step::attributes_read, EIO, velmaro::NOT_HERE},
        {Write_step::create, ENOSPC, velmaro::DISK_FULL},
        {Write_step::create, EDQUOT, velmaro::DISK_FULL},
        {Write_step::owner, EIO, EIO},
        {Write_step::rename, EACCES, EACCES},
#endif
    };
    for (const Row& row : rows) {
        EXPECT_EQ(velmaro::outcome_of(row.step, row.code), row.outcome) << static_cast<int>(row.step) << " " << row.code;
    }
}

TEST(HeldForNow, AskedAgainThenWhatEachSystemSaysOfIt) {
    // What the open reports of a result another program holds, and what a
    // result that did not open for another reason reports.
    Existing_result held;
    held.clear();
    Existing_result not_held;
    not_held.clear();
#if defined(_WIN32)
    held.error = ERROR_SHARING_VIOLATION;
    not_held.error = ERROR_ACCESS_DENIED;
    // Past the wait, the cannot-create message, as a result that does not
    // open always gets on Windows.
    const Result_found past_the_wait = Result_found::refused;
#else
    held.error = EWOULDBLOCK;
    held.held = true;  // a lease: the open says so, its code alone does not
    not_held.error = EWOULDBLOCK;  // a busy device
    const Result_found past_the_wait = Result_found::held;  // runtime error 11
#endif
    EXPECT_TRUE(velmaro::held_for_now(held));
    EXPECT_EQ(velmaro::how_to_write(held, Open_for::writing), past_the_wait);
    EXPECT_FALSE(velmaro::held_for_now(not_held));
    EXPECT_EQ(velmaro::how_to_write(not_held, Open_for::writing), Result_found::refused);
    // Anything that opened is held by nobody.
    held.kind = Result_kind::ordinary;
    EXPECT_FALSE(velmaro::held_for_now(held));
}

}  // namespace
