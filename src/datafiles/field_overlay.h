// Writing a field over the bytes a record was decoded from. Used by the
// encode() of every data-file record: a field whose value is what the
// stored bytes already say is left alone, so that bytes no value covers
// (the unused tail of a text, a length byte beyond its field, a switch
// stored as 5) come back exactly as they were read. Internal to
// datafiles/.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>

#include "core/coding.h"

namespace vmr::field_overlay {

// A text[maxLen]: when it differs, the length byte and the characters are
// written and the rest of the field keeps what was there before, as the
// DOS programs left it.
inline void PutText(Bytes out, ConstBytes stored, std::size_t off, const std::string& text,
                    std::size_t maxLen) {
  const std::size_t len = std::min(text.size(), maxLen);
  if (GetPascal(stored, off, maxLen) == text.substr(0, len)) return;
  out[off] = static_cast<std::uint8_t>(len);
  std::copy_n(text.begin(), len, out.begin() + static_cast<std::ptrdiff_t>(off + 1));
}

// A switch: any non-zero byte means Yes; a changed switch is written as
// 0 or 1, as the setup program stores it.
inline void PutSwitch(Bytes out, ConstBytes stored, std::size_t off, bool on) {
  if ((stored[off] != 0) == on) return;
  out[off] = on ? 1 : 0;
}

inline bool GetSwitch(ConstBytes in, std::size_t off) { return in[off] != 0; }

}  // namespace vmr::field_overlay
