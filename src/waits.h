// Waiting for a file another program holds for a moment: tried again after
// short pauses, each twice the last up to a longest one, until the pauses
// add up to a limit or more, as build tools do. One wait a run, shared by
// every step that meets a held file; each platform its own figures: on POSIX
// 1 ms doubling to 128 ms, 22 pauses and 2.047 s in all; on Windows 5 ms
// doubling to 250 ms, 13 pauses and 2.065 s.
#pragma once

#include <stdint.h>

namespace velmaro {

struct Wait_policy {
    uint32_t first_pause_ms;
    uint32_t longest_pause_ms;
    uint32_t limit_ms;  // the pauses' least sum: another run is done by then
};

// The figures of this platform's waits.
extern const Wait_policy WAIT_POLICY;

class Wait {
public:
    explicit Wait(const Wait_policy& policy = WAIT_POLICY) : policy_(policy), pause_(policy.first_pause_ms) {}

    // The pauses made add up to the limit or more: the last may pass it.
    bool over() const { return waited_ >= policy_.limit_ms; }
    // Pauses and says true while the wait lasts; false, without a pause,
    // once it is over.
    bool again();

private:
    Wait_policy policy_;
    uint32_t pause_;
    uint32_t waited_ = 0;
};

// --- provided by the platform file (waits_posix.cpp, waits_win32.cpp) ---

void pause_ms(uint32_t milliseconds);

}  // namespace velmaro
