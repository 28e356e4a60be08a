// Loading real files through this platform's services, in process.
#include "page_load.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <fcntl.h>

#include "test_support.h"

namespace {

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
        velmaro::Loaded_page loaded;
        const velmaro::File_outcome outcome = velmaro::load_page({}, dir.file(row.name).c_str(), page, loaded);
        EXPECT_TRUE(loaded.loaded) << row.name;
        // Held until compared, but for a page that is no page (empty, too long).
        EXPECT_EQ(loaded.held, row.step == velmaro::File_step::ok) << row.name;
        const int held = static_cast<int>(loaded.handle);
        velmaro::release_page(loaded);
        EXPECT_FALSE(loaded.held) << row.name;
        if (row.step == velmaro::File_step::ok) {
            EXPECT_EQ(fcntl(held, F_GETFD), -1) << row.name << ": the held page is closed";
        }
        EXPECT_EQ(outcome.step, row.step) << row.name;
        if (row.step != velmaro::File_step::ok) continue;
        EXPECT_EQ(page.S_IN, row.length - 1) << row.name;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(page.A_IN), row.length), bytes) << row.name;
        EXPECT_EQ(page.A_IN[row.length], 0) << row.name;
    }
    velmaro::Loaded_page loaded;
    EXPECT_EQ(velmaro::load_page({}, dir.file("missing").c_str(), page, loaded).step, velmaro::File_step::cannot_open);
    EXPECT_FALSE(loaded.loaded);
    EXPECT_EQ(velmaro::load_page({}, dir.path().c_str(), page, loaded).step, velmaro::File_step::cannot_open);
    EXPECT_FALSE(loaded.held);
}

TEST(LoadPage, ReadsUntilAReadDeliversNothing) {
    // Files in /proc say their size is 0 and deliver less than asked per read.
    auto content_of = [](const char* path) {
        std::ifstream file(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(file), {});
    };
    static velmaro::Page page;
    velmaro::Loaded_page loaded;
    const std::string version = content_of("/proc/version");
    ASSERT_EQ(velmaro::load_page({}, "/proc/version", page, loaded).step, velmaro::File_step::ok);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(page.A_IN), page.S_IN + 1), version);

    // This process's memory map, read a few kilobytes at a time.
    ASSERT_GT(content_of("/proc/self/smaps").size(), velmaro::PAGE_LIMIT);
    EXPECT_EQ(velmaro::load_page({}, "/proc/self/smaps", page, loaded).step, velmaro::File_step::too_long);
    velmaro::release_page(loaded);
}

}  // namespace
