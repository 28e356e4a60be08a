// What a Windows result keeps across its replacement: nothing the tool
// carries itself, as ReplaceFileW keeps the replaced file's attributes and
// security, and Wine keeps no Windows security to carry.
#pragma once

namespace velmaro {

struct Kept_facts {};

}  // namespace velmaro
