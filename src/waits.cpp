/*
 * Steps through a wait: each step pauses, counts the pause, then doubles the next one up to the
 * longest.
 */
#include "waits.h"

namespace velmaro {

bool Wait::again() {
    if (over()) return false;
    pause_ms(pause_);
    waited_ += pause_;
    pause_ = pause_ * 2 < policy_.longest_pause_ms ? pause_ * 2 : policy_.longest_pause_ms;
    return true;
}

}  // namespace velmaro
