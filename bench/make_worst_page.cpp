// Writes the worst-case page to the file named by the argument.
#include <cstdio>
#include <fstream>

#include "worst_page.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_worst_page FILE\n");
        return 2;
    }
    const std::string page = velmaro_bench::worst_page();
    std::ofstream file(argv[1], std::ios::binary | std::ios::trunc);
    file.write(page.data(), static_cast<std::streamsize>(page.size()));
    return file ? 0 : 1;
}
