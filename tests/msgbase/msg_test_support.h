// Helpers for the *.MSG tests: message files and MSGINFO.VMR records laid
// down byte by byte at the offsets of the file layouts, never through the
// encoders under test.
#pragma once

#include <cstdint>
#include <string>

namespace vmr::testing {

// The fields of a *.MSG header as the file holds them. Texts are placed as
// given (no cutting, no terminator added), so a fixture can fill a field
// to its last byte.
struct MsgHeaderFields {
  std::string from;
  std::string to;
  std::string subject;
  unsigned marker = 0x5A00;
  std::string date;
  unsigned timesRead = 0;
  unsigned destNode = 0;
  unsigned origNode = 0;
  unsigned cost = 0;
  unsigned origNet = 0;
  unsigned destNet = 0;
  std::uint32_t dateWritten = 0;
  std::uint32_t dateArrived = 0;
  unsigned replyTo = 0;
  unsigned attribute = 0;
  unsigned nextReply = 0;
};

inline void PutBytes(std::string& b, std::size_t off, const std::string& text) {
  b.replace(off, text.size(), text);
}

inline void PutWord(std::string& b, std::size_t off, unsigned v) {
  b[off] = static_cast<char>(v & 0xFF);
  b[off + 1] = static_cast<char>((v >> 8) & 0xFF);
}

inline void PutLong(std::string& b, std::size_t off, std::uint32_t v) {
  PutWord(b, off, v & 0xFFFF);
  PutWord(b, off + 2, v >> 16);
}

inline unsigned WordIn(const std::string& b, std::size_t off) {
  return static_cast<unsigned>(static_cast<std::uint8_t>(b[off]) |
                               static_cast<std::uint8_t>(b[off + 1]) << 8);
}

inline std::uint32_t LongIn(const std::string& b, std::size_t off) {
  return WordIn(b, off) | static_cast<std::uint32_t>(WordIn(b, off + 2)) << 16;
}

// The 190 header bytes: from 0, to 36, subject 72, marker 142, date 144,
// timesRead 164, destNode 166, origNode 168, cost 170, origNet 172,
// destNet 174, dateWritten 176, dateArrived 180, replyTo 184, attribute
// 186, nextReply 188.
inline std::string MsgHeaderBytes(const MsgHeaderFields& h) {
  std::string b(190, '\0');
  PutBytes(b, 0, h.from);
  PutBytes(b, 36, h.to);
  PutBytes(b, 72, h.subject);
  PutWord(b, 142, h.marker);
  PutBytes(b, 144, h.date);
  PutWord(b, 164, h.timesRead);
  PutWord(b, 166, h.destNode);
  PutWord(b, 168, h.origNode);
  PutWord(b, 170, h.cost);
  PutWord(b, 172, h.origNet);
  PutWord(b, 174, h.destNet);
  PutLong(b, 176, h.dateWritten);
  PutLong(b, 180, h.dateArrived);
  PutWord(b, 184, h.replyTo);
  PutWord(b, 186, h.attribute);
  PutWord(b, 188, h.nextReply);
  return b;
}

// A DOS packed date (high word) and time (low word), computed here by hand.
inline std::uint32_t DosStamp(unsigned year, unsigned month, unsigned day, unsigned hour,
                              unsigned minute, unsigned second) {
  const std::uint32_t date = (year - 1980) << 9 | month << 5 | day;
  const std::uint32_t time = hour << 11 | minute << 5 | second / 2;
  return date << 16 | time;
}

// MSGINFO.VMR: loaded 0, nextNumber 1, its time 3, dirty 7, scanMark 8,
// its time 10, dirty 14, netNumber 15, its time 17, dirty 21.
struct DirInfoFields {
  unsigned loaded = 1;
  unsigned nextNumber = 0;
  std::uint32_t nextTime = 0;
  unsigned scanMark = 0;
  std::uint32_t scanTime = 0;
  unsigned netNumber = 0;
  std::uint32_t netTime = 0;
  unsigned dirtyBytes = 0;  // put into all three flag bytes
};

inline std::string DirInfoBytes(const DirInfoFields& s) {
  std::string b(22, '\0');
  b[0] = static_cast<char>(s.loaded);
  PutWord(b, 1, s.nextNumber);
  PutLong(b, 3, s.nextTime);
  b[7] = static_cast<char>(s.dirtyBytes);
  PutWord(b, 8, s.scanMark);
  PutLong(b, 10, s.scanTime);
  b[14] = static_cast<char>(s.dirtyBytes);
  PutWord(b, 15, s.netNumber);
  PutLong(b, 17, s.netTime);
  b[21] = static_cast<char>(s.dirtyBytes);
  return b;
}

}  // namespace vmr::testing
