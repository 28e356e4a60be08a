// Names that change while a run works: a link's target removed or replaced,
// a folder link turned, a result replaced by another program, another run's
// file that goes again. A run reports success only where the result's name
// leads to the file that holds its text, and leaves nothing of its own.
#include <gtest/gtest.h>
#include <algorithm>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "e2e_support.h"

namespace {

using namespace velmaro_e2e;

const std::string NEW_TEXT = "'x';";

// Runs the tool on `argument` in `folder` under strace with `faults`
// injected, one of which holds it at a call; once the trace shows `seen`
// (`times` times), calls `meanwhile`, and lets the run go on. `seen` says
// whether the trace showed it.
struct Held_run {
    Run_result run;
    bool seen = false;
};
Held_run run_held(const std::string& folder, const std::string& trace, const std::string& argument,
                  const std::string& traced, const std::vector<std::string>& faults, const std::string& seen,
                  const std::function<void()>& meanwhile, int times = 1) {
    Held_run held;
    std::vector<std::string> command = {"strace", "-qq", "-y", "-o", trace, "-e", "trace=" + traced};
    for (const std::string& fault : faults) command.insert(command.end(), {"-e", "inject=" + fault});
    command.insert(command.end(), {env("VELMARO_PROGRAM"), argument});
    std::thread tool([&] { held.run = velmaro_test::run_program(command, folder); });
    held.seen = trace_shows(trace, seen, times);
    if (held.seen) meanwhile();
    tool.join();
    return held;
}

TEST_F(Velmaro, ALinksTargetRemovedOrReplacedMeanwhileGetsTheResultAtItsName) {
    REQUIRE_LINUX("a link's target replaced in its own folder; Windows writes through a link in place");
    // p.htm.php -> T/t.php. Just after the open reached the target, and
    // while the run walks the chain, the target is removed, or another file
    // is put in its place: the run writes what the name leads to now, never
    // the file it opened first, and says done only then.
    REQUIRE_NATIVE_PROCESS();
    struct Row {
        const char* name;
        bool replaced;  // else removed
    };
    for (const Row& row : {Row{"removed", false}, Row{"replaced by another file", true}}) {
        Temp_dir rehearsal, run_dir;
        for (const Temp_dir* into : {&rehearsal, &run_dir}) {
            mkdir(into->file("T").c_str(), 0755);
            into->write("p.htm", "x");
            into->write("T/t.php", "'old'");
            into->write("T/u", "other");
            ASSERT_EQ(symlink("T/t.php", into->file("p.htm.php").c_str()), 0);
        }
        Temp_dir traces;
        const std::string walk = nth_call(rehearsal, "p.htm", "readlink,readlinkat", "\"p.htm.php\"");
        const Held_run held = run_held(run_dir.path(), traces.file("trace"), "p.htm", "readlink,readlinkat",
                                       {walk + ":delay_enter=1000000"}, "\"p.htm.php\"", [&] {
                                           if (row.replaced) {
                                               EXPECT_EQ(rename(run_dir.file("T/u").c_str(),
                                                                run_dir.file("T/t.php").c_str()), 0);
                                           } else {
                                               EXPECT_EQ(unlink(run_dir.file("T/t.php").c_str()), 0);
                                           }
                                       });
        ASSERT_TRUE(held.seen) << row.name << ": the run never walked the chain";
        EXPECT_EQ(held.run.status, 0) << row.name << "\n" << held.run.out;
        EXPECT_EQ(held.run.out, done("p.htm")) << row.name;
        EXPECT_EQ(run_dir.read("T/t.php"), NEW_TEXT) << row.name << ": the name leads to the result";
        EXPECT_EQ(link_target(run_dir.file("p.htm.php")), "T/t.php") << row.name;
        EXPECT_TRUE(new_files_left(run_dir, "T").empty()) << row.name;
        EXPECT_TRUE(new_files_left(run_dir).empty()) << row.name;
    }
}

TEST_F(Velmaro, ALinkTurnedBeforeItsTargetIsReplacedStillLeadsToTheResult) {
    REQUIRE_LINUX("a link's target replaced in its own folder; Windows writes through a link in place");
    // p.htm.php -> A/t. Just before the rename over A/t, the link is turned
    // to another file, or to one that does not exist: done only once the
    // name leads to the new text.
    REQUIRE_NATIVE_PROCESS();
    struct Row {
        const char* name;
        bool target_exists;
    };
    for (const Row& row : {Row{"to another file", true}, Row{"to a missing file", false}}) {
        Temp_dir rehearsal, run_dir, traces;
        for (const Temp_dir* into : {&rehearsal, &run_dir}) {
            mkdir(into->file("A").c_str(), 0755);
            mkdir(into->file("C").c_str(), 0755);
            into->write("p.htm", "x");
            into->write("A/t", "old");
            if (row.target_exists) into->write("C/t", "another's");
            ASSERT_EQ(symlink("A/t", into->file("p.htm.php").c_str()), 0);
        }
        const std::string rename = nth_call(rehearsal, "p.htm", "renameat", ".velmaro.");
        const Held_run held = run_held(run_dir.path(), traces.file("trace"), "p.htm", "renameat",
                                       {rename + ":delay_enter=1000000"}, "renameat(", [&] {
                                           EXPECT_EQ(symlink("C/t", run_dir.file("turned").c_str()), 0);
                                           EXPECT_EQ(::rename(run_dir.file("turned").c_str(),
                                                              run_dir.file("p.htm.php").c_str()), 0);
                                       });
        ASSERT_TRUE(held.seen) << row.name << ": the run never renamed";
        EXPECT_EQ(held.run.status, 0) << row.name << "\n" << held.run.out;
        EXPECT_EQ(run_dir.read("C/t"), NEW_TEXT) << row.name << ": done, so the name leads to the text";
        EXPECT_TRUE(new_files_left(run_dir, "A").empty()) << row.name;
        EXPECT_TRUE(new_files_left(run_dir, "C").empty()) << row.name;
    }
}

TEST_F(Velmaro, AnUnchangedResultRemovedWhileItIsTouchedIsWrittenAgain) {
    REQUIRE_LINUX("traces the Linux program's calls with strace");
    // The result holds the text already and is only to get its times; it is
    // removed just then: done only once the name leads to the text again.
    REQUIRE_NATIVE_PROCESS();
    Temp_dir traces;
    dir.write("p.htm", "x");
    dir.write("p.htm.php", NEW_TEXT);
    const Held_run held = run_held(dir.path(), traces.file("trace"), "p.htm", "utimensat",
                                   {"utimensat:delay_enter=1000000:when=1"}, "utimensat(", [&] {
                                       EXPECT_EQ(unlink(dir.file("p.htm.php").c_str()), 0);
                                   });
    ASSERT_TRUE(held.seen) << "the run never set the result's times";
    EXPECT_EQ(held.run.status, 0) << held.run.out;
    ASSERT_TRUE(dir.exists("p.htm.php")) << "done, and no result";
    EXPECT_EQ(dir.read("p.htm.php"), NEW_TEXT);
}

TEST_F(Velmaro, AFolderLinkTurnedDuringTheRunRedirectsNoStep) {
    REQUIRE_LINUX("the page's folder held open from the run's start");
    // velmaro F/p.htm, with F -> real. F is turned to U at the page's read,
    // before the new file is made, or while it is written: the result still
    // lands beside the page that was read, and U is never touched.
    REQUIRE_NATIVE_PROCESS();
    struct Row {
        const char* name;
        const char* call;
        const char* marker;
    };
    const Row rows[] = {
        {"at the page's open", "openat", "p.htm\", O_RDONLY"},
        {"at the page's read", "read", "p.htm>"},
        {"before the new file is made", "openat", ".velmaro."},
        {"while the new file is written", "write", ".velmaro."},
    };
    for (const Row& row : rows) {
        Temp_dir rehearsal, run_dir, traces;
        for (const Temp_dir* into : {&rehearsal, &run_dir}) {
            mkdir(into->file("real").c_str(), 0755);
            mkdir(into->file("U").c_str(), 0755);
            into->write("real/p.htm", "x");
            into->write("real/p.htm.php", "old");
            into->write("U/p.htm", "y");
            into->write("U/p.htm.php", "other");
            ASSERT_EQ(symlink("real", into->file("F").c_str()), 0);
        }
        const std::string fault = nth_call(rehearsal, "F/p.htm", row.call, row.marker);
        const Held_run held =
            run_held(run_dir.path(), traces.file("trace"), "F/p.htm", row.call, {fault + ":delay_enter=1000000"},
                     row.marker, [&] {
                         EXPECT_EQ(symlink("U", run_dir.file("turned").c_str()), 0);
                         EXPECT_EQ(rename(run_dir.file("turned").c_str(), run_dir.file("F").c_str()), 0);
                     });
        ASSERT_TRUE(held.seen) << row.name << ": the run never came to the step";
        EXPECT_EQ(held.run.status, 0) << row.name << "\n" << held.run.out;
        EXPECT_EQ(run_dir.read("real/p.htm.php"), NEW_TEXT) << row.name;
        EXPECT_EQ(run_dir.read("U/p.htm.php"), "other") << row.name << ": a file the run never opened";
        EXPECT_TRUE(new_files_left(run_dir, "real").empty()) << row.name;
        EXPECT_TRUE(new_files_left(run_dir, "U").empty()) << row.name;
    }
}

TEST_F(Velmaro, AResultReplacedAfterAWriteInPlaceIsWrittenAgain) {
    REQUIRE_LINUX("traces the Linux program's calls with strace");
    // p.htm.php and t.php name one file, written in place. After the write,
    // before the run's report, another file is put at p.htm.php: the text is
    // then at no name the run was given. The run gives t.php its old content
    // back and writes the result again.
    REQUIRE_NATIVE_PROCESS();
    Temp_dir rehearsal, traces;
    for (const Temp_dir* into : {&rehearsal, &dir}) {
        into->write("p.htm", "x");
        into->write("t.php", "old");
        into->write("o.php", "other");
        ASSERT_EQ(link(into->file("t.php").c_str(), into->file("p.htm.php").c_str()), 0);
    }
    const std::string flush = nth_call(rehearsal, "p.htm", "fdatasync", "p.htm.php>");
    const Held_run held = run_held(dir.path(), traces.file("trace"), "p.htm", "fdatasync",
                                   {flush + ":delay_enter=1000000"}, "fdatasync(", [&] {
                                       EXPECT_EQ(rename(dir.file("o.php").c_str(), dir.file("p.htm.php").c_str()), 0);
                                   });
    ASSERT_TRUE(held.seen) << "the run never flushed the result";
    EXPECT_EQ(held.run.status, 0) << held.run.out;
    EXPECT_EQ(dir.read("p.htm.php"), NEW_TEXT) << "done, so the name holds the text";
    EXPECT_EQ(dir.read("t.php"), "old") << "no longer the result: its old content back";
    EXPECT_TRUE(new_files_left(dir).empty());
}

TEST_F(Velmaro, AnotherRunsMadeResultThatGoesAgainIsNeverTakenForTheResult) {
    REQUIRE_LINUX("traces the Linux program's calls with strace");
    // Run A finds no result and a folder that takes no new file of its own
    // (refused by strace): it makes p.htm.php itself and writes it in place.
    // Its close fails, so it removes the file again; it is held just before
    // that removal. Run B, same page, meanwhile: it must not find A's file
    // holding its text, call it done, and leave no result once A has
    // removed it.
    REQUIRE_NATIVE_PROCESS();
    Temp_dir rehearsal, second_rehearsal, traces;
    for (const Temp_dir* into : {&rehearsal, &second_rehearsal, &dir}) into->write("p.htm", "<p>same page</p>\r\n");
    const std::string create = nth_call(rehearsal, "p.htm", "openat", ".velmaro.") + ":error=EACCES";
    // The close of the written result, the second of p.htm.php (the first
    // closes the read of its old content).
    const std::string close = nth_call(second_rehearsal, "p.htm", "close", "p.htm.php>", 2, create) + ":error=EIO";
    // The look at the made file just before its removal: the last look at
    // p.htm.php that does not follow links (in the working folder musl asks
    // lstat for it, glibc newfstatat).
    Temp_dir third_rehearsal;
    third_rehearsal.write("p.htm", "<p>same page</p>\r\n");
    const std::string looks_traced = "openat,close,newfstatat,lstat";
    velmaro_test::run_program({"strace", "-qq", "-o", traces.file("rehearsal"), "-e", "trace=" + looks_traced, "-e",
                               "inject=" + create, "-e", "inject=" + close, env("VELMARO_PROGRAM"), "p.htm"},
                              third_rehearsal.path());
    std::map<std::string, int> looks;
    std::string look_call;
    int removal_look = 0;
    std::istringstream rehearsed(traces.read("rehearsal"));
    for (std::string line; std::getline(rehearsed, line);) {
        const std::string call = line.substr(0, line.find('('));
        if (call != "newfstatat" && call != "lstat") continue;
        ++looks[call];
        const bool not_following = call == "lstat" || line.find("AT_SYMLINK_NOFOLLOW") != std::string::npos;
        if (line.find("\"p.htm.php\"") != std::string::npos && not_following) {
            look_call = call;
            removal_look = looks[call];
        }
    }
    ASSERT_GT(removal_look, 0) << "the made file was never looked at before its removal";
    const std::string held_look = look_call + ":delay_enter=1000000:when=" + std::to_string(removal_look);
    Run_result second;
    const Held_run first = run_held(
        dir.path(), traces.file("trace"), "p.htm", looks_traced, {create, close, held_look}, look_call + "(",
        [&] { second = velmaro(dir, {"p.htm"}); }, removal_look);
    ASSERT_TRUE(first.seen) << "the first run never closed its result";

    EXPECT_EQ(first.run.status, EIO) << first.run.out;
    if (second.status == 0) {
        EXPECT_EQ(second.out, done("p.htm"));
        ASSERT_TRUE(dir.exists("p.htm.php")) << "the second run said done, and no result is there";
        EXPECT_EQ(dir.read("p.htm.php"), "'<p>same page</p>';") << "the second run said done: the result is there";
    } else {
        EXPECT_FALSE(dir.exists("p.htm.php")) << second.out;
    }
    EXPECT_TRUE(new_files_left(dir).empty());
}

TEST_F(Velmaro, ManyRunsThroughLinksAndNamesLeaveOneWholeResult) {
    REQUIRE_LINUX("symbolic links and second names of one result, on Linux");
    // Twenty runs at once, each with a page of its own, write one result:
    // through a symbolic link, through a second name of their own, or under
    // its plain name. Each run either says done, its text having been at its
    // name, or fails as a held result; the result ends holding one run's
    // whole text, and no run leaves a file of its own.
    constexpr int RUNS = 20;
    mkdir(dir.file("T").c_str(), 0755);
    dir.write("T/t.php", "old");
    dir.write("T/t", "plain");
    std::vector<std::string> arguments, texts;
    for (int i = 0; i < RUNS; ++i) {
        const std::string folder = std::string("r").append(std::to_string(i));
        mkdir(dir.file(folder).c_str(), 0755);
        if (i % 3 == 2) {
            arguments.push_back("T/t");
            texts.push_back("'plain';");
            continue;
        }
        const std::string page = std::string("run ").append(std::to_string(i));
        dir.write(folder + "/p", page);
        texts.push_back("'" + page + "';");
        if (i % 3 == 0) {
            ASSERT_EQ(symlink("../T/t.php", dir.file(folder + "/p.php").c_str()), 0);
        } else {
            ASSERT_EQ(link(dir.file("T/t.php").c_str(), dir.file(folder + "/p.php").c_str()), 0);
        }
        arguments.push_back(folder + "/p");
    }
    std::vector<std::string> all_at_once{
        "sh", "-c", "i=0; for page in $PAGES; do (\"$@\" $page >out$i 2>&1; echo $? >status$i) & i=$((i+1)); done; wait",
        "sh"};
    if (under_launcher()) all_at_once.push_back(env("VELMARO_LAUNCHER"));
    all_at_once.push_back(env("VELMARO_PROGRAM"));
    std::string pages;
    for (const std::string& argument : arguments) pages += argument + " ";
    Run_options options;
    options.environment = {"PAGES=" + pages};
    auto whole = [&](const std::string& text) { return std::find(texts.begin(), texts.end(), text) != texts.end(); };
    for (int round = 0; round < 3; ++round) {
        velmaro_test::run_program(all_at_once, dir.path(), options);
        for (int i = 0; i < RUNS; ++i) {
            const std::string n = std::to_string(i), status = dir.read("status" + n);
            EXPECT_TRUE(status == "0\n" || status == std::to_string(EWOULDBLOCK) + "\n")
                << "run " << i << ": " << status << dir.read("out" + n);
            if (status == "0\n") {
                EXPECT_EQ(dir.read("out" + n), done(arguments[i])) << "run " << i;
            }
        }
        EXPECT_TRUE(whole(dir.read("T/t.php"))) << "round " << round << ": " << dir.read("T/t.php");
        EXPECT_TRUE(new_files_left(dir, "T").empty()) << "round " << round;
        for (int i = 0; i < RUNS; ++i) {
            const std::string folder = std::string("r").append(std::to_string(i));
            EXPECT_TRUE(new_files_left(dir, folder).empty()) << folder;
            if (i % 3 == 1) {
                EXPECT_TRUE(whole(dir.read(folder + "/p.php"))) << folder << ": " << dir.read(folder + "/p.php");
            }
        }
    }
}

WRITES_A_RESULT(Velmaro, AResultGoneBetweenItsLookAndItsOpenIsMade);
TEST_F(Velmaro, AResultGoneBetweenItsLookAndItsOpenIsMade) {
    REQUIRE_WINE("the look at a result's attributes before its open on Windows");
    // Another run replaces the result just after this one has looked at its
    // attributes: the open finds nothing there, which is a missing result,
    // made as any, never refused. The test build stands in for the other
    // run, as Wine cannot be stopped between the two calls.
    if (!windows_branch())
        GTEST_SKIP() << "only the test build (velmaro_windows_branch.exe) removes the result on request";
    dir.write("p.htm", "x");
    dir.write("p.htm.php", "old");
    Run_options options;
    options.environment = {"VELMARO_TEST_REMOVE_AFTER_LOOK=1"};
    const Run_result run = velmaro(dir, {"p.htm"}, options);
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(run.out, done("p.htm"));
    EXPECT_EQ(dir.read("p.htm.php"), NEW_TEXT);
    EXPECT_TRUE(new_files_left(dir).empty());
}

}  // namespace
