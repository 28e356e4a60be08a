// Loading real files through this platform's services, in process.
#include "page_load.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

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

TEST(LoadPage, APipeWhoseReadsEndAtTheLimitIsAskedForOneByteMore) {
    // A pipe delivers a full page first; only once the tool has read it all
    // does the writer send what follows: one byte more, or the end.
    for (const bool one_more : {true, false}) {
        int ends[2];
        ASSERT_EQ(pipe(ends), 0);
        ASSERT_EQ(fcntl(ends[1], F_SETPIPE_SZ, 1 << 16), 1 << 16);
        const std::string full(velmaro::PAGE_LIMIT, 'p');
        ASSERT_EQ(write(ends[1], full.data(), full.size()), static_cast<ssize_t>(full.size()));
        std::thread writer([&] {
            // Waits until the pipe is read empty, which it can see.
            for (int left = 1; left > 0;) {
                pollfd drained{ends[1], POLLOUT, 0};
                poll(&drained, 1, 10);
                ioctl(ends[1], FIONREAD, &left);
            }
            if (one_more) {
                EXPECT_EQ(write(ends[1], "q", 1), 1);
            }
            close(ends[1]);
        });
        static velmaro::Page page;
        velmaro::Loaded_page loaded;
        const std::string name = "/proc/self/fd/" + std::to_string(ends[0]);
        const velmaro::File_step step = velmaro::load_page({}, name.c_str(), page, loaded).step;
        writer.join();
        velmaro::release_page(loaded);
        close(ends[0]);
        EXPECT_EQ(step, one_more ? velmaro::File_step::too_long : velmaro::File_step::ok) << one_more;
    }
}

}  // namespace
