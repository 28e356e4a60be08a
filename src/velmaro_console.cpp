#include "velmaro.h"

namespace velmaro {

bool console_counts_characters(uint32_t code_page) {
    switch (code_page) {
        case 1200:   // UTF-16 LE
        case 1201:   // UTF-16 BE
        case 12000:  // UTF-32 LE
        case 12001:  // UTF-32 BE
        case 65000:  // UTF-7
        case 65001:  // UTF-8
            return true;
        default:
            return false;
    }
}

}  // namespace velmaro
