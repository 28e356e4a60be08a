// The new file's folder by Windows' rules, built with MinGW and run under
// Wine (GoogleTest needs threads this MinGW lacks): every row that differs is
// printed, and the status is 1 if any did.
#include <cstdio>
#include <string>

#include "new_name.h"

int main() {
    struct Row {
        const char* result;
        const char* folder;  // where the new file stands
    };
    const Row rows[] = {
        {"p.htm.php", ""},
        // The current folder of drive D:, not of the current drive.
        {"D:p.htm.php", "D:"},
        {"D:sub\\p.htm.php", "D:sub\\"},
        {"D:\\web\\p.htm.php", "D:\\web\\"},
        {"sub\\p.htm.php", "sub\\"},
        {"sub/p.htm.php", "sub/"},
        {"\\\\server\\share\\p.htm.php", "\\\\server\\share\\"},
    };
    static char name[velmaro::NEW_NAME_SIZE];
    int status = 0;
    for (const Row& row : rows) {
        velmaro::new_file_name(row.result, 0, 0, name);
        const std::string expected = std::string(row.folder) + ".velmaro.aaaaaa";
        if (name != expected) {
            std::printf("%s: the new file is %s, not %s\n", row.result, name, expected.c_str());
            status = 1;
        }
    }
    return status;
}
