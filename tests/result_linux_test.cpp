// The Linux steps of writing a result, in process: what they make where
// another program plants something under a name the tool uses.
#include "new_name.h"
#include "result_decisions.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdarg>
#include <cerrno>
#include <cstring>
#include <set>
#include <fstream>
#include <string>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "result_system_posix.h"
#include "test_support.h"

// Something planted under a name the moment the tool has found it missing:
// the tool follows a link chain with readlinkat, so when it asks about
// `plant_at` and hears "no such file", the planting runs before it goes on.
std::string plant_at;
void (*plant)(const std::string& name) = nullptr;
// Run when the tool reads the link `turn_at` (successfully).
std::string turn_at;
void (*turn)(const std::string& name) = nullptr;
// Where set, /proc/self/fd/ is missing, as in a chroot or a container.
bool no_proc = false;
extern "C" int open(const char* path, int flags, ...) {
    using Open = int (*)(const char*, int, ...);
    static const Open real = reinterpret_cast<Open>(dlsym(RTLD_NEXT, "open"));
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list args;
        va_start(args, flags);
        mode = static_cast<mode_t>(va_arg(args, int));
        va_end(args);
    }
    if (no_proc && std::strncmp(path, "/proc/self/fd/", 14) == 0) {
        errno = ENOENT;
        return -1;
    }
    return real(path, flags, mode);
}

extern "C" ssize_t readlinkat(int folder, const char* __restrict path, char* __restrict into, size_t size) noexcept {
    using Readlinkat = ssize_t (*)(int, const char*, char*, size_t);
    static const Readlinkat real = reinterpret_cast<Readlinkat>(dlsym(RTLD_NEXT, "readlinkat"));
    const ssize_t n = real(folder, path, into, size);
    if (n >= 0 && turn && turn_at == path) {
        const int saved = errno;
        turn(turn_at);
        turn = nullptr;
        errno = saved;
    }
    if (n < 0 && errno == ENOENT && plant && plant_at == path) {
        plant(plant_at);
        plant = nullptr;
        errno = ENOENT;
    }
    return n;
}

namespace {

// What may stand under a name the tool makes: another's file, or a link
// that would lead the tool to make or write a file elsewhere.
struct Planted_row {
    const char* name;
    bool link;  // else an ordinary file
};

const Planted_row PLANTED[] = {{"file", false}, {"symbolic link", true}};

void plant_thing(const std::string& name, bool link, const std::string& elsewhere) {
    if (link) {
        ASSERT_EQ(symlink(elsewhere.c_str(), name.c_str()), 0) << name;
    } else {
        std::ofstream(name, std::ios::binary) << "planted";
    }
}

std::string content_of(const std::string& name) {
    std::ifstream file(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

TEST(CreateNewFile, NeverOpensOrFollowsWhatStandsUnderItsName) {
    for (const Planted_row& row : PLANTED) {
        velmaro_test::Temp_dir dir;
        const std::string result = dir.file("p.htm.php"), elsewhere = dir.file("elsewhere");
        static char name[velmaro::NEW_NAME_SIZE];
        velmaro::new_file_name(result.c_str(), 12345, 0, name);
        plant_thing(name, row.link, elsewhere);
        for (const bool owner_only : {false, true}) {
            velmaro::File_handle file = -1;
            const velmaro::System_error made = velmaro::create_new_file({}, name, owner_only, file);
            EXPECT_EQ(velmaro::meaning_of(velmaro::Write_step::create, made), velmaro::Error_meaning::name_taken)
                << row.name << (owner_only ? ", a replacement" : ", a new result");
            if (made == 0) velmaro::close_file(file);
        }
        EXPECT_FALSE(dir.exists("elsewhere")) << row.name << ": a link is not followed";
        if (!row.link) {
            EXPECT_EQ(content_of(name), "planted") << row.name;
        }
    }
}

TEST(OpenResult, MakesALinksMissingTargetOnlyWhereNothingAppeared) {
    // The chain p.htm.php -> hop -> target ends in a missing file; another
    // program puts something there just after the tool found it missing. That
    // is not the tool's to make, to follow, or to remove on a failure.
    for (const Planted_row& row : PLANTED) {
        velmaro_test::Temp_dir dir;
        const std::string result = dir.file("p.htm.php"), elsewhere = dir.file("elsewhere");
        ASSERT_EQ(symlink("hop", result.c_str()), 0);
        ASSERT_EQ(symlink("target", dir.file("hop").c_str()), 0);
        static bool link;
        static std::string planted_elsewhere;
        link = row.link;
        planted_elsewhere = elsewhere;
        plant_at = dir.file("target");
        plant = [](const std::string& name) { plant_thing(name, link, planted_elsewhere); };
        static velmaro::Existing_result existing;
        existing.clear();
        velmaro::Result_hold hold;
        velmaro::open_result({}, result.c_str(), velmaro::Open_for::writing, existing, hold);
        const velmaro::Result_found found = velmaro::how_to_write(existing, velmaro::Open_for::writing);
        EXPECT_EQ(plant, nullptr) << row.name << ": the tool looked for the chain's end";
        plant = nullptr;
        EXPECT_FALSE(existing.made) << row.name << ": the file there is not the tool's";
        EXPECT_FALSE(dir.exists("elsewhere")) << row.name << ": a link is not followed";
        if (existing.kind != velmaro::Result_kind::none) velmaro::close_file(hold.handle);
        velmaro::close_place(hold.place);
        if (!row.link) {
            EXPECT_EQ(content_of(dir.file("target")), "planted") << row.name;
            // Still the result's file, reached through the link: replaced in
            // its folder as any link's target, not refused.
            EXPECT_EQ(found, velmaro::Result_found::replaceable) << row.name;
            EXPECT_STREQ(existing.place_name(), "target") << row.name;
            struct stat info;
            ASSERT_EQ(stat(dir.file("target").c_str(), &info), 0);
            EXPECT_EQ(existing.identity.index, static_cast<uint64_t>(info.st_ino)) << row.name;
        }
    }
}

TEST(CreateResult, NeverOpensOrFollowsWhatStandsUnderItsName) {
    // A missing result made under its own name, where something appeared
    // since it was found missing: not the tool's to write, follow, or remove
    // on a failure.
    for (const Planted_row& row : PLANTED) {
        velmaro_test::Temp_dir dir;
        const std::string result = dir.file("p.htm.php"), elsewhere = dir.file("elsewhere");
        plant_thing(result, row.link, elsewhere);
        static velmaro::Existing_result existing;
        existing.clear();
        velmaro::Result_hold hold;
        const bool made = velmaro::create_result({}, result.c_str(), existing, hold);
        if (made) velmaro::close_file(hold.handle);
        EXPECT_FALSE(made) << row.name;
        EXPECT_FALSE(existing.made) << row.name << ": the file there is not the tool's";
        EXPECT_FALSE(dir.exists("elsewhere")) << row.name << ": a link is not followed";
        if (!row.link) {
            EXPECT_EQ(content_of(result), "planted") << row.name;
        }
    }
}


TEST(ReopenToRead, WithoutProcNeverTakesAnotherFileAtTheName) {
    // Without /proc the second open goes by the name: a name turned to
    // another file since the open is not the result's content.
    velmaro_test::Temp_dir dir;
    const std::string result = dir.file("p.htm.php");
    std::ofstream(result, std::ios::binary) << "old";
    const int held = ::open(result.c_str(), O_WRONLY);
    ASSERT_GE(held, 0);
    struct stat info;
    ASSERT_EQ(fstat(held, &info), 0);
    std::ofstream(dir.file("other"), std::ios::binary) << "other's text";
    ASSERT_EQ(rename(dir.file("other").c_str(), result.c_str()), 0);
    no_proc = true;
    const int fd = velmaro::reopen_to_read({}, result.c_str(), held, velmaro::identity_of(info));
    no_proc = false;
    EXPECT_EQ(fd, -1) << "the file now at the name was taken for the held one";
    if (fd >= 0) close(fd);
    close(held);
}

TEST(OpenResult, TakesNoPlaceWhereTheChainsEndIsAnotherFileByNow) {
    // p.htm.php -> target; just after the open, another file is put under
    // target. Its folder is not the place of the file the run holds.
    velmaro_test::Temp_dir dir;
    const std::string result = dir.file("p.htm.php");
    std::ofstream(dir.file("target"), std::ios::binary) << "old";
    ASSERT_EQ(symlink("target", result.c_str()), 0);
    static std::string other, target;
    other = dir.file("other");
    target = dir.file("target");
    turn_at = result;
    turn = [](const std::string&) {
        std::ofstream(other, std::ios::binary) << "another file";
        rename(other.c_str(), target.c_str());
    };
    static velmaro::Existing_result existing;
    existing.clear();
    velmaro::Result_hold hold;
    velmaro::open_result({}, result.c_str(), velmaro::Open_for::writing, existing, hold);
    EXPECT_EQ(turn, nullptr) << "the tool read the link";
    turn = nullptr;
    EXPECT_FALSE(existing.place_found) << "a place whose name leads to another file";
    EXPECT_EQ(velmaro::how_to_write(existing, velmaro::Open_for::writing), velmaro::Result_found::in_place);
    if (existing.kind != velmaro::Result_kind::none) velmaro::close_file(hold.handle);
    velmaro::close_place(hold.place);
}

}  // namespace
