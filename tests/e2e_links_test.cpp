// A result that is a symbolic link: its final target is replaced in one step,
// in the target's own folder, every link of the chain left as it was; where
// that cannot be done safely the target is written in place.
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <thread>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "e2e_support.h"

namespace {

using namespace velmaro_e2e;

// p.htm.php -> a/hop.php -> ../b/target.php: a chain across folders, with
// relative targets taken from each link's own folder.
void make_chain(const Temp_dir& into) {
    mkdir(into.file("a").c_str(), 0755);
    mkdir(into.file("b").c_str(), 0755);
    ASSERT_EQ(symlink("a/hop.php", into.file("p.htm.php").c_str()), 0);
    ASSERT_EQ(symlink("../b/target.php", into.file("a/hop.php").c_str()), 0);
}

std::string read_file(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

void expect_chain_kept(const Temp_dir& dir, const std::string& row) {
    EXPECT_EQ(link_target(dir.file("p.htm.php")), "a/hop.php") << row;
    EXPECT_EQ(link_target(dir.file("a/hop.php")), "../b/target.php") << row;
}

TEST_F(Velmaro, ALinkedTargetIsReplacedBesideItselfKeepingWhatItsUserSetUp) {
    REQUIRE_LINUX("a link's target replaced beside it; Windows writes through a link in place");
    REQUIRE_ROOT("gives the target another owner");
    make_chain(dir);
    dir.write("p.htm", "x");
    const std::string target = dir.file("b/target.php");
    dir.write("b/target.php", "old");
    ASSERT_EQ(chown(target.c_str(), 65534, 65534), 0);
    ASSERT_EQ(chmod(target.c_str(), 0640), 0);
    ASSERT_EQ(setxattr(target.c_str(), "user.origin", "site", 4, 0), 0) << strerror(errno);
    struct stat before, after;
    ASSERT_EQ(stat(target.c_str(), &before), 0);

    const Run_result run = velmaro(dir, {"p.htm"});
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(run.out, done("p.htm"));
    EXPECT_EQ(dir.read("b/target.php"), "'x';");
    expect_chain_kept(dir, "relative chain");
    ASSERT_EQ(stat(target.c_str(), &after), 0);
    EXPECT_NE(after.st_ino, before.st_ino) << "replaced by a new file";
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_uid, 65534u);
    EXPECT_EQ(after.st_gid, 65534u);
    char origin[8] = {};
    EXPECT_EQ(getxattr(target.c_str(), "user.origin", origin, sizeof origin), 4);
    EXPECT_EQ(std::string(origin), "site");
    for (const char* folder : {"", "a", "b"}) {
        EXPECT_TRUE(new_files_left(dir, folder).empty()) << "new files left in '" << folder << "'";
    }

    // An absolute link, to a target made where it was missing.
    ASSERT_EQ(unlink(dir.file("a/hop.php").c_str()), 0);
    const std::string made = dir.file("b/made.php");
    ASSERT_EQ(symlink(made.c_str(), dir.file("a/hop.php").c_str()), 0);
    EXPECT_EQ(velmaro(dir, {"p.htm"}).status, 0);
    EXPECT_EQ(dir.read("b/made.php"), "'x';");
    EXPECT_EQ(link_target(dir.file("a/hop.php")), made);
    EXPECT_TRUE(new_files_left(dir, "b").empty());
}

TEST_F(Velmaro, ReadersOfALinkedResultSeeTheOldOrTheNewNeverPart) {
    REQUIRE_LINUX("a link's target replaced beside it; Windows writes through a link in place");
    // A site that includes the result through its link while it is made again.
    make_chain(dir);
    const Reads reads = read_while_replaced(dir, 200);
    EXPECT_GT(reads.whole, 0);
    EXPECT_EQ(reads.partial, 0) << "of " << reads.whole + reads.partial << " reads";
    EXPECT_EQ(dir.read("b/target.php").size(), 9016u) << "the target holds the last run's result";
    expect_chain_kept(dir, "after the runs");
}

TEST_F(Velmaro, AKilledRunLeavesTheLinkedTargetWhole) {
    REQUIRE_LINUX("a link's target replaced beside it; Windows writes through a link in place");
    // Killed at each call on its new file: the target is the old result or
    // the new one, whole; a new file it leaves lies beside the target.
    REQUIRE_NATIVE_PROCESS();
    const std::string page = "a\r\n" + std::string(6000, 'a');
    const std::string result = "'a' . \"\\n\".\r\n'" + std::string(6000, 'a') + "';";
    struct Row {
        const char* name;
        const char* calls;
    };
    const Row rows[] = {
        {"at the write", "write"},
        {"at the flush", "fsync,fdatasync"},
        {"at the rename", "rename,renameat,renameat2"},
    };
    for (const Row& row : rows) {
        Temp_dir rehearsal, run_dir;
        for (const Temp_dir* into : {&rehearsal, &run_dir}) {
            make_chain(*into);
            into->write("p.htm", page);
            into->write("b/target.php", "old");
        }
        const std::string kill = nth_call(rehearsal, "p.htm", row.calls, ".velmaro.") + ":signal=SIGKILL";
        const Run_result run = velmaro_with_fault(run_dir, "p.htm", kill);
        EXPECT_NE(run.status, 0) << row.name << ": the run was not killed";
        const std::string left = run_dir.read("b/target.php");
        EXPECT_TRUE(left == "old" || left == result) << row.name << ": " << left.size() << " bytes";
        expect_chain_kept(run_dir, row.name);
        EXPECT_TRUE(new_files_left(run_dir).empty()) << row.name << ": a new file beside the link";
        EXPECT_TRUE(new_files_left(run_dir, "a").empty()) << row.name << ": a new file beside the middle link";
    }
}

TEST_F(Velmaro, AChainTurnedWhileTheRunWritesNeverRedirectsTheRename) {
    REQUIRE_LINUX("a link's target replaced beside it; Windows writes through a link in place");
    // p.htm.php -> d/target.php, where d -> b is a link to a folder. d is
    // turned to another folder while the run writes the target's new file:
    // the rename still lands in the folder the run found. The name then
    // leads to the other folder's target, so the run starts again and writes
    // that one too before it says done.
    REQUIRE_NATIVE_PROCESS();
    auto set_up = [](const Temp_dir& into) {
        mkdir(into.file("b").c_str(), 0755);
        mkdir(into.file("c").c_str(), 0755);
        ASSERT_EQ(symlink("b", into.file("d").c_str()), 0);
        ASSERT_EQ(symlink("d/target.php", into.file("p.htm.php").c_str()), 0);
        into.write("p.htm", "x");
        into.write("b/target.php", "old");
        into.write("c/target.php", "another's");
    };
    Temp_dir rehearsal;
    set_up(rehearsal);
    const std::string fault = nth_call(rehearsal, "p.htm", "write", ".velmaro.");
    set_up(dir);
    const std::string trace = dir.file("trace");
    Run_result run;
    std::thread tool([&] {
        run = velmaro_test::run_program({"strace", "-qq", "-y", "-o", trace, "-e", "trace=write", "-e",
                                         "inject=" + fault + ":delay_enter=1000000", env("VELMARO_PROGRAM"), "p.htm"},
                                        dir.path());
    });
    const bool writing = trace_shows(trace, ".velmaro.");
    if (writing) {
        EXPECT_EQ(symlink("c", dir.file("turned").c_str()), 0);
        EXPECT_EQ(rename(dir.file("turned").c_str(), dir.file("d").c_str()), 0);
    }
    tool.join();
    ASSERT_TRUE(writing) << "the run never wrote a new file";
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(dir.read("b/target.php"), "'x';") << "the file the run found gets the result";
    EXPECT_EQ(dir.read("c/target.php"), "'x';") << "done, so what the name leads to holds the result";
    EXPECT_TRUE(new_files_left(dir, "b").empty());
    EXPECT_TRUE(new_files_left(dir, "c").empty());
}

TEST_F(Velmaro, ALinkedTargetIsWrittenInPlaceWhereItCannotBeReplaced) {
    REQUIRE_LINUX("Unix rights on a link's target's folder");
    // The target's folder takes no file of nobody's: the target, nobody's to
    // write, is written through the link as before, its inode kept.
    REQUIRE_ROOT("runs the tool as nobody");
    const std::string program = program_for_nobody(dir);
    make_chain(dir);
    dir.write("p.htm", "x");
    dir.write("b/target.php", "old");
    ASSERT_EQ(chown(dir.file("b/target.php").c_str(), 65534, 65534), 0);
    ASSERT_EQ(chmod(dir.file("b").c_str(), 0755), 0);
    const ino_t inode = inode_of(dir.file("b/target.php"));
    Run_options options;
    options.as_nobody = true;
    const Run_result run = velmaro(dir, {"p.htm"}, options, program);
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(dir.read("b/target.php"), "'x';");
    EXPECT_EQ(inode_of(dir.file("b/target.php")), inode);
    expect_chain_kept(dir, "in place");
}

TEST_F(Velmaro, AnothersLinkInAStickyFolderIsRefusedEvenToRoot) {
    REQUIRE_LINUX("the kernel's protection of links in sticky folders");
    // The kernel follows the links, so its protection holds: a link of
    // nobody's in a world-writable sticky folder leads root nowhere.
    REQUIRE_ROOT("follows another user's link as root");
    // The protection is switched on for the case where the system has it off
    // (it affects only links in sticky world-writable folders), and back.
    const std::string setting = "/proc/sys/fs/protected_symlinks";
    const std::string was = read_file(setting);
    if (was.empty()) GTEST_SKIP() << "this kernel does not protect symbolic links (fs.protected_symlinks)";
    struct Protection {
        const std::string& setting;
        const std::string& was;
        bool set(const std::string& value) const { return std::ofstream(setting) << value ? true : false; }
        ~Protection() { set(was); }
    } protection{setting, was};
    if (!protection.set("1\n") || read_file(setting) != "1\n") GTEST_SKIP() << "fs.protected_symlinks cannot be set here";
    ASSERT_EQ(chmod(dir.path().c_str(), 01777), 0);
    dir.write("p.htm", "x");
    dir.write("target.php", "root's");
    ASSERT_EQ(symlink("target.php", dir.file("p.htm.php").c_str()), 0);
    ASSERT_EQ(lchown(dir.file("p.htm.php").c_str(), 65534, 65534), 0);
    const Run_result run = velmaro(dir, {"p.htm"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, cannot_create("p.htm"));
    EXPECT_EQ(dir.read("target.php"), "root's");
    EXPECT_EQ(link_target(dir.file("p.htm.php")), "target.php");
    EXPECT_TRUE(new_files_left(dir).empty());
}

}  // namespace
