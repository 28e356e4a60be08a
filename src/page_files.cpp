#include "page_files.h"

namespace velmaro {

File_outcome load_page(const char* name, Page& page) {
    File_handle file;
    bool whole_reads = false;
    if (!open_page(name, file, whole_reads)) return {File_step::cannot_open, 0};

    // Ask for one byte more than a page may hold: getting it means too long.
    // A file on disk is read in one request.
    uint32_t total = 0;
    while (total < A_IN_SIZE) {
        const uint32_t asked = A_IN_SIZE - total;
        uint32_t got = 0;
        if (!read_bytes(file, page.A_IN + total, asked, got)) {
            close_file(file);
            return {File_step::failed, READ_FAILED};
        }
        total += got;
        if (got == 0 || (whole_reads && got < asked)) break;
    }
    close_file(file);

    if (total == 0) return {File_step::empty, 0};
    if (total > PAGE_LIMIT) return {File_step::too_long, 0};
    page.S_IN = total - 1;
    page.A_IN[total] = 0;
    return {};
}

File_outcome write_result(const char* name, const Result& result) {
    File_handle file;
    if (!create_result(name, file)) return {File_step::cannot_create, 0};
    const uint8_t* bytes = result.A_OUT;
    uint32_t left = result.S_OUT + 1;
    uint32_t io_error = 0;
    while (left > 0 && io_error == 0) {
        uint32_t written = 0;
        io_error = write_bytes(file, bytes, left, written);
        if (io_error == 0 && written == 0) io_error = DISK_FULL;  // no progress: nothing more fits
        bytes += written;
        left -= written;
    }
    close_file(file);
    if (io_error != 0) {
        remove_file(name);
        return {File_step::failed, io_error};
    }
    return {};
}

uint32_t io_error_from_windows(uint32_t code) {
    if (code < 19) return code;
    if (code <= 31) return code + 131;
    switch (code) {
        case 32:   // sharing violation
        case 145:  // directory not empty
        case 183:  // already exists
            return 5;
        case 112:  // disk full
            return DISK_FULL;
        default:
            return code & 0xFFFF;
    }
}

}  // namespace velmaro
