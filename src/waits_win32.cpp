// Pauses on Windows: an editor, a virus scanner or the search indexer holds
// a file longer than a run does, so the pauses start and end longer.
#include <windows.h>

#include "waits.h"

namespace velmaro {

const Wait_policy WAIT_POLICY{5, 250, 2000};

void pause_ms(uint32_t milliseconds) { Sleep(milliseconds); }

}  // namespace velmaro
