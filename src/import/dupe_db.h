// The dupe database: echomail seen before.
//
// Echomail reaches a system along several routes, so the same message can
// arrive more than once. The toss catches a copy in two ways: its PATH
// already names our own address (PathHasOwn), or its 32-bit DupeKey is in
// the dupe table of the last ten thousand or so messages (IsDupe). The
// toss enters every new echomail (AddDupe), the export every local message
// it sends out (AddDupeIfNew), so that it is known when it comes back.
//
// The table is a chain of blocks of up to 80 keys, oldest first, with a
// run-wide count `dupeCount`. When an add brings the count up to
// `dupeCapacity`, the oldest block goes: the table forgets 80 keys at a
// time and holds between dupeCapacity - 80 and dupeCapacity keys once it
// is full. It lives in memory for the run and in DUPES.VMR in the
// message-base directory between runs:
//
//   offset 0   14 bytes   "Velmor dupe10" 1Ah
//   offset 14  4 x n      the keys, oldest first, each a little-endian
//                         32-bit number (low word the CRC, high word the
//                         packed date); n follows from the file size
//
// Which keys the table holds after any sequence of adds, loads and
// evictions, and the order the blocks are written in, are those of the
// original chain; lookups are answered from a hash index of the keys kept
// beside the blocks instead of by comparing every key (a toss of 100,000
// messages would otherwise make 10^9 comparisons).
//
// DupeLinkDatabase bundles the dupe and the link table (link_db.h) as the
// run owns them: loaded at start, saved at the end and by the fault
// handler when changed.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <ostream>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/status.h"
#include "host/host.h"
#include "import/link_db.h"
#include "msgbase/message.h"

namespace vmr {

// The 32-bit dupe key of a message.
//   High word: the packed date of `dateTime`, ((year - 80) << 13) +
//   (month << 9) + (day << 4) + (hour mod 16) in 16 bits with wrap-around,
//   the year as written (normally two digits), so 91 and 99 share the top
//   three bits.
//   Low word: CRC-16 over the low bytes of year, month, day, hour, minute
//   and second, then fromName, toName and ThreadText (areaTag and the
//   normalised subject), all upper-cased a-z only, finished by two zero
//   bytes.
std::uint32_t DupeKeyOf(const PackedMessage& message);

// Whether a PATH text names net/node with point 0. The walk reads one
// address at a time while the current character is a digit
// ("zone:net/node.point", any part but the node may be missing; a lone
// node keeps the net of the address before it; blanks behind an address
// are skipped) and stops at the first character that is no digit. So
// "100/1 2 200/5" names 100/2 but not 100/5.
bool PathHasOwn(const std::string& path, std::uint16_t net, std::uint16_t node);

namespace dupe_file {
inline constexpr char kName[] = "DUPES.VMR";
inline constexpr char kHeader[] = "Velmor dupe10\x1A";
inline constexpr std::size_t kHeaderSize = 14;
inline constexpr std::size_t kKeySize = 4;
inline constexpr std::size_t kBlockKeys = 80;
// The tens of the dupe file's status codes: 101 open, 102 create, 103
// read, 104 write, 106 close.
inline constexpr ErrorCode kStatusGroup = 10;
// Free memory (bytes) at or below which a key is not stored (a block of
// the original) or the load stops with status 7 (two blocks).
inline constexpr std::uint32_t kAddMemory = 326;
inline constexpr std::uint32_t kLoadMemory = 652;
}  // namespace dupe_file

// The dupe table of a run. `host` answers the free memory and opens the
// file; it must outlive the table. Not thread-safe; one per run.
class DupeTable {
 public:
  // `capacity` is dupeCapacity. Below 82 it is still honoured, but the
  // only block is never released, so such a table holds up to 160 keys.
  DupeTable(Host& host, std::uint16_t capacity);
  DupeTable(const DupeTable&) = delete;
  DupeTable& operator=(const DupeTable&) = delete;

  // Whether the message's DupeKey is in the table.
  bool IsDupe(const PackedMessage& message) const;
  // Stores the message's key without looking first (the toss, after IsDupe
  // said no). Silently not stored when no more than 326 bytes of memory
  // are free.
  void AddDupe(const PackedMessage& message);
  // Stores the key unless it is in the table already (the export), and
  // answers whether it was (IsDupe's answer). The toss's "IsDupe, and
  // AddDupe when not found" in one step, with the key computed once.
  bool AddDupeIfNew(const PackedMessage& message);

  // The same by key.
  bool IsDupeKey(std::uint32_t key) const;
  void AddDupeKey(std::uint32_t key);
  bool AddDupeKeyIfNew(std::uint32_t key);
  // IsDupeKey by comparing every key of every block, first block first, as
  // the original did: kept as the reference for the tests and the
  // benchmark.
  bool findLinear(std::uint32_t key) const;

  // Empties the table, then reads dir + "DUPES.VMR" (`dir` as configured,
  // with or without its separator) in blocks of up to 80 keys, releasing
  // the oldest block before each new one while dupeCount has reached the
  // capacity, so a long file leaves its newest keys. 101 the file cannot be
  // opened (the table stays empty); a file with another header loads
  // nothing and marks the table changed, so the end of the run replaces
  // it; 109 a file shorter than the header, or with a part of a key at its
  // end (the whole keys before it are loaded): a file cut while it was
  // written; 7 when no more than 652 bytes of memory are free before a
  // block (what was read stays); 103 a read fault; 106 the close failed.
  // Otherwise the table is unchanged afterwards.
  //
  // A file that is there but was not read whole (every status but 0, 106
  // and the 101 of a missing file) is never written over by this table:
  // loadFailed() is true and SaveDupes refuses, so what the file holds
  // stays for the sysop to restore.
  [[nodiscard]] ErrorCode LoadDupes(const std::string& dir);
  // Writes dir + "DUPES.VMR" anew: the header, then each block's keys in
  // chain order, one write per block, into a file of its own that then
  // replaces the old one in one step (FileReplacement). Whatever fails,
  // the old file stays byte for byte and the table stays changed, so a
  // later save tries again: 102 the new file cannot be made; 104 a write,
  // the commit or the replacement failed; 107 the load failed, nothing is
  // written. After 0 the table is unchanged.
  [[nodiscard]] ErrorCode SaveDupes(const std::string& dir);
  bool loadFailed() const { return loadFailed_; }

  void clear();
  // dupeCount: the keys in the chain.
  std::size_t count() const { return count_; }
  std::uint16_t capacity() const { return capacity_; }
  bool changed() const { return changed_; }
  void markUnchanged() { changed_ = false; }
  // The keys oldest first, and the count of each block in chain order: the
  // table as the file and the original's memory would show it.
  std::vector<std::uint32_t> keys() const;
  std::vector<std::uint16_t> blockCounts() const;

 private:
  struct Block {
    std::uint16_t count = 0;
    std::array<std::uint32_t, dupe_file::kBlockKeys> keys{};
  };

  // Releases the oldest block when dupeCount has reached the capacity and
  // the chain has a newer block to keep.
  void trimWhenFull();
  void dropOldest();
  void index(std::uint32_t key);

  Host& host_;
  std::uint16_t capacity_;
  std::deque<Block> blocks_;
  std::size_t count_ = 0;
  // How often each key stands in the chain: AddDupe does not look first and
  // a file may hold a key twice, so a key stays known until its last copy
  // is released.
  std::unordered_map<std::uint32_t, std::uint32_t> present_;
  bool changed_ = false;
  bool loadFailed_ = false;
};

// The dupe and link databases of one run, both kept in the message-base
// directory. The run owns one and hands the tables to the toss, the
// netmail import and the export. Both tables start empty and unchanged.
class DupeLinkDatabase {
 public:
  DupeLinkDatabase(Host& host, std::uint16_t dupeCapacity);

  struct Statuses {
    ErrorCode dupes = status::kOk;
    ErrorCode links = status::kOk;
  };

  // At start-up, before the first message, and after a newly created base
  // has had its DUPES.VMR and LINKS.VMR deleted (DeleteDupeLinkFiles):
  // LoadDupes and LoadLinks. A missing file (101, 91) is the normal case
  // of a new system; the run goes on with whatever was loaded.
  Statuses Load(const std::string& messageBaseDir);

  // At the end of the run, and once from the fault handler: each table
  // that changed is written. Shows "Save dupe infos ... " and ends the line
  // after writing DUPES.VMR; shows "Save link info ... " on a line of its
  // own before writing LINKS.VMR and an empty line after it. A table whose
  // load failed is not written and shows nothing (its status is 107 or
  // 97). The statuses are for the caller to ignore or log; a table written
  // is unchanged afterwards, so a second call writes nothing, while a
  // table whose save failed stays changed and is tried again.
  Statuses SaveChanged(const std::string& messageBaseDir, std::ostream& screen);

  // Lines for the log: each table whose file is there but was not loaded
  // whole (and which the run will therefore not write), from the statuses
  // of Load; and each table that was to be saved and could not be (its
  // file stays as it was), from the statuses of SaveChanged. A save refused
  // after a failed load has had its line already.
  std::vector<std::string> LoadProblems(const Statuses& loaded) const;
  static std::vector<std::string> SaveProblems(const Statuses& saved);

  bool changed() const { return dupes.changed() || links.changed(); }

  DupeTable dupes;
  LinkTable links;
};

// Deletes DUPES.VMR and LINKS.VMR in the message-base directory (a new
// base starts with empty tables); errors are ignored.
void DeleteDupeLinkFiles(Host& host, const std::string& messageBaseDir);

}  // namespace vmr
