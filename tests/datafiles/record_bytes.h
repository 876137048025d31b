// Helpers for hand-made record fixtures: bytes are laid down here at the
// offsets of the file layouts, independently of the encoders under test.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace vmr::testing {

inline void SetWord(std::vector<std::uint8_t>& b, std::size_t off, unsigned value) {
  b[off] = static_cast<std::uint8_t>(value & 0xFF);
  b[off + 1] = static_cast<std::uint8_t>((value >> 8) & 0xFF);
}

// Length byte, then the characters; the rest of the field is left as is.
inline void SetText(std::vector<std::uint8_t>& b, std::size_t off, const std::string& text) {
  b[off] = static_cast<std::uint8_t>(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) b[off + 1 + i] = static_cast<std::uint8_t>(text[i]);
}

inline std::vector<std::uint8_t> RandomBytes(std::size_t n, std::uint32_t seed) {
  std::mt19937 gen(seed);
  std::uniform_int_distribution<int> byte(0, 255);
  std::vector<std::uint8_t> b(n);
  for (auto& x : b) x = static_cast<std::uint8_t>(byte(gen));
  return b;
}

inline std::string AsString(const std::vector<std::uint8_t>& b) {
  return std::string(b.begin(), b.end());
}

inline std::vector<std::uint8_t> AsBytes(const std::string& s) {
  return std::vector<std::uint8_t>(s.begin(), s.end());
}

}  // namespace vmr::testing
