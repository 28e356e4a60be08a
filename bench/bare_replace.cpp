// The least a tool of this kind asks of the system: open the page, read it,
// make a new file beside the result, write it, rename it over the result, and
// say so. bench/measure counts its system calls beside velmaro's; it checks
// nothing and keeps no rights, so it is a floor, not a tool.
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

namespace {

char page[10241];
char result_name[4100];
char new_name[4100];

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 || strlen(argv[1]) > 4090) return 2;
    const int in = open(argv[1], O_RDONLY);
    if (in < 0) return 1;
    const ssize_t got = read(in, page, sizeof page);
    close(in);
    if (got <= 0) return 1;
    const size_t length = strlen(argv[1]);
    memcpy(result_name, argv[1], length);
    memcpy(result_name + length, ".php", 5);
    memcpy(new_name, argv[1], length);
    memcpy(new_name + length, ".new", 5);
    const int out = open(new_name, O_WRONLY | O_CREAT | O_EXCL, 0666);
    if (out < 0) return 1;
    const bool written = write(out, page, static_cast<size_t>(got)) == got;
    if (close(out) != 0 || !written || rename(new_name, result_name) != 0) return 1;
    return write(STDOUT_FILENO, "done\r\n", 6) == 6 ? 0 : 1;
}
