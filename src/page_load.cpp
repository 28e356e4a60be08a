#include "page_load.h"

namespace velmaro {

void release_page(Loaded_page& loaded) {
    if (!loaded.held) return;
    close_page(loaded.handle);
    loaded.held = false;
}

File_outcome load_page(const Folder& folder, const char* name, Page& page, Loaded_page& loaded) {
    release_page(loaded);
    loaded = {};
    Opened_page file;
    if (!open_page(folder, name, file)) return {File_step::cannot_open, 0};
    loaded.loaded = true;
    loaded.identity = file.identity;

    // Read until a read delivers nothing: files in /proc, on FUSE or on a
    // network deliver less than asked long before their end. Asking for one
    // byte more than a page may hold tells a long page. A file on disk ends
    // where its size says, so it takes one request.
    uint32_t total = 0;
    while (total < A_IN_SIZE) {
        uint32_t got = 0;
        if (!read_bytes(file.handle, page.A_IN + total, A_IN_SIZE - total, got)) {
            close_page(file.handle);
            return {File_step::failed, READ_FAILED};
        }
        if (got == 0) break;
        total += got;
        if (total == file.size) break;
    }
    if (hold_page_until_compared() && total > 0 && total <= PAGE_LIMIT) {
        loaded.held = true;
        loaded.handle = file.handle;
    } else {
        close_page(file.handle);
    }

    if (total == 0) return {File_step::empty, 0};
    if (total > PAGE_LIMIT) return {File_step::too_long, 0};
    page.S_IN = total - 1;
    page.A_IN[total] = 0;
    return {};
}

}  // namespace velmaro
