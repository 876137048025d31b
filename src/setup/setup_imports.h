// The three imports of the " Import " menu, apart from the screen: each
// takes the foreign file's bytes and the area file as it is in memory,
// and answers the new records together with the lines the window (and
// IMPORT.LOG) shows. The caller writes the files whole afterwards, so an
// import either happens completely or not at all.
//
// The foreign layouts, read byte by byte:
//
// FrontDoor's FOLDER.FD, records of 122 bytes, no header:
//     0  65  path of a folder kept as *.MSG files, zero-padded
//    65  41  title, ended by a zero byte
//   107   4  folder flags; 10000000h = a board of the Hudson base
//   120   1  the board number of a Hudson folder (low byte of a word)
//
// Remote Access's MESSAGES.RA, records of 128 bytes, no header; record
// k describes Remote Access area k + 1:
//     0  41  area name, text[40] (length byte first)
//    41   1  type: 0 local, 1 netmail, 2 echomail
//    48   2  read security
//    54   2  write security
//    66  61  origin line, text[60]
//
// AREAS.BBS: text lines. Comments start with ';' or '-' (and a line that
// starts with a blank is skipped too); the first other line is the
// origin line and is not an area. An area line is
//     <where> <TAG> [address ...]
// where <where> is a board number 1..500, "P" for a pass-through area,
// or "#" and a directory of *.MSG files; the addresses carry zone, net
// and node over from one to the next within the line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/utils.h"
#include "datafiles/area_record.h"
#include "datafiles/node_record.h"
#include "host/host.h"
#include "setup/area_editor.h"

namespace vmr::setup {

inline constexpr std::size_t kFolderRecordSize = 122;
inline constexpr std::size_t kRaAreaRecordSize = 128;
// Directory folders and pass-through areas are numbered from here on.
inline constexpr int kFirstFreeImportArea = 201;
// The AREAS.BBS import knows at most this many systems.
inline constexpr std::size_t kImportNodeTable = 100;

namespace folder_layout {
inline constexpr std::size_t kPath = 0;
inline constexpr std::size_t kPathSize = 65;
inline constexpr std::size_t kTitle = 65;
inline constexpr std::size_t kTitleSize = 41;
inline constexpr std::size_t kFlags = 107;
inline constexpr std::size_t kBoard = 120;
inline constexpr std::uint32_t kHudsonFolder = 0x10000000;
}  // namespace folder_layout

namespace ra_layout {
inline constexpr std::size_t kName = 0;
inline constexpr std::size_t kNameMax = 40;
inline constexpr std::size_t kType = 41;
inline constexpr std::size_t kReadSecurity = 48;
inline constexpr std::size_t kWriteSecurity = 54;
inline constexpr std::size_t kOrigin = 66;
inline constexpr std::size_t kOriginMax = 60;
}  // namespace ra_layout

inline constexpr char kRaPlaceholderName[] = "Imported from RA - Echoname missing";

struct ImportOutcome {
  std::vector<std::string> window;  // lines in order
  // IMPORT.LOG, whole: the window's lines under a heading naming the file,
  // and the count; what was left out is there as in the window.
  std::vector<std::string> log;
  int imported = 0;
};

// FOLDER.FD over `areas` (500 records), `names` and `nodes` (NODE.VMR). A
// Hudson folder goes to its board's number; the other folders to 201,
// 202, ... in file order. A folder that has no number (board 0, or past
// area 500) is left out with a line saying so. A partial record at the
// end is ignored. A slot that held another echo loses every system's link
// to it (a line says how many), so the links of the old echo never carry
// over to the folder that takes its number; the same name again keeps them.
ImportOutcome ImportFolders(const std::vector<std::uint8_t>& folderFd, std::vector<AreaRecordBytes>& areas,
                            AreaNames& names, std::vector<NodeRecordBytes>& nodes);

// MESSAGES.RA: record k becomes area k + 1 unless its name is blank;
// records past the 500th are left out with a line saying so. The links
// to every slot it overwrites are taken away as for FOLDER.FD.
ImportOutcome ImportRaAreas(const std::vector<std::uint8_t>& messagesRa, std::vector<AreaRecordBytes>& areas,
                            AreaNames& names, std::vector<NodeRecordBytes>& nodes);

struct AreasBbsImport {
  std::vector<AreaRecordBytes> areas;  // the new AREAS.VMR, 500 records
  std::vector<NodeRecordBytes> nodes;  // the new NODE.VMR
  AreaNames names;
  std::vector<std::string> window;  // from "   Importing Echos..." to the count
  std::vector<std::string> log;     // IMPORT.LOG, whole
  int imported = 0;
};

// The AREAS.BBS text merged into the files as they are (`oldNodes`,
// `oldAreas`):
// - a system of NODE.VMR named in the file keeps its record as the sysop
//   set it (password, archiver, flags, links) and only gains links; a
//   system not yet known is added as "Unknown";
// - an area the file does not name stays as it is, with its links; an
//   echo named at the number it already has keeps its record; an echo
//   that moves takes its links along; an echo that replaces another one
//   at its number takes every system's link to the old one away;
// - "P" and "#dir" lines take the number above 200 their echo already
//   has, or the next one above 200 that holds no echo.
// IMPORT.LOG says for each line what changed. Lines that cannot be placed
// (a number outside 1..500, no tag, no free number left, a first word of
// no known kind) and new systems beyond the 100th (or past 200 in all)
// are left out, each with a line in the window and in the log.
AreasBbsImport PlanAreasBbsImport(const std::string& text, const NetAddress& main,
                                  const std::vector<NodeRecordBytes>& oldNodes,
                                  const std::vector<AreaRecordBytes>& oldAreas);
// The same over empty files.
AreasBbsImport PlanAreasBbsImport(const std::string& text, const NetAddress& main);

// How putting an AREAS.BBS import in place ended. The old files are kept
// as NODE.OLD and AREAS.OLD in the current directory, made as new files,
// so an existing one stops the import before anything changes; then the
// new NODE.VMR and AREAS.VMR replace the old ones together, as one change
// (datafiles/data_file_pair.h): a failure or a killed program leaves the
// old pair or the new pair, never one new file beside an old one.
enum class AreasBbsReplace {
  kDone,            // both files new; NODE.OLD and AREAS.OLD hold the old ones
  kNodeOldExists,   // "Error renaming NODE.VMR to NODE.OLD.": nothing changed
  kAreasOldExists,  // "Error renaming AREAS.VMR to AREAS.OLD.": nothing changed
  kNotWritten,      // the new files could not be written: nothing changed
  kPending,         // both new files are on disk but could not be renamed
                    // into place; the next start of the setup program or
                    // of the processor completes the change. NODE.OLD and
                    // AREAS.OLD hold the old files.
};

// `dir` is the setup directory, `cwd` the current one (both ending in
// '/'); `oldNodes` and `oldAreas` are the files as they are now. On every
// answer but kDone and kPending no NODE.OLD or AREAS.OLD made here
// is left behind.
AreasBbsReplace ReplaceWithAreasBbsImport(Host& host, const std::string& dir, const std::string& cwd,
                                          const AreasBbsImport& plan,
                                          const std::vector<NodeRecordBytes>& oldNodes,
                                          const std::vector<AreaRecordBytes>& oldAreas);

}  // namespace vmr::setup
