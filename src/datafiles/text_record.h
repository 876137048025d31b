// TextRecord: a 256-byte record holding one text[255], the record of the
// setup program's CONFNAME.VMR and USERKEYS.VMR.
//
//   offset size
//        0    1  length (0..255)
//        1  255  characters; only `length` of them count
//
// Like the node and area records it remembers the bytes it was decoded
// from, and encode() rewrites them only when the text differs, so what a
// shorter text leaves behind in the field stays as it was.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace vmr {

inline constexpr std::size_t kTextRecordSize = 256;
inline constexpr std::size_t kTextRecordMax = 255;

using TextRecordBytes = std::array<std::uint8_t, kTextRecordSize>;

struct TextRecord {
  std::string text;  // at most 255 characters are stored
  TextRecordBytes stored{};

  bool empty() const { return text.empty(); }

  static TextRecord decode(std::span<const std::uint8_t, kTextRecordSize> in);
  void encode(std::span<std::uint8_t, kTextRecordSize> out) const;
  TextRecordBytes encode() const;
};

}  // namespace vmr
