// Writes the measured pages into a folder, one NAME.htm each.
#include <cstdio>
#include <fstream>

#include "pages.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_bench_pages FOLDER\n");
        return 2;
    }
    bool ok = true;
    for (const velmaro_bench::Bench_page& page : velmaro_bench::bench_pages(VELMARO_BENCH_PAGES)) {
        // Binary mode keeps the CR LF bytes unchanged; the folder must exist, as opening a file
        // does not create it.
        std::ofstream file(std::string(argv[1]) + "/" + page.name + ".htm", std::ios::binary | std::ios::trunc);
        file.write(page.bytes.data(), static_cast<std::streamsize>(page.bytes.size()));
        // A failure here lets the remaining pages go on and makes the exit status 1.
        ok &= static_cast<bool>(file);
        std::printf("%s\n", page.name.c_str());
    }
    return ok ? 0 : 1;
}
