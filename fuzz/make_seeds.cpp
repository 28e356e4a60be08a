// Writes the test fixtures as seed inputs: pages into the first folder,
// command lines into the second.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "command_line_fixtures.h"
#include "walker_fixtures.h"

namespace {

bool write(const std::string& path, const std::string& bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(file);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: make_seeds PAGE_FOLDER COMMAND_LINE_FOLDER\n");
        return 2;
    }
    bool ok = true;
    for (const auto& rows : {velmaro_test::line_rows(), velmaro_test::quote_rows()})
        for (const velmaro_test::Row& row : rows) ok &= write(std::string(argv[1]) + "/" + row.name, row.page);
    // Long pages whose results end near the room limit, where block copying
    // hands over to single passes.
    const std::string near_limit[] = {
        std::string(10239, 'x'),
        std::string(10236, 'x') + "'",
        "'" + std::string(10230, 'y') + "\\$\"",
        std::string(5000, ' ') + "a\r\n" + std::string(5200, 'b') + "\\",
        std::string(10100, 'x') + velmaro_test::repeat("'\\", 60),
    };
    for (size_t i = 0; i < std::size(near_limit); ++i)
        ok &= write(std::string(argv[1]) + "/near_limit_" + std::to_string(i), near_limit[i]);
    for (const velmaro_test::Split_row& row : velmaro_test::split_rows())
        ok &= write(std::string(argv[2]) + "/" + row.name, row.line);
    return ok ? 0 : 1;
}
