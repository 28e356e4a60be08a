// How a result is written, decided from what its open found, and what a
// system error means at a step: pure functions, checked fact by fact.
#include "result_decisions.h"

#include <gtest/gtest.h>

#include <cerrno>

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
        {"did not open", [](Existing_result& r) { r.kind = Result_kind::none, r.error = EISDIR; }, Open_for::writing,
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
         velmaro::DEVICES_WRITTEN ? Result_found::in_place : Result_found::refused},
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
        int code;
        Error_meaning meaning;
    };
    const Row rows[] = {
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
    };
    for (const Row& row : rows) {
        EXPECT_EQ(velmaro::meaning_of(row.step, static_cast<velmaro::System_error>(row.code)), row.meaning)
            << static_cast<int>(row.step) << " " << row.code;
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

#if !defined(_WIN32)
TEST(OutcomeOf, AStepsErrorIsAFailureOrSendsTheResultInPlace) {
    struct Row {
        Write_step step;
        int code;
        uint32_t outcome;
    };
    const Row rows[] = {
        {Write_step::create, 0, 0},
        {Write_step::create, EACCES, velmaro::NOT_HERE},
        {Write_step::rename, EXDEV, velmaro::NOT_HERE},
        {Write_step::attributes_read, EIO, velmaro::NOT_HERE},
        {Write_step::create, ENOSPC, velmaro::DISK_FULL},
        {Write_step::create, EDQUOT, velmaro::DISK_FULL},
        {Write_step::owner, EIO, EIO},
        {Write_step::rename, EACCES, EACCES},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(velmaro::outcome_of(row.step, static_cast<velmaro::System_error>(row.code)), row.outcome)
            << static_cast<int>(row.step) << " " << row.code;
    }
}

TEST(HeldForNow, ALeaseTheOpenReportsNotABusyDevice) {
    Existing_result found;
    found.clear();
    found.error = EWOULDBLOCK;
    EXPECT_FALSE(velmaro::held_for_now(found)) << "a busy device says so too";
    EXPECT_EQ(velmaro::how_to_write(found, Open_for::writing), Result_found::refused);
    found.held = true;
    EXPECT_TRUE(velmaro::held_for_now(found)) << "an ordinary file under a lease";
    EXPECT_EQ(velmaro::how_to_write(found, Open_for::writing), Result_found::held) << "past the wait: error 11";
}
#endif

}  // namespace
