// Page and result handling in-process: the error mapping, and loading real
// files through this platform's services.
#include "page_files.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <set>
#include <fstream>
#include <string>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "test_support.h"

// Something planted under a name the moment the tool has found it missing:
// the tool follows a link chain with readlink, so when it asks about
// `plant_at` and hears "no such file", the planting runs before it goes on.
std::string plant_at;
void (*plant)(const std::string& name) = nullptr;

extern "C" ssize_t readlink(const char* __restrict path, char* __restrict into, size_t size) noexcept {
    using Readlink = ssize_t (*)(const char*, char*, size_t);
    static const Readlink real = reinterpret_cast<Readlink>(dlsym(RTLD_NEXT, "readlink"));
    const ssize_t n = real(path, into, size);
    if (n < 0 && errno == ENOENT && plant && plant_at == path) {
        plant(plant_at);
        plant = nullptr;
        errno = ENOENT;
    }
    return n;
}

namespace {

TEST(IoErrorFromWindows, MapsSystemCodes) {
    struct Row {
        uint32_t code;
        uint32_t number;
    };
    const Row rows[] = {
        {0, 0},     {2, 2},     {5, 5},     {18, 18},                // below 19: kept
        {19, 150},  {25, 156},  {31, 162},                           // plus 131
        {32, 5},    {145, 5},   {183, 5},                            // sharing, not empty, exists
        {112, 101},   {1295, 101},                                   // disk full, quota
        {33, 33},   {87, 87},   {1234, 1234}, {0x12345, 0x2345},     // low 16 bits
        {0xFFFFFFFF, 0xFFFF},
    };
    for (const Row& row : rows)
        EXPECT_EQ(velmaro::io_error_from_windows(row.code), row.number) << "code " << row.code;
}

TEST(NewFileName, StandsBesideTheResultUnderAShortNameOfItsOwn) {
    struct Row {
        std::string result;
        std::string folder;  // the part the new name keeps
    };
    const Row rows[] = {
        {"p.htm.php", ""},
        {"sub/p.htm.php", "sub/"},
        {"/abs/dir/p.php", "/abs/dir/"},
        {"a\\b/c.php", "a\\b/"},
        {std::string(251, 'n') + ".php", ""},  // the longest name a folder holds
    };
    static char name[velmaro::NEW_NAME_SIZE];
    for (const Row& row : rows) {
        std::set<std::string> seen;
        for (uint32_t attempt = 0; attempt < 64; ++attempt) {
            velmaro::new_file_name(row.result.c_str(), 12345, attempt, name);
            const std::string made = name;
            ASSERT_EQ(made.size(), row.folder.size() + velmaro::NEW_NAME_TAIL) << row.result;
            EXPECT_EQ(made.substr(0, row.folder.size() + 9), row.folder + ".velmaro.") << row.result;
            for (char c : made.substr(row.folder.size() + 9)) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << made;
            seen.insert(made);
        }
        EXPECT_EQ(seen.size(), 64u) << "every attempt tries another name: " << row.result;
    }
    // Another run (another seed) starts elsewhere.
    velmaro::new_file_name("p.php", 1, 0, name);
    const std::string first = name;
    velmaro::new_file_name("p.php", 2, 0, name);
    EXPECT_NE(first, name);
}

struct Load_row {
    const char* name;
    size_t length;  // bytes in the page file
    velmaro::File_step step;
};

TEST(LoadPage, ReportsEachOutcome) {
    velmaro_test::Temp_dir dir;
    static velmaro::Page page;
    const Load_row rows[] = {
        {"empty", 0, velmaro::File_step::empty},
        {"one_byte", 1, velmaro::File_step::ok},
        {"limit", 10240, velmaro::File_step::ok},
        {"over_limit", 10241, velmaro::File_step::too_long},
        {"far_over", 50000, velmaro::File_step::too_long},
    };
    for (const Load_row& row : rows) {
        std::string bytes(row.length, '\0');
        for (size_t i = 0; i < row.length; ++i) bytes[i] = static_cast<char>(i * 7 + 1);
        dir.write(row.name, bytes);
        std::memset(&page, 0xFF, sizeof page);  // the byte after the page must still come out zero
        const velmaro::File_outcome outcome = velmaro::load_page(dir.file(row.name).c_str(), page);
        EXPECT_EQ(outcome.step, row.step) << row.name;
        if (row.step != velmaro::File_step::ok) continue;
        EXPECT_EQ(page.S_IN, row.length - 1) << row.name;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(page.A_IN), row.length), bytes) << row.name;
        EXPECT_EQ(page.A_IN[row.length], 0) << row.name;
    }
    EXPECT_EQ(velmaro::load_page(dir.file("missing").c_str(), page).step, velmaro::File_step::cannot_open);
    EXPECT_EQ(velmaro::load_page(dir.path().c_str(), page).step, velmaro::File_step::cannot_open);
}

TEST(LoadPage, ReadsUntilAReadDeliversNothing) {
    // Files in /proc say their size is 0 and deliver less than asked per read.
    auto content_of = [](const char* path) {
        std::ifstream file(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(file), {});
    };
    static velmaro::Page page;
    const std::string version = content_of("/proc/version");
    ASSERT_EQ(velmaro::load_page("/proc/version", page).step, velmaro::File_step::ok);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(page.A_IN), page.S_IN + 1), version);

    // This process's memory map, read a few kilobytes at a time.
    ASSERT_GT(content_of("/proc/self/smaps").size(), velmaro::PAGE_LIMIT);
    EXPECT_EQ(velmaro::load_page("/proc/self/smaps", page).step, velmaro::File_step::too_long);
}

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
            const uint32_t made = velmaro::create_new_file(name, owner_only, file);
            EXPECT_EQ(made, velmaro::NAME_TAKEN) << row.name << (owner_only ? ", a replacement" : ", a new result");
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
        velmaro::Existing_result existing;
        const velmaro::Result_found found = velmaro::open_result(result.c_str(), existing);
        EXPECT_EQ(plant, nullptr) << row.name << ": the tool looked for the chain's end";
        plant = nullptr;
        EXPECT_FALSE(existing.made) << row.name << ": the file there is not the tool's";
        EXPECT_FALSE(dir.exists("elsewhere")) << row.name << ": a link is not followed";
        if (found != velmaro::Result_found::refused && found != velmaro::Result_found::missing)
            velmaro::close_file(existing.handle);
        if (!row.link) {
            EXPECT_EQ(content_of(dir.file("target")), "planted") << row.name;
        }
    }
}

}  // namespace
