// The link database: reply chains across runs.
//
// Messages of one thread are chained in the message base (the reply words
// of the Hudson headers, the reply fields of *.MSG files). To find the
// message a new one continues, the run keeps a table of LinkRecords: a
// 16-bit LinkKey made from the echo tag and the normalised subject leads
// to the last stored message of that thread. The table lives in memory for
// the whole run and in LINKS.VMR in the message-base directory between
// runs.
//
// LINKS.VMR: the 14-byte header "Velmor link10" 1Ah, then the records in
// table order, 6 bytes each: key, headerPos, msgNum, every one a
// little-endian word. No count is stored; the file size gives it.
//
// The original kept the table as a chain of 40-record blocks and searched
// it record by record. The blocks cannot be seen from outside (the file
// holds the records in order, the table is never trimmed), so here the
// records sit in one sequence and a direct index on the 16-bit key answers
// which record comes first for a key. The file is still read and written
// in steps of 40 records, since the memory test and the writes fall on
// those steps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "core/status.h"
#include "host/host.h"
#include "msgbase/message.h"

namespace vmr {

// The subject as both keys (and the EID line) see it: upper-cased (a-z
// only), then, while it begins with "RE:", those three characters and the
// blanks behind them removed. "Re:  re:Hello" gives "HELLO".
std::string NormalisedSubject(const std::string& subject);

// Where the normalised subject begins in `subject`: behind every leading
// "RE:" (any letter case) and the blanks that follow each.
std::size_t NormalisedSubjectStart(const std::string& subject);

// The text both keys end with: areaTag followed by the normalised subject,
// upper-cased (a-z only).
std::string ThreadText(const PackedMessage& message);

// The CRC-16 update over `text` upper-cased (a-z only), and over
// ThreadText, without building the texts: the keys are computed for every
// message of a toss.
std::uint16_t Crc16UpperCase(std::string_view text, std::uint16_t crc);
std::uint16_t Crc16OfThreadText(const PackedMessage& message, std::uint16_t crc);

// CRC-16 of ThreadText. A netmail outside a netmail area has an empty
// areaTag, so only its subject counts.
std::uint16_t LinkKeyOf(const PackedMessage& message);

namespace link_file {
inline constexpr char kName[] = "LINKS.VMR";
inline constexpr char kHeader[] = "Velmor link10\x1A";
inline constexpr std::size_t kHeaderSize = 14;
inline constexpr std::size_t kRecordSize = 6;
inline constexpr std::size_t kKeyOffset = 0;
inline constexpr std::size_t kHeaderPosOffset = 2;
inline constexpr std::size_t kMsgNumOffset = 4;
// Records per block: the file is read and written in steps of this many.
inline constexpr std::size_t kBlockRecords = 40;
// Free memory (bytes) at or below which a record is not added (a block of
// the original) or the load stops with status 7 (two blocks).
inline constexpr std::uint32_t kAddMemory = 246;
inline constexpr std::uint32_t kLoadMemory = 492;
}  // namespace link_file

// One thread: its key, and the header position (record number in
// MSGHDR.BBS, or the *.MSG number in a directory area) and number of its
// last stored message. msgNum 0 names no message yet.
struct LinkRecord {
  std::uint16_t key = 0;
  std::uint16_t headerPos = 0;
  std::uint16_t msgNum = 0;
  friend bool operator==(const LinkRecord&, const LinkRecord&) = default;
};

// The link table of a run. `host` answers the free memory and opens the
// file; it must outlive the table. Not thread-safe; one per run.
//
// Records are never removed or moved while the table lives (only a load
// empties it), so a LinkRecord* handed out stays valid until the next
// LoadLinks or clear(). Its key must not be changed; headerPos and msgNum
// are changed through Update, which tells the table to write itself back.
class LinkTable {
 public:
  explicit LinkTable(Host& host);
  LinkTable(const LinkTable&) = delete;
  LinkTable& operator=(const LinkTable&) = delete;

  // The first record with the message's LinkKey. When there is none, a
  // record (key, 0, 0) is appended and the table marked changed; nullptr
  // when no more than 246 bytes of memory are free.
  LinkRecord* FindOrCreateLink(const PackedMessage& message);
  LinkRecord* FindOrCreateLinkKey(std::uint16_t key);

  // The first record with `key`, or nullptr, from the index.
  const LinkRecord* find(std::uint16_t key) const;
  // The same by looking at every record from the first on, as the original
  // did: kept as the reference for the tests and the benchmark.
  const LinkRecord* findLinear(std::uint16_t key) const;

  // Gives `record` a new last message and marks the table changed.
  void Update(LinkRecord& record, std::uint16_t headerPos, std::uint16_t msgNum);

  // Empties the table, then reads dir + "LINKS.VMR" (`dir` as configured,
  // with or without its separator). 91 the file cannot be opened (the
  // table stays empty); a file with another header loads nothing and
  // marks the table changed, so the end of the run replaces it; 99 a file
  // shorter than the header, or with a part of a record at its end (the
  // whole records before it are loaded): a file cut while it was written;
  // 7 when no more than 492 bytes of memory are free before a step of 40
  // records (what was read stays); 93 a read fault; 96 the close failed.
  // Otherwise the table is unchanged afterwards.
  //
  // A file that is there but was not read whole (every status but 0, 96
  // and the 91 of a missing file) is never written over by this table:
  // loadFailed() is true and SaveLinks refuses, so the threads it holds
  // stay for the sysop to restore.
  [[nodiscard]] ErrorCode LoadLinks(const std::string& dir);
  // Writes dir + "LINKS.VMR" anew: the header, then the records, 40 at a
  // time, into a file of its own that then replaces the old one in one
  // step (FileReplacement). Whatever fails, the old file stays byte for
  // byte and the table stays changed, so a later save tries again: 92 the
  // new file cannot be made; 94 a write, the commit or the replacement
  // failed; 97 the load failed, nothing is written. After 0 the table is
  // unchanged.
  [[nodiscard]] ErrorCode SaveLinks(const std::string& dir);
  bool loadFailed() const { return loadFailed_; }

  void clear();
  bool changed() const { return changed_; }
  void markUnchanged() { changed_ = false; }
  std::size_t size() const { return records_.size(); }
  // The records in table (file) order.
  const std::deque<LinkRecord>& records() const { return records_; }

 private:
  static constexpr std::uint32_t kNone = 0xFFFFFFFFu;

  LinkRecord& append(const LinkRecord& record);

  Host& host_;
  std::deque<LinkRecord> records_;  // a deque: references survive appends
  // Position in records_ of the first record of each key, kNone for none.
  std::vector<std::uint32_t> firstOf_;
  bool changed_ = false;
  bool loadFailed_ = false;
};

// Reply chaining when a message is stored (useLinkDatabase on), in two
// halves around the store.
//
// Before the store (the caller shows "l" first when showDetails is on):
// sets the message's replyToNum, replyToPos and nextReplyNum to 0, gets
// the thread's record with FindOrCreateLink and, when there is one, copies
// its msgNum and headerPos into replyToNum and replyToPos so that the
// store chains the new message behind that one. Answers the record, or
// nullptr when memory was short (the message is then stored unchained).
LinkRecord* BeginReplyChain(LinkTable& links, PackedMessage& message);

// After a successful store, whether or not the store could write the
// chain (`chainWritten` is false when the earlier message has gone from
// the base, packed away or renumbered by the BBS): the message's
// replyToPos and replyToNum become the new message's own `headerPos` and
// `msgNum`, and the record, when there was one and it names another
// position or number, takes them as the thread's last message (and the
// table is marked changed), so the thread chains again from the new
// message on. For a *.MSG directory area both are the file number.
void EndReplyChain(LinkTable& links, LinkRecord* record, PackedMessage& message,
                   std::uint16_t headerPos, std::uint16_t msgNum, bool chainWritten);

}  // namespace vmr
