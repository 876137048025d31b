// MsgDirInfo: the bookkeeping of one *.MSG directory, kept in the file
// MSGINFO.VMR in that directory and, while the run uses the directory, in
// memory.
//
//   offset size  field
//        0    1  loaded           in memory: the record was loaded; written 1
//        1    2  nextNumber       the number a store tries first
//        3    4  nextNumberTime   DOS file time of nextNumber.MSG
//        7    1  nextNumberDirty  in memory: nextNumber changed; written 0
//        8    2  scanMark         highest number the last scan dealt with
//       10    4  scanMarkTime     DOS file time of scanMark.MSG
//       14    1  scanMarkDirty    written 0
//       15    2  netNumber        the netmail counter
//       17    4  netNumberTime    DOS file time of netNumber.MSG
//       21    1  netNumberDirty   written 0
//
// A number 0 means "not known": the next store searches the directory, the
// next scan looks at every file. A saved number is trusted only while its
// file still has the time stamp stored beside it, because the mailer and
// the BBS create and delete message files between runs.
//
// In memory nextNumber and netNumber name the number to try next; the file
// holds the last number used, whose file exists and so has a time stamp
// to check. (The DOS program kept nextNumber as the number to try next in
// the file as well, whose file normally does not exist yet, so the check
// threw it away and every run searched the directory. Either program reads
// the other's record safely: a store still skips a number whose file
// exists.)
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace vmr {

namespace dir_info_layout {
inline constexpr std::size_t kSize = 22;
inline constexpr std::size_t kLoaded = 0;
inline constexpr std::size_t kNextNumber = 1;
inline constexpr std::size_t kNextNumberTime = 3;
inline constexpr std::size_t kNextNumberDirty = 7;
inline constexpr std::size_t kScanMark = 8;
inline constexpr std::size_t kScanMarkTime = 10;
inline constexpr std::size_t kScanMarkDirty = 14;
inline constexpr std::size_t kNetNumber = 15;
inline constexpr std::size_t kNetNumberTime = 17;
inline constexpr std::size_t kNetNumberDirty = 21;
}  // namespace dir_info_layout

inline constexpr char kDirInfoFileName[] = "MSGINFO.VMR";

using DirInfoBytes = std::array<std::uint8_t, dir_info_layout::kSize>;

struct MsgDirInfo {
  bool loaded = false;
  std::uint16_t nextNumber = 0;
  std::uint32_t nextNumberTime = 0;
  bool nextNumberDirty = false;
  std::uint16_t scanMark = 0;
  std::uint32_t scanMarkTime = 0;
  bool scanMarkDirty = false;
  std::uint16_t netNumber = 0;
  std::uint32_t netNumberTime = 0;
  bool netNumberDirty = false;

  bool anyDirty() const { return nextNumberDirty || scanMarkDirty || netNumberDirty; }

  // The record of a scan that starts afresh instead of loading the file:
  // loaded, every number 0, the scan mark changed (so that saving records
  // where the scan got to).
  static MsgDirInfo FreshScan();

  friend bool operator==(const MsgDirInfo&, const MsgDirInfo&) = default;
};

// The 22 bytes exactly as they are in memory: fields at their offsets,
// each flag as 0 or 1. The file form (loaded 1, dirty flags 0) is made by
// whoever saves.
DirInfoBytes EncodeDirInfo(const MsgDirInfo& info);
MsgDirInfo DecodeDirInfo(const DirInfoBytes& bytes);

}  // namespace vmr
