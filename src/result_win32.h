// What a Windows result keeps across its replacement: nothing the tool
// carries itself, as ReplaceFileW keeps the replaced file's attributes and
// security, and Wine keeps no Windows security to carry.
#pragma once

namespace velmaro {

struct Kept_facts {};

// Links are written in place on Windows: a replacement is always made beside
// the result's own name.
struct Result_place {};

}  // namespace velmaro
