// Whole names made in the held folder, as Windows reads a name: the folder's
// lead taken off and put back, a device's name, a trailing dot. Built for
// Windows and run under Wine.
#include <gtest/gtest.h>

#include <string>

#include "long_names_win32.h"

namespace {

struct Row {
    const char* name;
    const wchar_t* folder;  // the held folder's final name
    const char* in_folder;
    const wchar_t* whole;
};

class WholeNameIn : public testing::TestWithParam<Row> {};

TEST_P(WholeNameIn, ReadsTheNameAsWindowsDoes) {
    const Row& row = GetParam();
    static wchar_t whole[velmaro::WHOLE_NAME_SIZE];
    ASSERT_TRUE(velmaro::whole_name_in({nullptr, row.folder}, row.in_folder, whole));
    EXPECT_EQ(std::wstring(whole), std::wstring(row.whole));
}

INSTANTIATE_TEST_SUITE_P(
    Names, WholeNameIn,
    testing::Values(Row{"a_folder", L"\\\\?\\C:\\run", "p.htm", L"\\\\?\\C:\\run\\p.htm"},
                    Row{"a_drive_s_root", L"\\\\?\\C:\\", "p.htm", L"\\\\?\\C:\\p.htm"},
                    Row{"a_share", L"\\\\?\\UNC\\server\\share\\web", "p.htm", L"\\\\?\\UNC\\server\\share\\web\\p.htm"},
                    // Only without the lead is a device's name the device.
                    Row{"a_device", L"\\\\?\\C:\\run", "NUL", L"\\\\.\\NUL"},
                    Row{"a_trailing_dot", L"\\\\?\\C:\\run", "p.htm.", L"\\\\?\\C:\\run\\p.htm"}),
    [](const testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

}  // namespace
