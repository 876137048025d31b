// FolderRecord: one folder of FrontDoor 2.02's folder file FOLDER.FD.
//
// FOLDER.FD is a plain sequence of 122-byte records, no header. VMRTOFD
// writes it from the area file so that the mailer's message editor shows
// the same areas; the setup program's FrontDoor import reads the same
// layout back. Only the fields below are written; every other byte is 0.
//
//   offset size  field
//        0   65  path    *.MSG directory of a directory folder, at most
//                        60 characters, zero-padded; all zero otherwise
//       65   41  title   the echo name, at most 40 characters, zero-padded
//      106    1  0
//      107    4  flags   folder flags, little-endian (below)
//      111    9  0
//      120    2  board   the area number (the Hudson board for bit 28)
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "datafiles/area_record.h"

namespace vmr {

inline constexpr std::size_t kFolderRecordSize = 122;

using FolderRecordBytes = std::array<std::uint8_t, kFolderRecordSize>;

namespace folder_layout {
inline constexpr std::size_t kPath = 0;
inline constexpr std::size_t kPathSize = 65;
inline constexpr std::size_t kPathMax = 60;
inline constexpr std::size_t kTitle = 65;
inline constexpr std::size_t kTitleSize = 41;
inline constexpr std::size_t kTitleMax = 40;
inline constexpr std::size_t kFlags = 107;
inline constexpr std::size_t kBoard = 120;
}  // namespace folder_layout

// The folder flags VMRTOFD sets. A folder without kHudsonBoard is a
// directory of *.MSG files.
namespace folder_flags {
inline constexpr std::uint32_t kEchomailBits = 0x80000000u | 0x2u | 0x4u;
inline constexpr std::uint32_t kNetmailBits = 0x4u;
inline constexpr std::uint32_t kLocalBits = 0x40000000u;
inline constexpr std::uint32_t kHudsonBoard = 0x10000000u;
}  // namespace folder_flags

struct FolderRecord {
  std::string path;   // at most 60 characters are stored
  std::string title;  // at most 40 characters are stored
  std::uint32_t flags = 0;
  std::uint16_t board = 0;

  FolderRecordBytes encode() const;
};

// The folder VMRTOFD makes of area number `area`: the echo name as title;
// a directory area gets its path, any other area the Hudson-board flag;
// then the bits of its mail type (none for Newmail or a type byte outside
// 0..3).
FolderRecord FolderForArea(const AreaRecord& record, std::uint16_t area);

// Only an area whose echo name has a character other than a blank becomes
// a folder.
bool AreaHasFolder(const AreaRecord& record);

}  // namespace vmr
