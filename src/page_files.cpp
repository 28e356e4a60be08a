#include "page_files.h"

namespace velmaro {

namespace {

// The page last loaded, which no result may be.
File_identity loaded_page;
bool page_loaded = false;

}  // namespace

File_outcome load_page(const char* name, Page& page) {
    Opened_page file;
    if (!open_page(name, file)) return {File_step::cannot_open, 0};
    loaded_page = file.identity;
    page_loaded = true;

    // Read until a read delivers nothing: files in /proc, on FUSE or on a
    // network deliver less than asked long before their end. Asking for one
    // byte more than a page may hold tells a long page. A file on disk ends
    // where its size says, so it takes one request.
    uint32_t total = 0;
    while (total < A_IN_SIZE) {
        uint32_t got = 0;
        if (!read_bytes(file.handle, page.A_IN + total, A_IN_SIZE - total, got)) {
            close_file(file.handle);
            return {File_step::failed, READ_FAILED};
        }
        if (got == 0) break;
        total += got;
        if (total == file.size) break;
    }
    close_file(file.handle);

    if (total == 0) return {File_step::empty, 0};
    if (total > PAGE_LIMIT) return {File_step::too_long, 0};
    page.S_IN = total - 1;
    page.A_IN[total] = 0;
    return {};
}

File_outcome write_result(const char* name, const Result& result) {
    File_handle file;
    File_identity identity;
    if (!open_result(name, file, identity)) return {File_step::cannot_create, 0};
    // Only a result known not to be the page is cut (two files the system
    // cannot tell apart count as the same).
    if ((page_loaded && identity == loaded_page) || !cut_file(file)) {
        close_file(file);
        return {File_step::cannot_create, 0};
    }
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
    if (io_error != 0) {
        // Cut through the handle first: no partial content survives, even
        // where the name cannot go (a user's link, a folder we may not write).
        cut_file(file);
        close_file(file);
        remove_result(name, identity);
        return {File_step::failed, io_error};
    }
    close_file(file);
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
