// The dupe database: echomail seen before.
//
// Echomail reaches a system along several routes, so the same message can
// arrive more than once. The toss catches a copy in two ways: its PATH
// already names our own address (PathHasOwn), or its 64-bit DupeKey is in
// the dupe table of the last `dupeCapacity` messages (IsDupeKey). The toss
// enters every new echomail, the export every local message it sends out
// (AddDupeIfNew), so that it is known when it comes back.
//
// The key (DupeKeyOf) names the message, not its route: with a MSGID it is
// a hash of the area tag and the MSGID; without, a hash of the area tag,
// the names, the subject, the date to the second and the text without the
// lines that change from hop to hop (SEEN-BY, PATH, Via, TID, Recd). A copy
// that came another way has the same key; two messages of one bot, one
// hour and one subject have different MSGIDs or texts and so different
// keys. 64 bits leave a chance of about 1 in 10^8 for any false duplicate
// among 10^6 messages against a table of 10^5.
//
// The table is a chain of blocks of up to 80 keys, oldest first, with a
// run-wide count `dupeCount`. When an add brings the count up to
// `dupeCapacity`, the oldest block goes: the table forgets 80 keys at a
// time and holds between dupeCapacity - 80 and dupeCapacity keys once it
// is full. It lives in memory for the run and in DUPES.VMR in the
// message-base directory between runs:
//
//   offset 0   14 bytes   "Velmor dupe20" 1Ah
//   offset 14  8 x n      the keys, oldest first, each a little-endian
//                         64-bit number; n follows from the file size
//
// A key whose high 32 bits are 0 is a key of the earlier layout (below);
// DupeKeyOf never makes one.
//
// The earlier layout, "Velmor dupe10" 1Ah and 4 bytes a key (the packed
// date to the hour and a CRC-16 over the date, names, area and subject;
// LegacyDupeKeyOf), is read too: its keys join the chain as legacy keys,
// and while the chain holds any, a message whose legacy key is among them
// is a duplicate as well, so a copy of a message tossed before the change
// is still caught. They age out as any key does; the file is written in
// the new layout at the first save (or the toss journal's first append).
//
// Which keys the table holds after any sequence of adds, loads and
// evictions, and the order the blocks are written in, are those of the
// original chain; lookups are answered from a hash index of the keys kept
// beside the blocks instead of by comparing every key.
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

using DupeKey = std::uint64_t;

// The 64-bit dupe key of a message whose text (as the packet reader left
// it, or as the export sends it) is `text`/`length`.
//   With a MSGID: FNV-1a over "M", the upper-cased area tag, a 0 byte and
//   the MSGID without its surrounding blanks.
//   Without: FNV-1a over "T", the upper-cased area tag, fromName, toName
//   and the normalised subject (each upper-cased and ended by a 0 byte),
//   the low bytes of year, month, day, hour, minute and second, then each
//   line of the text that stays the same on every route: the lines are
//   cut at CR, a leading LF and trailing blanks go, empty lines, an AREA
//   line, SEEN-BY and the kludges PATH, Via, TID and Recd are left out,
//   and each line is ended by a 0 byte.
//   The sum is mixed (the finaliser of splitmix64); a result whose high
//   32 bits are 0 gets the top bit set, which keeps it apart from the
//   legacy keys.
DupeKey DupeKeyOf(const PackedMessage& message, const std::uint8_t* text, std::size_t length);
DupeKey DupeKeyOf(const PackedMessage& message, const MessageText& text);

// The 32-bit key of the earlier layout, kept to match the keys of an old
// DUPES.VMR.
//   High word: the packed date of `dateTime`, ((year - 80) << 13) +
//   (month << 9) + (day << 4) + (hour mod 16) in 16 bits with wrap-around,
//   the year as written (normally two digits), so 91 and 99 share the top
//   three bits.
//   Low word: CRC-16 over the low bytes of year, month, day, hour, minute
//   and second, then fromName, toName and ThreadText (areaTag and the
//   normalised subject), all upper-cased a-z only, finished by two zero
//   bytes.
std::uint32_t LegacyDupeKeyOf(const PackedMessage& message);
// A legacy key as it stands in the chain.
constexpr DupeKey LegacyEntry(std::uint32_t legacyKey) { return legacyKey; }
constexpr bool IsLegacyEntry(DupeKey key) { return (key >> 32) == 0; }

// Whether a PATH text names net/node with point 0. The walk reads one
// address at a time while the current character is a digit
// ("zone:net/node.point", any part but the node may be missing; a lone
// node keeps the net of the address before it; blanks behind an address
// are skipped) and stops at the first character that is no digit. So
// "100/1 2 200/5" names 100/2 but not 100/5.
bool PathHasOwn(const std::string& path, std::uint16_t net, std::uint16_t node);

namespace dupe_file {
inline constexpr char kName[] = "DUPES.VMR";
inline constexpr char kHeader[] = "Velmor dupe20\x1A";
inline constexpr std::size_t kHeaderSize = 14;
inline constexpr std::size_t kKeySize = 8;
// The earlier layout: 4 bytes a key.
inline constexpr char kLegacyHeader[] = "Velmor dupe10\x1A";
inline constexpr std::size_t kLegacyKeySize = 4;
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
  DupeTable(Host& host, std::uint32_t capacity);
  DupeTable(const DupeTable&) = delete;
  DupeTable& operator=(const DupeTable&) = delete;

  // Whether the message (with its text) was seen: its DupeKey is in the
  // table, or the table still holds legacy keys and its legacy key is one.
  bool IsDupe(const PackedMessage& message, const MessageText& text) const;
  // Stores the key unless the message was seen (the export), and answers
  // whether it was (IsDupe's answer).
  bool AddDupeIfNew(const PackedMessage& message, const MessageText& text);

  // By key. IsDupeKey looks for the key alone.
  bool IsDupeKey(DupeKey key) const;
  // Whether a legacy key of a message is among the legacy keys held.
  bool IsLegacyDupe(std::uint32_t legacyKey) const;
  // Stores a key without looking first (the toss, after IsDupeKey said
  // no). Silently not stored when no more than 326 bytes of memory are
  // free.
  void AddDupeKey(DupeKey key);
  bool AddDupeKeyIfNew(DupeKey key);
  // IsDupeKey by comparing every key of every block, first block first, as
  // the original did: kept as the reference for the tests and the
  // benchmark.
  bool findLinear(DupeKey key) const;
  // How many legacy keys the chain holds.
  std::size_t legacyCount() const { return legacyCount_; }

  // Empties the table, then reads dir + "DUPES.VMR" (`dir` as configured,
  // in either layout; one of the earlier layout marks the table changed,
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
  std::uint32_t capacity() const { return capacity_; }
  bool changed() const { return changed_; }
  void markUnchanged() { changed_ = false; }
  // The keys oldest first, and the count of each block in chain order: the
  // table as the file and the original's memory would show it.
  std::vector<DupeKey> keys() const;
  std::vector<std::uint16_t> blockCounts() const;

 private:
  struct Block {
    std::uint16_t count = 0;
    std::array<DupeKey, dupe_file::kBlockKeys> keys{};
  };

  // Releases the oldest block when dupeCount has reached the capacity and
  // the chain has a newer block to keep.
  void trimWhenFull();
  void dropOldest();
  void index(DupeKey key);

  Host& host_;
  std::uint32_t capacity_;
  std::deque<Block> blocks_;
  std::size_t count_ = 0;
  // How often each key stands in the chain: AddDupe does not look first and
  // a file may hold a key twice, so a key stays known until its last copy
  // is released.
  std::unordered_map<DupeKey, std::uint32_t> present_;
  std::size_t legacyCount_ = 0;
  bool changed_ = false;
  bool loadFailed_ = false;
};

// The dupe and link databases of one run, both kept in the message-base
// directory. The run owns one and hands the tables to the toss, the
// netmail import and the export. Both tables start empty and unchanged.
class DupeLinkDatabase {
 public:
  DupeLinkDatabase(Host& host, std::uint32_t dupeCapacity);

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
