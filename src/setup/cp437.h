// Code page 437, the character set of the data files and of the original
// screens, as Unicode code points.
#pragma once

#include <cstdint>

namespace vmr::setup {

// The glyph code page 437 shows for `byte` (control bytes included: 16 is
// the right-pointing triangle, 24 and 25 the arrows).
char32_t Cp437ToUnicode(std::uint8_t byte);

}  // namespace vmr::setup
