// Byte-by-byte encoding of the numbers and texts that Velmor's files and
// packets hold. Every number on disk or on the wire is little-endian (least
// significant byte first); a "word" is an unsigned 16-bit number. Texts are
// length-prefixed: one length byte, then a fixed field of `maxLen` bytes
// (the Turbo Pascal string layout that the DOS programs wrote). Records are
// never mapped onto memory with packed structs: each field is read and
// written here, at its named offset.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace vmr {

using Bytes = std::span<std::uint8_t>;
using ConstBytes = std::span<const std::uint8_t>;

inline void PutU8(Bytes b, std::size_t off, std::uint8_t v) { b[off] = v; }
inline std::uint8_t GetU8(ConstBytes b, std::size_t off) { return b[off]; }

inline void PutU16(Bytes b, std::size_t off, std::uint16_t v) {
  b[off] = static_cast<std::uint8_t>(v & 0xFF);
  b[off + 1] = static_cast<std::uint8_t>(v >> 8);
}
inline std::uint16_t GetU16(ConstBytes b, std::size_t off) {
  return static_cast<std::uint16_t>(b[off] | (b[off + 1] << 8));
}
inline void PutI16(Bytes b, std::size_t off, std::int16_t v) {
  PutU16(b, off, static_cast<std::uint16_t>(v));
}
inline std::int16_t GetI16(ConstBytes b, std::size_t off) {
  return static_cast<std::int16_t>(GetU16(b, off));
}
inline void PutU32(Bytes b, std::size_t off, std::uint32_t v) {
  PutU16(b, off, static_cast<std::uint16_t>(v & 0xFFFF));
  PutU16(b, off + 2, static_cast<std::uint16_t>(v >> 16));
}
inline std::uint32_t GetU32(ConstBytes b, std::size_t off) {
  return static_cast<std::uint32_t>(GetU16(b, off)) |
         (static_cast<std::uint32_t>(GetU16(b, off + 2)) << 16);
}
inline void PutU64(Bytes b, std::size_t off, std::uint64_t v) {
  PutU32(b, off, static_cast<std::uint32_t>(v & 0xFFFFFFFFu));
  PutU32(b, off + 4, static_cast<std::uint32_t>(v >> 32));
}
inline std::uint64_t GetU64(ConstBytes b, std::size_t off) {
  return static_cast<std::uint64_t>(GetU32(b, off)) |
         (static_cast<std::uint64_t>(GetU32(b, off + 4)) << 32);
}
inline void PutI32(Bytes b, std::size_t off, std::int32_t v) {
  PutU32(b, off, static_cast<std::uint32_t>(v));
}
inline std::int32_t GetI32(ConstBytes b, std::size_t off) {
  return static_cast<std::int32_t>(GetU32(b, off));
}

// Length-prefixed text: byte `off` holds the length, the next `maxLen`
// bytes the characters. Writing cuts the text to `maxLen` and fills the
// unused rest with zero bytes; reading takes at most `maxLen` characters
// whatever the length byte claims, so a damaged record cannot reach past
// its field. The field occupies 1 + maxLen bytes.
void PutPascal(Bytes b, std::size_t off, const std::string& text, std::size_t maxLen);
std::string GetPascal(ConstBytes b, std::size_t off, std::size_t maxLen);

// Fixed field of `n` bytes, zero-terminated unless the text fills it.
void PutFixed(Bytes b, std::size_t off, const std::string& text, std::size_t n);
std::string GetFixed(ConstBytes b, std::size_t off, std::size_t n);

}  // namespace vmr
