/*
 * Writes and reads text fields inside a record's byte buffer, in a length-prefixed and a
 * zero-padded form. Each writer clears its whole field before copying, so nothing of an older,
 * longer text stays behind. The span passed in must cover the whole field, which for the
 * length-prefixed form includes the length byte.
 */
#include "core/coding.h"

#include <algorithm>

namespace vmr {

void PutPascal(Bytes b, std::size_t off, const std::string& text, std::size_t maxLen) {
  // The length must fit one byte, so with maxLen 300 a text of 300 characters is stored as 255.
  const std::size_t len = std::min({text.size(), maxLen, std::size_t{255}});
  b[off] = static_cast<std::uint8_t>(len);
  std::fill(b.begin() + static_cast<std::ptrdiff_t>(off + 1),
            b.begin() + static_cast<std::ptrdiff_t>(off + 1 + maxLen), std::uint8_t{0});
  std::copy_n(text.begin(), len, b.begin() + static_cast<std::ptrdiff_t>(off + 1));
}

std::string GetPascal(ConstBytes b, std::size_t off, std::size_t maxLen) {
  const std::size_t len = std::min<std::size_t>(b[off], maxLen);
  const auto* first = b.data() + off + 1;
  return std::string(first, first + len);
}

void PutFixed(Bytes b, std::size_t off, const std::string& text, std::size_t n) {
  const std::size_t len = std::min(text.size(), n);
  std::fill(b.begin() + static_cast<std::ptrdiff_t>(off),
            b.begin() + static_cast<std::ptrdiff_t>(off + n), std::uint8_t{0});
  std::copy_n(text.begin(), len, b.begin() + static_cast<std::ptrdiff_t>(off));
}

std::string GetFixed(ConstBytes b, std::size_t off, std::size_t n) {
  const auto* first = b.data() + off;
  std::size_t len = 0;
  while (len < n && first[len] != 0) ++len;
  return std::string(first, first + len);
}

}  // namespace vmr
