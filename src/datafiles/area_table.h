// AreaTable: the processor's view of AREAS.VMR for one run.
//
// At the start of a run the area file is read into a table of 501 slots
// indexed by area number (slot 0 is never used; an empty slot is a free
// number) and, over the same entries, a list in name order. The area
// number joins everything: it is the board of the Hudson base for 1..200,
// the index of the link flags in NODE.VMR, and the record k + 1 of
// AREAS.VMR. Every operation takes an area number; a number outside
// 1..500 is answered as if the area did not exist.
//
// The table is owned by the run and lives for the whole run. It keeps the
// run's own counts per area (imported, exported), the export scan flag,
// the links to the run's node list (indices into the NodeList of
// datafiles/node_list.h, filled by LinkAreas there) and the *.MSG
// bookkeeping of a directory area (owned here, kept by the message store).
//
// The file itself is touched only three times: loading, adding an area
// created during the run, and adding the run's counts to the totals at
// the end. Loading never writes: the default origin an area gets in memory
// stays out of the file, so the setup program still shows the area's own
// (empty) origin.
//
// Failures are the processor's "AREA.VMR: " codes: 61 can't open, 63 read
// fault, 64 write fault, 65 seek fault, 69 wrong file format; and 7 "Not
// enough memory".
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/status.h"
#include "core/utils.h"
#include "datafiles/area_record.h"
#include "host/host.h"

namespace vmr {

// "No such area" for every search that answers an area number.
inline constexpr std::uint16_t kNoArea = 0xFFFF;

// Limits of the texts an entry builds.
inline constexpr std::size_t kAreaOriginTextMax = 80;
inline constexpr std::size_t kAreaDirectoryMax = 67;

// An entry is refused (error 7) when the largest free block of memory is
// this size or smaller: the DOS program's entry with its origin and
// directory texts needed that much, and the run's later steps count on the
// margin.
inline constexpr std::uint32_t kAreaEntryMemory = 246;

// Records read and written in one go, when loading and when saving the
// totals (40000 bytes of buffer).
inline constexpr std::uint32_t kAreaBlockRecords = 100;

// The *.MSG bookkeeping of a directory area. It belongs to the message
// store, which derives its own state from this; the table only keeps it so
// that it lives exactly as long as the area's entry. No state = not yet
// loaded in this run.
class AreaDirectoryState {
 public:
  virtual ~AreaDirectoryState() = default;
};

struct AreaEntry {
  std::string name;  // echoName upper-cased (UpperCaseNational), at most 40
  AreaKind kind = AreaKind::kLocal;
  std::uint16_t recordIndex = 0;  // area number - 1
  std::uint16_t number = 0;       // the area (board) number, 1..500
  std::uint16_t readSecurity = 0;
  std::uint16_t writeSecurity = 0;
  std::uint16_t conference = 0;
  // This system's address in the area (its AKA), with its domain.
  NetAddress originAddress;
  std::string originDomain;
  // "<origin line>  (<zone>:<net>/<node>[.<point>][@<domain>])", at most 80.
  std::string originText;
  // The *.MSG directory, ending with '/'; empty = not a directory area.
  std::string directory;
  // The JAM base's path without extension ('\' read as '/'); empty = not
  // a JAM area. A JAM area has no directory.
  std::string jamBase;
  // The export scans this area; the export list clears it for the
  // directory areas it does not name.
  bool scan = true;
  std::unique_ptr<AreaDirectoryState> directoryState;
  // This run's counts, added to the file's totals at the end of the run.
  std::uint16_t importedThisRun = 0;
  std::uint16_t exportedThisRun = 0;
  // The linked systems: indices into the run's NodeList, in file order
  // within each zone and grouped by zone, so that the systems of one zone
  // can share one rendering of SEEN-BY and PATH.
  std::vector<std::size_t> links;
};

// The origin text of an area: the origin line, two blanks and the address
// in brackets (point only when not 0, "@domain" only when there is one),
// cut to 80 characters. "Home" at 1:2/3.0 without a domain gives
// "Home  (1:2/3)".
std::string AreaOriginText(const std::string& originLine, const NetAddress& address,
                           const std::string& domain);

// The directory of an area stored as *.MSG files: the path cut to 67
// characters, '\' read as '/', ending with '/'. An empty path stays what
// it was to the DOS program, the root directory: "/".
std::string AreaDirectoryText(const std::string& directoryPath);

// The base path of a JAM area: the path cut to 67 characters, '\' read as
// '/', without a separator at its end (the four files add their
// extensions to it).
std::string AreaJamBaseText(const std::string& directoryPath);

class AreaTable {
 public:
  AreaTable() = default;
  AreaTable(const AreaTable&) = delete;
  AreaTable& operator=(const AreaTable&) = delete;

  // Reads AREAS.VMR from `systemDir` (its name in any letter case) into an
  // emptied table; only its first 500 records are read, however long it
  // is. Areas whose origin line is empty get `defaultOrigin` (cut to 60
  // characters) in memory. 69 when the file's size is not a multiple of
  // 400, or when a record cannot be one of this version
  // (AreaRecordPlausible: a previous-version file), and the table stays
  // empty; 61 when it cannot be opened; 63 when a block cannot be read; 7
  // when memory runs out, and then the areas loaded so far stay in the
  // table.
  [[nodiscard]] ErrorCode load(Host& host, const std::string& systemDir, const std::string& defaultOrigin);

  // Makes area `number` (1..500) from `record` and links it into both
  // orders: in name order before the first entry whose name is not
  // smaller, so that of several areas with one name the one added last is
  // found. 7 when the largest free memory block is kAreaEntryMemory bytes
  // or less; nothing is added then. An occupied number is replaced; a
  // number outside 1..500 is a seek fault (65).
  // The record's origin line is taken as it is (see load for the default).
  [[nodiscard]] ErrorCode insert(Host& host, const AreaRecord& record, std::uint16_t number);

  // Writes `record` as area `number` into AREAS.VMR in `systemDir` and
  // adds it to the table, as an area created during the run is installed:
  // 61 when the file cannot be opened, 65 when the record's position lies
  // beyond the end of the file, 64 when the write fails; the table is
  // changed only after the file was. An empty origin line gets the default
  // origin of the last load in memory, as a loaded area would.
  [[nodiscard]] ErrorCode addArea(Host& host, const std::string& systemDir, std::uint16_t number,
                    const AreaRecord& record);

  // Adds every area's imported and exported counts of this run to its
  // totalImport and totalExport in AREAS.VMR, each wrapping at 65536.
  // The first 500 records are read in blocks of 100 and only a block in
  // which a count was not 0 is written back, with every other byte as it
  // was read. 61, 63 or 64; a failure stops at that block.
  [[nodiscard]] ErrorCode saveTotals(Host& host, const std::string& systemDir) const;

  // Empties the table and the name order.
  void clear();

  // ---- lookups ----
  // The entry of `number`, or nullptr.
  AreaEntry* entry(std::uint16_t number);
  const AreaEntry* entry(std::uint16_t number) const;
  // The number of the area whose name equals `name` upper-cased (its first
  // 40 characters), or kNoArea.
  std::uint16_t findByName(const std::string& name) const;
  // The area's name, empty for a free number.
  std::string nameOf(std::uint16_t number) const;
  bool isEchomail(std::uint16_t number) const;
  bool isNetmail(std::uint16_t number) const;
  bool isNewmail(std::uint16_t number) const;
  bool isDirectoryArea(std::uint16_t number) const;
  bool isJamArea(std::uint16_t number) const;
  // The lowest-numbered Netmail area whose own zone, net, node and point
  // all equal `address`, or kNoArea. Incoming netmail is filed by this.
  std::uint16_t netmailAreaFor(const NetAddress& address) const;
  // The smallest free number from `start` up to 500, or kNoArea. A start
  // of 0 counts as 1: number 0 is never an area.
  std::uint16_t firstFreeNumber(std::uint16_t start) const;

  // The entries in name order (ascending bytes of the upper-case names).
  const std::vector<AreaEntry*>& inNameOrder() const { return byName_; }
  std::size_t size() const { return byName_.size(); }

 private:
  std::array<std::unique_ptr<AreaEntry>, kAreaCount + 1> slots_;
  std::vector<AreaEntry*> byName_;
  std::string defaultOrigin_;
};

// The path of AREAS.VMR in a system directory (empty = current directory).
std::string AreaFilePath(const std::string& systemDir);

}  // namespace vmr
