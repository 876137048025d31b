// Byte fixtures for the tools' tests, written from the record layouts
// field by field, without the code under test.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vmr::testing {

inline void PutWordAt(std::string& b, std::size_t off, std::uint16_t v) {
  b[off] = static_cast<char>(v & 0xFF);
  b[off + 1] = static_cast<char>(v >> 8);
}

inline void PutLongAt(std::string& b, std::size_t off, std::uint32_t v) {
  for (std::size_t i = 0; i < 4; ++i) b[off + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// A length byte and the characters; the rest of the field is left as it is.
inline void PutTextAt(std::string& b, std::size_t off, const std::string& text) {
  b[off] = static_cast<char>(text.size());
  b.replace(off + 1, text.size(), text);
}

// A byte pattern without zeros that differs from record to record, so
// that a byte landing at the wrong place shows.
inline std::string PatternBytes(std::size_t size, unsigned seed) {
  std::string b(size, '\0');
  for (std::size_t i = 0; i < size; ++i) b[i] = static_cast<char>(1 + (i * 7 + seed * 31) % 251);
  return b;
}

}  // namespace vmr::testing
