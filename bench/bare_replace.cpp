// The least a tool of this kind asks of the system: open the page, read it,
// make a new file beside the result, write it, rename it over the result, and
// say so. With --flush it also hands the new file to the disk (fdatasync)
// before the rename, the least a durable replacement costs. bench/measure
// counts its system calls and times its runs beside velmaro's; it checks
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
    const bool flush = argc == 3 && strcmp(argv[1], "--flush") == 0;
    if (argc != (flush ? 3 : 2)) return 2;
    const char* name = argv[argc - 1];
    const size_t length = strlen(name);
    if (length > 4090) return 2;
    const int in = open(name, O_RDONLY);
    if (in < 0) return 1;
    const ssize_t got = read(in, page, sizeof page);
    close(in);
    if (got <= 0) return 1;
    memcpy(result_name, name, length);
    memcpy(result_name + length, ".php", 5);
    memcpy(new_name, name, length);
    memcpy(new_name + length, ".new", 5);
    const int out = open(new_name, O_WRONLY | O_CREAT | O_EXCL, 0666);
    if (out < 0) return 1;
    bool written = write(out, page, static_cast<size_t>(got)) == got;
    if (written && flush) written = fdatasync(out) == 0;
    if (close(out) != 0 || !written || rename(new_name, result_name) != 0) return 1;
    return write(STDOUT_FILENO, "done\r\n", 6) == 6 ? 0 : 1;
}
