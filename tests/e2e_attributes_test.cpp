// What a result keeps and who may open it: owner, group, rights, set-ID bits,
// ACLs and extended attributes, and a new file nobody else opens early.
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <thread>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "e2e_support.h"

namespace {

using namespace velmaro_e2e;

TEST_F(Velmaro, EachKindOfResultIsWrittenAsItsUserSetItUp) {
    REQUIRE_LINUX("owners, groups and rights of Unix files");
    REQUIRE_ROOT("gives the result another owner");
    dir.write("p.htm", "x");
    struct stat before, after;

    // An ordinary file is replaced by a new one that keeps its rights,
    // owner and group.
    dir.write("p.htm.php", "old");
    chmod(dir.file("p.htm.php").c_str(), 06751);
    ASSERT_EQ(chown(dir.file("p.htm.php").c_str(), 65534, 65534), 0);
    ASSERT_EQ(chmod(dir.file("p.htm.php").c_str(), 06751), 0);
    ASSERT_EQ(stat(dir.file("p.htm.php").c_str(), &before), 0);
    EXPECT_EQ(velmaro(dir, {"p.htm"}).status, 0);
    ASSERT_EQ(stat(dir.file("p.htm.php").c_str(), &after), 0);
    EXPECT_EQ(dir.read("p.htm.php"), "'x';");
    EXPECT_NE(after.st_ino, before.st_ino) << "replaced by a new file";
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_uid, 65534u);
    EXPECT_EQ(after.st_gid, 65534u);
    std::filesystem::remove(dir.file("p.htm.php"));

    // A file with two names: written in place, so both see the new result.
    dir.write("other.php", "old");
    ASSERT_EQ(link(dir.file("other.php").c_str(), dir.file("p.htm.php").c_str()), 0);
    const ino_t linked = inode_of(dir.file("other.php"));
    EXPECT_EQ(velmaro(dir, {"p.htm"}).status, 0);
    EXPECT_EQ(dir.read("other.php"), "'x';");
    EXPECT_EQ(inode_of(dir.file("p.htm.php")), linked);
    std::filesystem::remove(dir.file("p.htm.php"));

    EXPECT_TRUE(new_files_left(dir).empty());
}

TEST_F(Velmaro, SetIdBitsSurviveAReplacementByTheirOwner) {
    REQUIRE_LINUX("set-user-ID and set-group-ID bits");
    // Writing a file clears its set-user-ID and set-group-ID bits unless root
    // writes it: the rights go on after the write.
    REQUIRE_ROOT("runs the tool as nobody on nobody's file");
    const std::string program = program_for_nobody(dir);
    dir.write("p.htm", "x");
    for (const bool in_place : {false, true}) {
        for (const mode_t mode : {04755, 02775, 06775}) {
            std::filesystem::remove(dir.file("p.htm.php"));
            std::filesystem::remove(dir.file("second"));
            dir.write("p.htm.php", "old");
            if (in_place) {
                ASSERT_EQ(link(dir.file("p.htm.php").c_str(), dir.file("second").c_str()), 0);
            }
            ASSERT_EQ(chown(dir.file("p.htm.php").c_str(), 65534, 65534), 0);
            ASSERT_EQ(chmod(dir.file("p.htm.php").c_str(), mode), 0);
            const ino_t before = inode_of(dir.file("p.htm.php"));
            Run_options options;
            options.as_nobody = true;
            EXPECT_EQ(velmaro(dir, {"p.htm"}, options, program).status, 0) << mode;
            struct stat after;
            ASSERT_EQ(stat(dir.file("p.htm.php").c_str(), &after), 0);
            EXPECT_EQ(dir.read("p.htm.php"), "'x';") << mode;
            EXPECT_EQ(after.st_ino == before, in_place) << mode;
            EXPECT_EQ(after.st_mode & 07777, mode) << (in_place ? "in place" : "replaced");
        }
    }
}

TEST_F(Velmaro, ANewResultIsWrittenUnderAnyUmask) {
    REQUIRE_LINUX("the umask");
    // It gets 0666 less the umask, as any new file: only a replacement is
    // the user's alone until it is whole.
    struct Row {
        mode_t umask;
        mode_t mode;
    };
    dir.write("p.htm", "x");
    for (const Row& row : {Row{0277, 0400}, Row{022, 0644}, Row{0, 0666}}) {
        std::filesystem::remove(dir.file("p.htm.php"));
        Run_options options;
        options.umask = row.umask;
        EXPECT_EQ(velmaro(dir, {"p.htm"}, options).status, 0) << std::oct << row.umask;
        EXPECT_EQ(dir.read("p.htm.php"), "'x';");
        struct stat info;
        ASSERT_EQ(stat(dir.file("p.htm.php").c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, row.mode) << "umask " << std::oct << row.umask;
    }
}

// Whether a user with no rights of root's (nobody, without root's groups;
// or, `in_roots_group`, in root's group alone) can open `path` so.
bool outsider_opens(const std::string& path, int flags, bool in_roots_group = false) {
    const pid_t pid = fork();
    if (pid == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(in_roots_group ? 0 : 65534) != 0 || setuid(65534) != 0) _exit(2);
        _exit(open(path.c_str(), flags | O_NOCTTY | O_NONBLOCK) >= 0 ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) < 2) << "could not become nobody";
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Every extended attribute of a file, names to values.
std::map<std::string, std::string> attributes_of(const std::string& path) {
    std::map<std::string, std::string> attributes;
    std::vector<char> names(65536), value(65536);
    const ssize_t size = listxattr(path.c_str(), names.data(), names.size());
    EXPECT_GE(size, 0) << path;
    for (ssize_t at = 0; at < size; at += static_cast<ssize_t>(strlen(names.data() + at)) + 1) {
        const ssize_t length = getxattr(path.c_str(), names.data() + at, value.data(), value.size());
        EXPECT_GE(length, 0) << names.data() + at;
        attributes[names.data() + at] = std::string(value.data(), static_cast<size_t>(std::max<ssize_t>(length, 0)));
    }
    return attributes;
}

// A POSIX ACL as the kernel keeps it in system.posix_acl_access (or
// _default): a version, then tag, permissions and id of each entry, in order.
struct Acl_entry {
    uint16_t tag;  // 1 owner, 2 a user, 4 group, 8 a group, 0x10 mask, 0x20 others
    uint16_t rights;  // 4 read, 2 write, 1 execute
    uint32_t id = 0xFFFFFFFF;  // a named user's or group's
};
std::string acl(std::initializer_list<Acl_entry> entries) {
    std::string bytes;
    auto put = [&bytes](uint32_t value, int size) {
        for (int i = 0; i < size; ++i) bytes.push_back(static_cast<char>(value >> (8 * i)));
    };
    put(2, 4);
    for (const Acl_entry& entry : entries) {
        put(entry.tag, 2);
        put(entry.rights, 2);
        put(entry.id, 4);
    }
    return bytes;
}

// File capabilities as the kernel keeps them in security.capability
// (revision 2, effective): one capability permitted, by its number.
std::string file_capability(int capability) {
    std::string bytes;
    for (const uint32_t value : {0x02000001u, 1u << capability, 0u, 0u, 0u})
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>(value >> (8 * i)));
    return bytes;
}

TEST_F(Velmaro, NobodyElseOpensTheNewFileBeforeItIsReady) {
    REQUIRE_LINUX("Unix owners and rights");
    // The owner's change is held back; meanwhile another user tries the new
    // file, which by then holds the whole new result.
    REQUIRE_ROOT("tries the new file as nobody");
    REQUIRE_NATIVE_PROCESS();
    chmod(dir.path().c_str(), 0755);
    struct Row {
        const char* name;
        mode_t result_mode;
        int umask;
        int flags;  // what the other user tries
        bool in_files_group = false;  // the other user is in the new file's group (root's)
    };
    for (const Row& row : {Row{"read, umask 022", 0600, 022, O_RDONLY}, Row{"write, umask 000", 0644, 0, O_WRONLY},
                           Row{"read, umask 002", 0640, 002, O_RDONLY},
                           Row{"read by the file's group, umask 002", 0640, 002, O_RDONLY, true}}) {
        dir.write("p.htm", "x");
        dir.write("p.htm.php", "old");
        ASSERT_EQ(chmod(dir.file("p.htm.php").c_str(), row.result_mode), 0);
        Run_options options;
        options.umask = row.umask;
        Run_result run;
        const std::string trace = dir.file("trace");
        std::filesystem::remove(trace);
        std::thread tool([&] {
            run = velmaro_test::run_program({"strace", "-qq", "-o", trace, "-e", "trace=fchown", "-e",
                                             "inject=fchown:delay_enter=1000000", env("VELMARO_PROGRAM"), "p.htm"},
                                            dir.path(), options);
        });
        // The run is seen held in the owner's change of its new file.
        std::string seen;
        bool opened = false;
        if (trace_shows(trace, "fchown(")) {
            const std::vector<std::string> left = new_files_left(dir);
            if (!left.empty()) {
                seen = left[0];
                opened = outsider_opens(dir.file(seen), row.flags, row.in_files_group);
            }
        }
        tool.join();
        std::filesystem::remove(trace);
        EXPECT_EQ(run.status, 0) << row.name;
        ASSERT_FALSE(seen.empty()) << row.name << ": the new file was never seen";
        EXPECT_FALSE(opened) << row.name << ": another user opened " << seen;
        EXPECT_EQ(dir.read("p.htm.php"), "'x';") << row.name;
        struct stat info;
        ASSERT_EQ(stat(dir.file("p.htm.php").c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, row.result_mode) << row.name;
        std::filesystem::remove(dir.file("p.htm.php"));
    }
}

TEST_F(Velmaro, AReplacedResultKeepsItsAclAndAttributes) {
    REQUIRE_LINUX("POSIX ACLs and extended attributes");
    // Whom the result lets in stays as its user set it, whatever the
    // folder's default.
    REQUIRE_ROOT("tries the result as nobody");
    const uint32_t NOBODY = 65534;
    struct Row {
        const char* name;
        mode_t mode;
        std::string access;       // the result's ACL, if any
        std::string folder_default;  // its folder's default ACL, if any
        bool with_user_attributes;
        bool nobody_reads;        // afterwards, as before
        std::string capability = {};  // the result's file capabilities, if any
    };
    const Row rows[] = {
        {"a user kept out", 0644, acl({{1, 6}, {2, 0, NOBODY}, {4, 4}, {0x10, 4}, {0x20, 4}}), "", false, false},
        {"a user let in", 0600, acl({{1, 6}, {2, 4, NOBODY}, {4, 0}, {0x10, 4}, {0x20, 0}}), "", false, true},
        {"a folder's default letting a user in", 0640, "",
         acl({{1, 6}, {2, 6, NOBODY}, {4, 4}, {0x10, 6}, {0x20, 0}}), false, false},
        {"user attributes", 0644, "", "", true, true},
        {"all at once", 0600, acl({{1, 6}, {2, 4, NOBODY}, {4, 0}, {0x10, 4}, {0x20, 0}}),
         acl({{1, 6}, {2, 0, NOBODY}, {4, 4}, {0x10, 4}, {0x20, 4}}), true, true},
        // A change of owner drops them, even to the same owner: given after it.
        {"file capabilities", 0755, "", "", false, true, file_capability(10)},
    };
    for (const Row& row : rows) {
        Temp_dir site;
        chmod(site.path().c_str(), 0755);
        const std::string result = site.file("p.htm.php");
        site.write("p.htm", "x");
        site.write("p.htm.php", "old");
        ASSERT_EQ(chmod(result.c_str(), row.mode), 0);
        if (!row.access.empty()) {
            ASSERT_EQ(setxattr(result.c_str(), "system.posix_acl_access", row.access.data(), row.access.size(), 0), 0)
                << row.name << ": " << strerror(errno);
        }
        if (row.with_user_attributes) {
            const std::string bytes("\0\x01\xFF text\0", 10);
            ASSERT_EQ(setxattr(result.c_str(), "user.origin", "site", 4, 0), 0) << strerror(errno);
            ASSERT_EQ(setxattr(result.c_str(), "user.bytes", bytes.data(), bytes.size(), 0), 0);
            ASSERT_EQ(setxattr(result.c_str(), "user.empty", "", 0, 0), 0);
        }
        if (!row.capability.empty()) {
            ASSERT_EQ(setxattr(result.c_str(), "security.capability", row.capability.data(), row.capability.size(), 0), 0)
                << row.name << ": " << strerror(errno);
        }
        if (!row.folder_default.empty()) {
            ASSERT_EQ(setxattr(site.path().c_str(), "system.posix_acl_default", row.folder_default.data(),
                               row.folder_default.size(), 0),
                      0);
        }
        const std::map<std::string, std::string> before = attributes_of(result);
        ASSERT_EQ(outsider_opens(result, O_RDONLY), row.nobody_reads) << row.name;
        struct stat info;
        ASSERT_EQ(stat(result.c_str(), &info), 0);
        const mode_t mode = info.st_mode;  // the ACL's mask stands in the group's bits
        const ino_t inode = inode_of(result);

        EXPECT_EQ(velmaro(site, {"p.htm"}).status, 0) << row.name;
        EXPECT_EQ(site.read("p.htm.php"), "'x';") << row.name;
        EXPECT_NE(inode_of(result), inode) << row.name << ": replaced by a new file";
        EXPECT_EQ(attributes_of(result), before) << row.name;
        EXPECT_EQ(outsider_opens(result, O_RDONLY), row.nobody_reads) << row.name;
        ASSERT_EQ(stat(result.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode, mode) << row.name;
    }
}

TEST_F(Velmaro, WhatANewFileCannotBeGivenKeepsTheResultInPlace) {
    REQUIRE_LINUX("Unix groups and security attributes");
    // Nobody may not give a new file root's group, nor set a security
    // attribute: nobody's run writes its result through its own handle, so
    // that the result keeps them.
    REQUIRE_ROOT("runs the tool as nobody on a result with root's group or a security attribute");
    const std::string program = program_for_nobody(dir);
    dir.write("p.htm", "x");
    struct Row {
        const char* name;
        gid_t group;
        bool labelled;  // holds security.velmaro
    };
    for (const Row& row : {Row{"root's group", 0, false}, Row{"security attribute", 65534, true}}) {
        dir.write("p.htm.php", "old");
        ASSERT_EQ(chown(dir.file("p.htm.php").c_str(), 65534, row.group), 0);
        if (row.labelled) {
            ASSERT_EQ(setxattr(dir.file("p.htm.php").c_str(), "security.velmaro", "label", 5, 0), 0) << strerror(errno);
        }
        const ino_t before = inode_of(dir.file("p.htm.php"));
        Run_options options;
        options.as_nobody = true;
        EXPECT_EQ(velmaro(dir, {"p.htm"}, options, program).status, 0) << row.name;
        struct stat after;
        ASSERT_EQ(stat(dir.file("p.htm.php").c_str(), &after), 0);
        EXPECT_EQ(dir.read("p.htm.php"), "'x';") << row.name;
        EXPECT_EQ(after.st_ino, before) << row.name << ": written in place";
        EXPECT_EQ(after.st_gid, row.group) << row.name;
        if (row.labelled) {
            EXPECT_EQ(attributes_of(dir.file("p.htm.php")),
                      (std::map<std::string, std::string>{{"security.velmaro", "label"}}));
        }
        EXPECT_TRUE(new_files_left(dir).empty()) << row.name;
        std::filesystem::remove(dir.file("p.htm.php"));
    }
}

}  // namespace
