// The byte walker the converter is measured against: one pass per page byte,
// a room check after every pass, exactly as the output is defined.
#pragma once

#include "converter.h"

namespace velmaro_test {

velmaro::Conversion reference_convert(const velmaro::Page& page, velmaro::Result& result);

}  // namespace velmaro_test
