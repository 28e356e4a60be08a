// The flow of writing a result, over the stand-in platform: what each step
// finds or reports is scripted; each case checks what the run reports, what
// the result holds afterwards, whether a new file is left, the steps that
// must or must not be taken, and the orderings that matter for every case:
// nothing cut, written or made before the checks, a compare only under the
// lock, a cut only under it, a new file given what it keeps and flushed
// before it takes the result's place.
#include "result_write.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform_codes.h"
#include "stand_in_platform.h"

namespace {

using stand_in::Found;
using stand_in::platform;
using stand_in::Script;
using velmaro::File_outcome;
using velmaro::File_step;
using velmaro::Result_kind;
using velmaro::Write_step;

// ROWS copies NEW_TEXT, OLD and the outcomes below while the program starts, and one source file's
// variables are set up in the order they stand. All of these must therefore stay above ROWS, or
// its rows would copy strings not yet built.
const std::string NEW_TEXT = "'new';";
// Three bytes against the six of NEW_TEXT. A result of another size is replaced without being
// locked or read for a compare, so rows that need the compare use six bytes instead, such as
// NEW_TEXT itself or 'old'; with its quotes and semicolon.
const std::string OLD = "old";

// Puts the text where write_result takes it from. The object is shared and refilled by each call,
// so a reference from an earlier call sees the later text. The text must not be empty: S_OUT would
// wrap round to the largest 32-bit value.
velmaro::Result& result_of(const std::string& text) {
    static velmaro::Result result;
    std::memcpy(result.A_OUT, text.data(), text.size());
    // S_OUT is the index of the last byte, not the length: 5 for the six bytes of NEW_TEXT. The
    // copy above brings no terminating zero, so this number alone marks where the text ends.
    result.S_OUT = static_cast<uint32_t>(text.size() - 1);
    return result;
}

// One scripted run and what must come of it. The fields after `after` have defaults, so a row may
// stop early; an empty `taken` or `never` checks nothing.
struct Row {
    const char* name;
    Script script;
    std::string old;  // the result's content before; "-" for none
    File_outcome outcome;
    std::string after;  // the result's content after; "-" for none
    bool new_file_left = false;
    std::vector<std::string> taken = {};  // steps taken, in this order (others may come between)
    std::vector<std::string> never = {};  // steps never taken
    int lock_requests = -1;                // how often the lock is asked for, where it matters
};

// GoogleTest finds this by the argument's type and uses it to print a failing parameter. Without
// it a Row would be shown as raw bytes.
void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

// Starts from a default Script, the ordinary run, so a row states just what differs from it. The
// parameter is a plain function pointer: a lambda passed here can capture nothing.
Script with(void (*change)(Script&)) {
    Script script;
    change(script);
    return script;
}

// The default outcome is success. The rows compare both the step and the error number, so a
// success must also report the default number.
const File_outcome OK{};
// For a failure that carries an error number. The refusals cannot_create and output_taken stand
// with 0 instead.
File_outcome failed(uint32_t io_error) { return {File_step::failed, io_error}; }
const File_outcome CANNOT_CREATE{File_step::cannot_create, 0};
// Steps are compared as whole strings, so both ways of creating a new file must be listed. "lock",
// "read old" and "touch" are left out on purpose of use: a run that merely touches an unchanged
// result also passes this list.
const std::vector<std::string> NOTHING_WRITTEN = {"cut", "write result", "create new", "create new, owner only",
                                                  "create result", "replace"};
// For runs that must end by replacement. "open again" belongs here because it is the step back to
// writing in place after a refused rename.
const std::vector<std::string> NOT_IN_PLACE = {"cut", "write result", "open again"};
using Steps = std::vector<std::string>;

const Row ROWS[] = {
    // One step.
    {"an ordinary result is replaced in one step", {}, OLD, OK, NEW_TEXT, false,
     {"open", "create new, owner only", "write new", "give kept", "flush new", "close written new", "close result",
      "replace"},
     NOT_IN_PLACE},
    {"a missing result is made in one step", with([](Script& s) { s.found = stand_in::missing(); }), "-", OK, NEW_TEXT,
     false, {"create new", "write new", "flush new", "close written new", "move over"}, {"give kept", "cut", "replace"}},
    {"a link's target whose place is held is replaced in one step", with([](Script& s) {
         // The argument tells whether the folder of the link's target was found. With true the new
         // file can be made beside the target and replace it; with false, as in a later row, the
         // run writes in place.
         s.found = stand_in::linked(true);
     }),
     OLD, OK, NEW_TEXT, false, {"create new, owner only", "give kept", "replace"}, NOT_IN_PLACE},
    {"a link's missing target whose place is held is made in one step", with([](Script& s) {
         // Missing, linked and with a known place: the target can be made as a new file and moved
         // over. Without `place`, a later row has to go through "create result" instead.
         s.found = stand_in::missing();
         s.found.linked = true;
         s.found.place = true;
     }),
     "-", OK, NEW_TEXT, false, {"create new", "move over"}, {"create result", "replace"}},
    {"a full disk at the write keeps the old result", with([](Script& s) { s.write_new = 101; }), OLD, failed(101), OLD,
     false, {"write new", "close written new", "remove new", "close result"}, {"replace", "cut"}},
    {"a failed flush keeps the old result", with([](Script& s) { s.flush_new = EIO; }), OLD, failed(EIO), OLD, false,
     {"flush new", "remove new", "close result"}, {"replace"}},
    {"a failed close keeps the old result", with([](Script& s) { s.close_new = 101; }), OLD, failed(101), OLD, false,
     {"close written new", "remove new", "close result"}, {"replace"}},
    {"a refused rename keeps the old result", with([](Script& s) { s.replace = s.replace_again = codes::rename_failed; }),
     OLD, failed(codes::io(codes::rename_failed)), OLD, false, {"replace", "remove new"}, {"open again", "cut"}},
#if defined(_WIN32)
    // ReplaceFileW has taken the old result away and cannot move the new
    // file in: the new file is all there is of the result.
    {"a new file that is all there is of the result stays", with([](Script& s) {
         // The first code says the old result is already gone, the second makes the following
         // "move over" fail as well. Hence `after` is "-" and the new file must be left: removing
         // it would lose the last copy of the content.
         s.replace = codes::replacement_not_moved;
         s.replace_again = ERROR_CANNOT_MAKE;
     }),
     OLD, failed(codes::io(ERROR_CANNOT_MAKE)), "-", true, {"replace", "move over"}, {"remove new", "open again"}},
    {"the old result gone, a refusal for the place is still a failure", with([](Script& s) {
         // The code other_volume from the replacement itself would lead to "open again" and
         // writing in place. Here no old result is left to open, so the same code has to end the
         // run as a failure.
         s.replace = codes::replacement_not_moved;
         s.replace_again = codes::other_volume;
     }),
     OLD, failed(codes::io(codes::other_volume)), "-", true, {"replace", "move over"}, {"open again"}},
    {"the old result gone meanwhile: the new file moved into its place", with([](Script& s) {
         // Only the replacement is scripted to fail, so the "move over" that follows succeeds and
         // the run ends as a success.
         s.replace = codes::not_found;
     }),
     OLD, OK, NEW_TEXT, false, {"replace", "move over"}, {"remove new", "open again"}},
#endif

    // Refusals of a step that send the result in place.
    {"a folder that takes no new file: written in place through the open result",
     with([](Script& s) { s.create_new = codes::access_denied; }), OLD, OK, NEW_TEXT, false,
     {"create new, owner only", "lock", "read old", "cut", "write result", "restore", "flush result",
      "close written result"},
     {"open again", "replace"}},
    {"every new name taken: written in place", with([](Script& s) { s.create_new = codes::name_taken; }), OLD, OK, NEW_TEXT,
     false, {"lock", "cut", "write result"}, {"create new, owner only", "replace"}},
#if !defined(_WIN32)
    // What only POSIX carries over: Windows' replacement keeps it itself.
    {"an owner that cannot be given: written in place", with([](Script& s) {
         // The new file already exists when the owner is refused, so it has to be removed before
         // the run turns to the result itself. The old result is still open at that point, which
         // is why no "open again" is expected.
         s.give_kept = {Write_step::owner, codes::owner_refused};
     }),
     OLD, OK, NEW_TEXT, false, {"give kept", "remove new", "lock", "cut", "write result"}, {"replace", "flush new"}},
    {"an attribute that cannot be read: written in place", with([](Script& s) {
         // Failing to read what should be kept says nothing against writing the result, so the run
         // goes on in place, where the file keeps its own attributes.
         s.give_kept = {Write_step::attributes_read, EIO};
     }),
     OLD, OK, NEW_TEXT, false, {"give kept", "remove new", "cut", "write result"}, {"replace"}},
    {"an attribute that cannot be written for a failing disk: a failure", with([](Script& s) {
         // The same EIO as in the row above, yet a failure: the step that failed decides, not the
         // code alone. A disk that fails on the new file is no reason to cut the old one.
         s.give_kept = {Write_step::attributes_write, EIO};
     }),
     OLD, failed(EIO), OLD, false, {"give kept", "remove new", "close result"}, {"replace", "cut"}},
#endif
    {"a rename refused for the place: opened again and written in place", with([](Script& s) {
         // The result was closed before the rename was tried, so writing in place needs a second
         // open. That open must already serve for writing, which is why "ready in place" may not
         // follow it.
         s.replace = codes::other_volume;
     }),
     OLD, OK, NEW_TEXT, false,
     {"replace", "remove new", "open again", "lock", "read old", "cut", "write result", "close written result"},
     {"ready in place"}},
    {"opened again, the result refuses: the old result is kept", with([](Script& s) {
         // `found` scripts the first open and `found_again` a later one. The new file is already
         // removed by now, and nothing has touched the old result, so the error of the second open
         // is reported and the old content stays.
         s.replace = codes::other_volume;
         s.found_again = stand_in::refused(codes::device_error);
     }),
     OLD, failed(codes::io(codes::device_error)), OLD, false, {"replace", "remove new", "open again"}, {"cut"}},
    {"opened again, no longer writable: the old result is kept", with([](Script& s) {
         // What the second open finds is checked afresh. At the first open a file that may not be
         // written gives CANNOT_CREATE; here, after a rename was tried, it is a failure with the
         // access error.
         s.replace = codes::other_volume;
         s.found_again.write_allowed = false;
     }),
     OLD, failed(codes::io(codes::access_denied)), OLD, false, {"open again", "close result"}, {"cut"}},
    {"opened again, the name leads to the page now: nothing is cut", with([](Script& s) {
         s.replace = codes::other_volume;
         // {1, 1} is the page's identity in the guard that the test body passes. The guard has to
         // be asked again after the second open, since the name may lead to another file than it
         // did at the first.
         s.found_again.identity = {1, 1};
     }),
     OLD, CANNOT_CREATE, OLD, false, {"open again", "close result"}, {"cut", "write result"}},
    {"a missing result that cannot be made beside itself is made under its own name", with([](Script& s) {
         s.found = stand_in::missing();
         // The refusal meets the new file beside the result; making the result under its own name
         // is not scripted to fail. The file made that way then goes through the same lock and cut
         // as an existing one.
         s.create_new = codes::access_denied;
     }),
     "-", OK, NEW_TEXT, false, {"create new", "create result", "lock", "cut", "write result"}, {"replace"}},
    {"a missing result that cannot be made at all is refused", with([](Script& s) {
         s.found = stand_in::missing();
         s.create_new = codes::access_denied;
         // With both ways of making the file closed, nothing exists to write to or to remove, so
         // the outcome is the refusal and not an I/O failure.
         s.create_result = false;
     }),
     "-", CANNOT_CREATE, "-", false, {"create new", "create result"}, {"write result"}},
    {"a link's missing target whose place was not found is made through the chain", with([](Script& s) {
         s.found = stand_in::missing();
         // `place` stays unset, so there is no folder known in which a new file could stand beside
         // the target. "create new" must not even be tried: it would make the file in the wrong
         // folder.
         s.found.linked = true;
     }),
     "-", OK, NEW_TEXT, false, {"create result", "write result"}, {"create new", "replace"}},

    // Refusals: nothing is cut or made.
    {"a result that does not open", with([](Script& s) { s.found = stand_in::refused(codes::is_folder); }), OLD, CANNOT_CREATE,
     OLD, false, {"open"}, NOTHING_WRITTEN},
    {"a file its user keeps", with([](Script& s) { s.found.write_allowed = false; }), OLD, CANNOT_CREATE, OLD, false,
     {"open", "close result"}, NOTHING_WRITTEN},
    // Past the wait: a failure on POSIX, the cannot-create message on Windows.
    {"a result held past the wait: asked again within it", with([](Script& s) {
         // Both opens meet a held file, so asking again cannot help. Three opens are expected
         // before the run gives up, and the result is neither cut nor replaced.
         s.found = s.found_again = stand_in::held();
     }),
     OLD, codes::on_posix_or_windows(failed(codes::io(codes::held_open)), CANNOT_CREATE), OLD, false,
     {"open", "open", "open"}, NOTHING_WRITTEN},
    {"the page itself", with([](Script& s) { s.found.identity = {1, 1}; }), OLD, CANNOT_CREATE, OLD, false,
     {"open", "close result"}, NOTHING_WRITTEN},
    {"standard output's file", with([](Script& s) { s.found.identity = {9, 9}; }), OLD, {File_step::output_taken, 0},
     OLD, false, {"open", "close result"}, NOTHING_WRITTEN},
    {"a file the open made that is the page goes again", with([](Script& s) {
         // The open itself made this file, so `old` is "" and not "-". When the guard then refuses
         // it, the run must take it away again, or a refused run would leave an empty file behind.
         s.found = stand_in::linked(false);
         s.found.made = true;
         s.found.identity = {1, 1};
     }),
     "", CANNOT_CREATE, "-", false,
     codes::on_posix_or_windows<Steps>({"open", "remove made", "close result"}, {"open", "close result", "remove made"}),
     NOTHING_WRITTEN},
    // Windows makes a link's missing target at the open; Wine shows such a
    // link as missing, so only this row reaches the case.
    {"a file the open made that cannot be readied goes again", with([](Script& s) {
         s.found = stand_in::linked(false);
         s.found.made = true;
         // The refusal comes after the open has made the file, so the clean-up of the row above is
         // needed on this way out too.
         s.ready_in_place = codes::held_open;
     }),
     "", CANNOT_CREATE, "-", false, {"open", "ready in place", "remove made"}, NOTHING_WRITTEN},

    // Unchanged, compared only under the lock.
    {"a result that holds the text is only touched", {}, NEW_TEXT, OK, NEW_TEXT, false,
     {"lock", "read old", "touch", "close result"}, NOTHING_WRITTEN},
    {"one whose times cannot be set is replaced", with([](Script& s) { s.touch = false; }), NEW_TEXT, OK, NEW_TEXT,
     false, {"lock", "read old", "touch", "create new, owner only", "replace"}},
    {"one that cannot be read is replaced", with([](Script& s) { s.old_readable = false; }), NEW_TEXT, OK, NEW_TEXT,
     false, {"lock", "read old", "replace"}, {"touch"}},
    {"a lock not had at once: not compared, not waited for, replaced", with([](Script& s) { s.lock = codes::lock_held; }),
     NEW_TEXT, OK, NEW_TEXT, false, {"lock", "replace"}, {"read old", "touch"}, 1},
    {"no locks here: not compared, replaced", with([](Script& s) { s.lock = codes::no_locks; }), NEW_TEXT, OK, NEW_TEXT,
     false, {"lock", "replace"}, {"read old", "touch"}, 1},
    {"in place without locks: written, never compared", with([](Script& s) {
         // two_names sends the run in place from the start. The content equals the new text, but
         // with no lock the compare cannot be relied on, so it is written anyway; "read old" still
         // happens so that the old content could be put back.
         s.found = stand_in::two_names();
         s.lock = codes::locks_unsupported;
     }),
     NEW_TEXT, OK, NEW_TEXT, false, {"lock", "read old", "cut", "write result", "flush result"}, {"touch"}},
    {"the compared result no longer at its name once touched: opened again", with([](Script& s) {
         s.found_again = stand_in::ordinary();
         // The numbers count the "look at name" steps from 1 and say at which of them the name
         // leads elsewhere. Here the first look comes after the touch and fails, the run starts
         // over, and the second look finds the name in order.
         s.name_elsewhere = {1};
     }),
     NEW_TEXT, OK, NEW_TEXT, false,
     {"lock", "read old", "touch", "look at name", "close result", "open", "lock", "read old", "touch", "look at name"},
     {"replace"}},
    {"in place, an unchanged result no longer at its name once touched: opened again", with([](Script& s) {
         s.found = stand_in::two_names();
         // In place there is a look before the touch and one after it. Look 2 fails, so the run
         // opens again and looks 3 and 4 pass: four looks in all, and no cut, since the content
         // was right both times.
         s.name_elsewhere = {2};
     }),
     NEW_TEXT, OK, NEW_TEXT, false, {"look at name", "touch", "look at name", "open", "look at name", "touch", "look at name"},
     {"cut"}},
    {"a link turned while its target is replaced: started again", with([](Script& s) {
         s.found = stand_in::linked(true);
         s.found_again = stand_in::linked(true);
         // The first look comes after the replacement. The new text went to the link's old target,
         // so the run must start over to reach the file the link names now.
         s.name_elsewhere = {1};
     }),
     OLD, OK, NEW_TEXT, false, {"replace", "look at name", "open", "look at name"}},
    {"a link's target replaced and still at the name: done", with([](Script& s) { s.found = stand_in::linked(true); }),
     OLD, OK, NEW_TEXT, false, {"replace", "look at name"}, {"open again"}},
    {"a result another run made meanwhile is written, not refused", with([](Script& s) {
         s.found = stand_in::missing();
         s.found_again = stand_in::two_names();
         s.create_new = codes::access_denied;
         s.create_result = false;
         // Making the result fails as in the refusal row further up, but this time because another
         // run was quicker. The look at the name tells the two apart: a file is there now, so the
         // run opens and writes it.
         s.made_by_another = true;
     }),
     "-", OK, NEW_TEXT, false, {"create result", "look at name", "open", "lock", "cut", "write result"}},
    {"the compare's lock is not asked for again when written in place", with([](Script& s) {
         // The old content has six bytes like the new text, so it is locked and compared before
         // the new file is refused. It is read a second time before the cut, and the lock from the
         // compare is still the one held.
         s.create_new = codes::access_denied;
     }),
     "'old';", OK, NEW_TEXT, false, {"lock", "read old", "create new, owner only", "read old", "cut", "write result"}},
    {"a result of another size is not read", {}, "'new!';", OK, NEW_TEXT, false, {"replace"}, {"lock", "read old"}},
    {"in place, an unchanged result is only touched", with([](Script& s) { s.found = stand_in::two_names(); }),
     NEW_TEXT, OK, NEW_TEXT, false, {"ready in place", "lock", "read old", "touch", "close result"}, NOTHING_WRITTEN},
    {"in place, the text and a tail of zeros is written", with([](Script& s) { s.found = stand_in::two_names(); }),
     NEW_TEXT + std::string(1, '\0'), OK, NEW_TEXT, false, {"lock", "read old", "cut", "write result"}, {"touch"}},

    // In place.
    {"in place: written under the lock", with([](Script& s) { s.found = stand_in::two_names(); }), OLD, OK, NEW_TEXT,
     false,
     {"open", "ready in place", "lock", "look at name", "read old", "cut", "write result", "restore", "flush result",
      "look at name", "close written result"},
     {"create new", "create new, owner only", "open again"}},
    {"in place: a result no longer at its name is not written", with([](Script& s) {
         s.found = stand_in::two_names();
         // The first look comes right after the lock. A lock on a file that has lost its name
         // protects nothing others will open, so the run closes it and starts over before any cut.
         s.name_elsewhere = {1};
     }),
     OLD, OK, NEW_TEXT, false, {"lock", "look at name", "close result", "open", "lock", "look at name", "cut"}, {}},
    {"in place: removed or replaced after the write: the old content back, written again", with([](Script& s) {
         s.found = stand_in::two_names();
         // Look 1, before the write, passes; look 2, after the flush, fails. The second "cut" and
         // "write result" put the old content back into the file held, then the run opens the name
         // again, where looks 3 and 4 pass.
         s.name_elsewhere = {2};
     }),
     OLD, OK, NEW_TEXT, false,
     {"write result", "flush result", "look at name", "cut", "write result", "flush result", "close result", "open",
      "lock", "look at name", "cut", "write result", "look at name", "close written result"}},
    {"in place: a name that keeps leading elsewhere fails as a held result", with([](Script& s) {
         s.found = stand_in::two_names();
         // Two looks to a round: 1 and 2, 3 and 4, 5 and 6. The second of each fails, so after
         // three opens the run gives up with the code of a held file, the old content put back.
         s.name_elsewhere = {2, 4, 6};
     }),
     OLD, failed(codes::io(codes::held_open)), OLD, false, {"open", "open", "open", "close result"}, {"close written result"}},
    {"a made result no longer at its name goes again, and the run starts over", with([](Script& s) {
         s.found = stand_in::missing();
         s.found_again = stand_in::ordinary();
         s.create_new = codes::access_denied;
         // As above, look 2 follows the write. This file was made by the run, so it is removed
         // rather than given old content, and the next open meets an ordinary result.
         s.name_elsewhere = {2};
     }),
     "-", OK, NEW_TEXT, false, {"create result", "write result", "look at name", "remove made", "open"}},
    {"in place: the result that cannot be readied is refused", with([](Script& s) {
         s.found = stand_in::two_names();
         // Refused before the lock is asked for, so the old result is untouched and there is
         // nothing to undo.
         s.ready_in_place = codes::held_open;
     }),
     OLD, CANNOT_CREATE, OLD, false, {"ready in place"}, NOTHING_WRITTEN},
#if defined(_WIN32)
    // Another program's handle keeps the second open out for a moment.
    {"in place: a result held for a moment when readied is asked again", with([](Script& s) {
         s.found = stand_in::two_names();
         s.ready_in_place = codes::held_open;
         // The failure is met at the first asking alone, so the second "ready in place" succeeds.
         // Without this flag the same code ends in a refusal, as in the row above.
         s.ready_in_place_once = true;
     }),
     OLD, OK, NEW_TEXT, false, {"ready in place", "ready in place", "lock", "cut", "write result"}},
#endif
    {"in place: a link whose target's place was not found", with([](Script& s) { s.found = stand_in::linked(false); }),
     OLD, OK, NEW_TEXT, false, {"lock", "cut", "write result"}, {"create new, owner only"}},
    {"in place: a lock held past the wait leaves the result", with([](Script& s) {
         s.found = stand_in::two_names();
         // In place the lock is needed for the cut, so a held one ends the run as a failure. On
         // the way to a replacement the same code merely skips the compare.
         s.lock = codes::lock_held;
     }),
     OLD, failed(codes::io(codes::lock_held)), OLD, false, {"lock", "close result"}, {"cut", "read old"}},
    {"in place: a file that may not be cut is refused, untouched", with([](Script& s) {
         s.found = stand_in::two_names();
         // This code means the file was not changed, so nothing has to be put back and the outcome
         // is a refusal instead of a failure.
         s.cut = codes::may_not_cut;
     }),
     OLD, CANNOT_CREATE, OLD, false, {"cut", "close result"}, {"write result"}},
    // Any other failure at the cut may have cut the file.
    {"in place: a full disk at the cut gives the old content back", with([](Script& s) {
         s.found = stand_in::two_names();
         // The file may be cut already, so the old content is written back: the second "cut"
         // belongs to that, not to another try. The full disk is still what the run reports, as
         // 101.
         s.cut = codes::disk_full;
     }),
     OLD, failed(101), OLD, false, {"cut", "cut", "write result", "flush result", "close result"}},
    {"in place: an I/O error at the cut gives the old content back", with([](Script& s) {
         s.found = stand_in::two_names();
         s.cut = codes::device_error;
     }),
     OLD, failed(codes::io(codes::device_error)), OLD, false, {"cut", "cut", "write result", "flush result", "close result"}},
    {"in place: a failed write gives the old content back", with([](Script& s) {
         s.found = stand_in::two_names();
         // The first write fails and the next one, which puts the old content back, goes through.
         // The error reported is the 27 of the first, though the result ends whole.
         s.write_result = 27;
     }),
     OLD, failed(27), OLD, false, {"cut", "write result", "cut", "write result", "flush result", "close result"}},
    {"in place: a write that takes a part goes on where it ended", with([](Script& s) {
         s.found = stand_in::two_names();
         // Two "write result" steps with no "cut" between them: the second goes on with the rest.
         // Cutting again would lose the part already written.
         s.write_result_part = true;
     }),
     OLD, OK, NEW_TEXT, false, {"cut", "write result", "write result", "flush result"}},
    {"in place: old content not had: cut to nothing", with([](Script& s) {
         s.found = stand_in::two_names();
         // Without the old content there is nothing to put back after the failed write. The result
         // is left empty, so that no half-written text passes for a whole one.
         s.old_readable = false;
         s.write_result = 27;
     }),
     OLD, failed(27), "", false, {"read old", "cut", "write result", "cut", "cut", "close result"}},
    {"in place: the put-back's flush fails too: cut to nothing", with([](Script& s) {
         s.found = stand_in::two_names();
         s.flush_result = EIO;
         // The old content was written back but cannot be shown to have reached the disk, so the
         // last "cut" empties the file. `after` is therefore "" and neither the old nor the new
         // text.
         s.flush_put_back = EIO;
     }),
     OLD, failed(EIO), "", false,
     {"write result", "flush result", "cut", "write result", "flush result", "cut", "close result"}},
    {"in place: a failed close is reported, the new result stays", with([](Script& s) {
         s.found = stand_in::two_names();
         // The content was already flushed when the close failed, so the new text stays although
         // the run reports a failure. A result made by this run is treated otherwise: see the row
         // with the kept lock.
         s.close_result = 101;
     }),
     OLD, failed(101), NEW_TEXT, false, {"flush result", "close written result"}, {"remove made"}},
    // On POSIX removed while this run's lock is held, so that no other run
    // finds it and takes it for the result meanwhile; Windows removes no
    // file open without delete sharing: closed first.
    {"in place: a made target goes again after a failed write", with([](Script& s) {
         s.found = stand_in::linked(false);
         s.found.made = true;
         s.write_result = 101;
     }),
     "", failed(101), "-", false,
     codes::on_posix_or_windows<Steps>({"write result", "remove made", "close result"},
                                       {"write result", "close result", "remove made"})},
    {"in place: a made target goes again after a failed close, its lock kept till then", with([](Script& s) {
         s.found = stand_in::linked(false);
         s.found.made = true;
         // Closing the result would let its lock go before the file is removed. "keep lock" comes
         // before the close for this reason, and "close keeper" gives up the lock afterwards,
         // before or after the removal by platform.
         s.close_result = EIO;
     }),
     "", failed(EIO), "-", false,
     codes::on_posix_or_windows<Steps>({"keep lock", "close written result", "remove made", "close keeper"},
                                       {"keep lock", "close written result", "close keeper", "remove made"})},
    {"a new file's write that makes no progress is a full disk", with([](Script& s) { s.write_new_nothing = true; }),
     OLD, failed(101), OLD, false, {"write new", "remove new", "close result"}, {"replace", "cut"}},
#if defined(_WIN32)
    // A device is never written on Windows.
    {"a device is refused", with([](Script& s) { s.found = stand_in::device(); }), "", CANNOT_CREATE, "", false,
     {"open", "close result"}, NOTHING_WRITTEN},
#else
    {"a device is written without lock, cut or flush", with([](Script& s) { s.found = stand_in::device(); }), "", OK,
     NEW_TEXT, false, {"open", "write result", "close written result"},
     {"lock", "cut", "flush result", "ready in place", "read old"}},
#endif
};

// Where `step` was first taken, or the end.
size_t first(const std::vector<std::string>& steps, const std::string& step) {
    // A step never taken gives steps.size(), which is larger than any real position. An EXPECT_LT
    // with such a step on the left therefore fails against a step that was taken, so a missing
    // "lock" is caught too.
    return static_cast<size_t>(std::find(steps.begin(), steps.end(), step) - steps.begin());
}

bool taken(const std::vector<std::string>& steps, const std::string& step) {
    return first(steps, step) < steps.size();
}

// Each step of `expected` taken after the one before.
bool taken_in_order(const std::vector<std::string>& steps, const std::vector<std::string>& expected) {
    // Looks for `expected` as a subsequence: "lock", "read old", "cut" holds {"lock", "cut"} but
    // not {"cut", "lock"}. An empty `expected` holds at once.
    auto at = steps.begin();
    for (const std::string& step : expected) {
        at = std::find(at, steps.end(), step);
        if (at == steps.end()) return false;
        // Goes past the step just matched, so a step listed twice has to have been taken twice:
        // {"cut", "cut"} is not met by a single cut.
        ++at;
    }
    return true;
}

// Holds no state of its own. What a run does is kept in the shared `platform`, which set_up
// prepares from the row before the run.
class WriteResult : public testing::TestWithParam<Row> {};

TEST_P(WriteResult, EachStepsOutcomeDecidesTheNext) {
    const Row& row = GetParam();
    stand_in::set_up(row.script, row.old);
    // A page was loaded and has identity {1, 1}; standard output is the file {9, 9}. Rows that
    // give the result one of these pairs expect the matching refusal.
    const velmaro::Write_guard guard{true, {1, 1}, {9, 9}};
    // One space serves all rows in turn, so write_result has to work with whatever an earlier run
    // left in it.
    static velmaro::Write_space space;
    const File_outcome outcome =
        velmaro::write_result(stand_in::run_folder(), "p.htm.php", result_of(NEW_TEXT), guard, space);
    const std::vector<std::string>& steps = platform.steps;
    std::string all;
    for (const std::string& step : steps) all += step + ", ";
    // Adds the whole list of steps to each failure reported below, which shows where a run left
    // the expected path.
    SCOPED_TRACE("steps: " + all);

    EXPECT_EQ(outcome.step, row.outcome.step);
    EXPECT_EQ(outcome.io_error, row.outcome.io_error);
    // Writes a missing file as "-", the same sign the rows use, so that it differs from a file cut
    // to nothing.
    EXPECT_EQ(platform.result_exists ? platform.result : "-", row.after);
    EXPECT_EQ(platform.new_exists, row.new_file_left);
    EXPECT_TRUE(taken_in_order(steps, row.taken));
    for (const std::string& step : row.never) EXPECT_FALSE(taken(steps, step)) << step;
    // The default of -1 leaves the count unchecked; 1 in a row shows that a lock not had was not
    // asked for again.
    if (row.lock_requests >= 0) {
        EXPECT_EQ(platform.lock_requests, row.lock_requests);
    }
    EXPECT_FALSE(taken(steps, "wrong folder")) << "every step in the run's folder";

    // The orderings that matter, whatever the case.
    if (taken(steps, "read old")) {
        EXPECT_LT(first(steps, "lock"), first(steps, "read old")) << "compared only under the lock";
    }
    if (taken(steps, "cut")) {
        // The step "lock" is the asking, not the having: where locks are unsupported the cut still
        // comes, but after the lock was asked for.
        EXPECT_LT(first(steps, "lock"), first(steps, "cut")) << "cut only under the lock";
        // This holds for any run that cuts, even one whose result was just made or cannot be read:
        // the reading must have been tried, since after the cut there is nothing left to read.
        EXPECT_LT(first(steps, "read old"), first(steps, "cut")) << "the old content read before the cut";
    }
    // Checks the way over "replace" alone. A missing result is moved into place by "move over",
    // and its order is checked by the row's own `taken`.
    if (taken(steps, "replace")) {
        EXPECT_LT(first(steps, "flush new"), first(steps, "replace")) << "flushed before it takes the place";
        EXPECT_LT(first(steps, "close written new"), first(steps, "replace"));
        if (taken(steps, "give kept")) {
            // What the new file keeps must be on it before the flush, or the flush would not cover
            // it.
            EXPECT_LT(first(steps, "give kept"), first(steps, "flush new"));
        }
    }
    if (outcome.step == File_step::cannot_create || outcome.step == File_step::output_taken) {
        // These two outcomes tell the caller that the result was left alone, so no row may reach
        // them after a write.
        EXPECT_FALSE(taken(steps, "write result")) << "a refusal writes nothing";
    }
}

// The prefix puts the rows in the suite Cases/WriteResult, apart from the plain test WriteResult
// at the end. A row runs as Cases/WriteResult.EachStepsOutcomeDecidesTheNext/ followed by its
// changed name.
INSTANTIATE_TEST_SUITE_P(Cases, WriteResult, testing::ValuesIn(ROWS), [](const testing::TestParamInfo<Row>& info) {
    std::string name;
    // GoogleTest takes letters, digits and underscores here, so "standard output's file" becomes
    // standard_output_s_file. Names must stay distinct after this change: two rows that differ in
    // punctuation alone would clash. The cast is needed because isalnum is undefined for negative
    // char values.
    for (const char* c = info.param.name; *c; ++c) name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
    return name;
});

// In the last row the output and the result have equal identities, both empty, and still the
// answer is no: an empty identity stands for no file and must match nothing. In the row before it,
// no page was loaded, so the page's identity does not count.
TEST(WriteGuard, ComparesPageAndResultWithStandardOutput) {
    struct Guard_row {
        const char* name;
        velmaro::Write_guard guard;
        velmaro::File_identity result;
        bool taken;
    };
    const Guard_row rows[] = {
        {"output is the page", {true, {9, 9}, {9, 9}}, {7, 7}, true},
        {"output is the result", {true, {1, 1}, {9, 9}}, {9, 9}, true},
        {"output is another file", {true, {1, 1}, {9, 9}}, {7, 7}, false},
        {"no page was loaded", {false, {}, {9, 9}}, {7, 7}, false},
        {"output is no file", {true, {1, 1}, {}}, {}, false},
    };
    for (const Guard_row& row : rows) {
        Script script;
        // The result's identity is what the open finds, so it is scripted there and not passed in;
        // the guard carries the other two.
        script.found.identity = row.result;
        stand_in::set_up(script, OLD);
        EXPECT_EQ(velmaro::output_is_page_or_result(stand_in::run_folder(), "p.htm.php", row.guard),
                  row.taken)
            << row.name;
    }
}

TEST(WriteResult, TriesEveryNewNameOnceBeforeWritingInPlace) {
    Script script;
    // The refusal meets each try, so the run goes through all its names. The count must equal
    // NEW_NAME_ATTEMPTS exactly: fewer would give up early, more would try a name twice.
    script.create_new = codes::name_taken;
    stand_in::set_up(script, OLD);
    static velmaro::Write_space space;
    velmaro::write_result(stand_in::run_folder(), "p.htm.php", result_of(NEW_TEXT), {}, space);
    EXPECT_EQ(platform.create_attempts, static_cast<int>(velmaro::NEW_NAME_ATTEMPTS));
}

}  // namespace
