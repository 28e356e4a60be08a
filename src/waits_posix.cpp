// Pauses on POSIX systems: a lock or a lease is tried again soon, as another
// run holds it only for the moment its write takes.
#include <time.h>

#include "waits.h"

namespace velmaro {

const Wait_policy WAIT_POLICY{1, 128, 2000};

void pause_ms(uint32_t milliseconds) {
    const timespec pause{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000};
    nanosleep(&pause, nullptr);
}

}  // namespace velmaro
