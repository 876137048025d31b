#include "processor/toss_journal.h"

#include <algorithm>
#include <array>
#include <vector>

#include "core/coding.h"
#include "core/utils.h"
#include "msgbase/hudson_format.h"
#include "msgbase/jam_base.h"
#include "msgbase/jam_message.h"

namespace vmr {

namespace {

// TOSSING.VMR, rewritten in place for every message or batch:
//   0  4  "VTJ3"
//   4  2  number of entries, then each entry:
//      0  8  dupe key (64 bits)
//      8  2  board, 0 = none
//      10 2  highest number before the batch (message number or *.MSG number)
//      12 2  StoredMessageCheck
//      14 1  length of the directory text, then the text (at most 80)
// The records earlier versions wrote are still read; their 32-bit keys
// are keys of the earlier dupe layout (LegacyEntry), which the table
// matches while it holds such keys:
//   "VTJ2": as "VTJ3" with a 4-byte key (entries of 11 bytes and the text)
//   0  4  "VTJ1", one message
//   4  4  dupe key
//   8  2  board, 0 = none
//   10 2  highest number before the store
//   12 2  StoredMessageCheck
//   14 1  length of the directory text, then the text (at most 80)
constexpr std::array<std::uint8_t, 4> kMagic{'V', 'T', 'J', '1'};
constexpr std::array<std::uint8_t, 4> kLegacyBatchMagic{'V', 'T', 'J', '2'};
constexpr std::array<std::uint8_t, 4> kBatchMagic{'V', 'T', 'J', '3'};
constexpr std::size_t kFixedSize = 15;
constexpr std::size_t kBatchHeaderSize = 6;
constexpr std::size_t kLegacyEntryFixedSize = 11;
constexpr std::size_t kEntryFixedSize = 15;
constexpr std::size_t kDirMax = 80;
// How far back from the end of a store the half-done message is looked
// for: only the run that died wrote there, and it wrote at most one
// message after the record.
constexpr int kLookBack = 64;

std::string Cut(const std::string& s, std::size_t n) { return s.substr(0, std::min(s.size(), n)); }

}  // namespace

std::uint16_t StoredMessageCheck(const PackedMessage& message) {
  std::uint16_t crc = 0;
  for (const std::string& s : {Cut(message.fromName, 35), Cut(message.toName, 35),
                               Cut(message.subject, 72)}) {
    for (char c : s) crc = Crc16Update(static_cast<std::uint8_t>(c), crc);
    crc = Crc16Update(0, crc);
  }
  return crc;
}

TossJournal::TossJournal(Host& host, const ProcessorConfig& config, HudsonBase& base,
                         MsgDirStore& store, DupeTable& dupes)
    : host_(host), config_(config), base_(base), store_(store), dupes_(dupes) {}

TossJournal::~TossJournal() { Close(); }

void TossJournal::Close() {
  if (journal_) IgnoreStatus(journal_->close());
  if (dupeFile_) IgnoreStatus(dupeFile_->close());
  journal_.reset();
  dupeFile_.reset();
}

void TossJournal::Finish() {
  const bool made = journal_ != nullptr;
  Close();
  if (made) IgnoreStatus(host_.removeFile(NormaliseDir(config_.messageBaseDir) + kTossJournalName));
}

bool TossJournal::openDupeFile() {
  const std::string path = NormaliseDir(config_.messageBaseDir) + dupe_file::kName;
  // Appending needs a file that starts with the dupe header; anything else
  // is replaced by the table as loaded.
  std::array<std::uint8_t, dupe_file::kHeaderSize> head{};
  bool valid = false;
  {
    std::unique_ptr<HostFile> file;
    if (host_.openFile(path, OpenMode::Read, file) == dos::kOk) {
      std::size_t got = 0;
      valid = file->read(head, got) == dos::kOk && got == head.size() &&
              std::equal(head.begin(), head.end(),
                         reinterpret_cast<const std::uint8_t*>(dupe_file::kHeader));
      IgnoreStatus(file->close());
    }
  }
  if (!valid && dupes_.SaveDupes(config_.messageBaseDir) != status::kOk) return false;
  return host_.openFile(path, OpenMode::Append, dupeFile_) == dos::kOk;
}

namespace {

// Whether the JAM base at `path` holds, after the number whose low 16 bits
// are `before`, a message with `check`: only the run that died stored
// there after the record, one message, but a BBS may have appended behind
// it, so the last kLookBack numbers are looked at.
bool StoredInJam(Host& host, const std::string& path, std::uint16_t before, std::uint16_t check) {
  JamBase jam(host);
  if (jam.open(path) != status::kOk) return false;
  std::uint32_t first = 0;
  std::uint32_t count = 0;
  bool found = false;
  if (jam.numbers(first, count) == status::kOk && count > 0) {
    const std::uint32_t highest = first + count - 1;
    // The recorded number: the highest one at or below `highest` with
    // those low bits.
    const std::uint32_t recorded = highest - ((highest - before) & 0xFFFFu);
    for (std::uint32_t n = highest; n > recorded && highest - n < kLookBack && n >= first; --n) {
      JamMessageHeader header;
      std::string text;
      bool present = false;
      if (jam.read(n, header, text, present) != status::kOk || !present) continue;
      PackedMessage stored;
      stored.fromName = header.first(jam::subfield::kSenderName);
      stored.toName = header.first(jam::subfield::kReceiverName);
      stored.subject = header.first(jam::subfield::kSubject);
      if (StoredMessageCheck(stored) == check) {
        found = true;
        break;
      }
    }
  }
  IgnoreStatus(jam.close());
  return found;
}

}  // namespace

bool TossJournal::storedAfter(std::uint16_t board, const std::string& dir, std::uint16_t before,
                              std::uint16_t check) {
  if (board == kJournalJamBoard) return StoredInJam(host_, dir, before, check);
  if (board >= 1 && board <= 200) {
    std::unique_ptr<HostFile> hdr;
    std::uint64_t size = 0;
    if (host_.openFile(NormaliseDir(config_.messageBaseDir) + "MSGHDR.BBS", OpenMode::Read,
                       hdr) != dos::kOk ||
        hdr->size(size) != dos::kOk) {
      return false;
    }
    IgnoreStatus(hdr->close());
    const std::uint64_t count = size / hudson::kHeaderSize;
    for (std::uint64_t i = 0; i < count && i < kLookBack; ++i) {
      const auto pos = static_cast<std::uint16_t>(count - 1 - i);
      PackedMessage found;
      HudsonHeader stored;
      if (base_.readHeader(pos, found, stored) != status::kOk) return false;
      if (stored.msgNum <= static_cast<std::int16_t>(before)) break;
      if (stored.board == board && StoredMessageCheck(found) == check) return true;
    }
    return false;
  }
  if (dir.empty()) return false;
  for (const FileInfo& f : host_.findFiles(dir, "*.MSG")) {
    const std::uint16_t n = MsgNumberOfName(f.name);
    if (n == 0 || n <= before) continue;
    PackedMessage found;
    if (store_.readMsgHeader(dir, n, found) == status::kOk &&
        StoredMessageCheck(found) == check) {
      return true;
    }
  }
  return false;
}

bool TossJournal::Start(LogWriter& log) {
  const std::string path = NormaliseDir(config_.messageBaseDir) + kTossJournalName;
  std::vector<std::uint8_t> record;
  {
    std::unique_ptr<HostFile> file;
    std::uint64_t size = 0;
    if (host_.openFile(path, OpenMode::Read, file) == dos::kOk) {
      if (file->size(size) == dos::kOk && size <= (1u << 20)) {
        record.resize(static_cast<std::size_t>(size));
        std::size_t got = 0;
        if (file->read(record, got) != dos::kOk) got = 0;
        record.resize(got);
      }
      IgnoreStatus(file->close());
    }
  }
  std::vector<Entry> entries;
  if (record.size() >= kFixedSize && std::equal(kMagic.begin(), kMagic.end(), record.begin())) {
    Entry e;
    e.key = LegacyEntry(GetU32(record, 4));
    e.board = GetU16(record, 8);
    e.before = GetU16(record, 10);
    e.check = GetU16(record, 12);
    const std::size_t dirLength = std::min<std::size_t>(record[14], record.size() - kFixedSize);
    e.dir.assign(record.begin() + kFixedSize,
                 record.begin() + static_cast<std::ptrdiff_t>(kFixedSize + dirLength));
    entries.push_back(std::move(e));
  } else if (record.size() >= kBatchHeaderSize &&
             (std::equal(kBatchMagic.begin(), kBatchMagic.end(), record.begin()) ||
              std::equal(kLegacyBatchMagic.begin(), kLegacyBatchMagic.end(), record.begin()))) {
    const bool legacy = std::equal(kLegacyBatchMagic.begin(), kLegacyBatchMagic.end(), record.begin());
    const std::size_t keySize = legacy ? 4 : 8;
    const std::size_t fixedSize = legacy ? kLegacyEntryFixedSize : kEntryFixedSize;
    const std::uint16_t count = GetU16(record, 4);
    std::size_t pos = kBatchHeaderSize;
    // A record cut short names fewer messages; those it names whole are
    // settled all the same.
    for (std::uint16_t i = 0; i < count && pos + fixedSize <= record.size(); ++i) {
      Entry e;
      e.key = legacy ? LegacyEntry(GetU32(record, pos)) : GetU64(record, pos);
      e.board = GetU16(record, pos + keySize);
      e.before = GetU16(record, pos + keySize + 2);
      e.check = GetU16(record, pos + keySize + 4);
      const std::size_t dirLength = record[pos + keySize + 6];
      pos += fixedSize;
      if (pos + dirLength > record.size()) break;
      e.dir.assign(record.begin() + static_cast<std::ptrdiff_t>(pos),
                   record.begin() + static_cast<std::ptrdiff_t>(pos + dirLength));
      pos += dirLength;
      entries.push_back(std::move(e));
    }
  }
  int found = 0;
  // The directories in the order of their first entry, each settled in
  // one look at its messages.
  std::vector<std::pair<std::string, std::vector<const Entry*>>> byDir;
  for (const Entry& e : entries) {
    if (dupes_.IsDupeKey(e.key)) continue;
    if (e.board != 0) {
      if (storedAfter(e.board, e.dir, e.before, e.check)) {
        dupes_.AddDupeKey(e.key);
        ++found;
      }
      continue;
    }
    if (e.dir.empty()) continue;
    auto it = std::find_if(byDir.begin(), byDir.end(),
                           [&e](const auto& d) { return d.first == e.dir; });
    if (it == byDir.end()) {
      byDir.emplace_back(e.dir, std::vector<const Entry*>{});
      it = byDir.end() - 1;
    }
    it->second.push_back(&e);
  }
  for (const auto& [dir, dirEntries] : byDir) found += settleDirectory(dir, dirEntries);
  if (found == 1) {
    // Stored, and forwarded before that: the copy in its packet is a
    // duplicate now.
    log.Line('-', "An interrupted toss had stored its last message; it counts as a duplicate");
  } else if (found > 1) {
    log.Line('-', "An interrupted toss had stored " + std::to_string(found) +
                      " of its last messages; they count as duplicates");
  }
  // The files are made when the first message needs them: a run without
  // echomail writes nothing.
  return true;
}

int TossJournal::settleDirectory(const std::string& dir, const std::vector<const Entry*>& entries) {
  std::uint16_t lowest = 0xFFFF;
  for (const Entry* e : entries) lowest = std::min(lowest, e->before);
  struct Stored {
    std::uint16_t number;
    std::uint16_t check;
    bool taken;
  };
  std::vector<Stored> stored;
  for (const FileInfo& f : host_.findFiles(dir, "*.MSG")) {
    const std::uint16_t n = MsgNumberOfName(f.name);
    if (n == 0 || n <= lowest) continue;
    PackedMessage message;
    if (store_.readMsgHeader(dir, n, message) == status::kOk) {
      stored.push_back({n, StoredMessageCheck(message), false});
    }
  }
  std::sort(stored.begin(), stored.end(),
            [](const Stored& a, const Stored& b) { return a.number < b.number; });
  int found = 0;
  for (const Entry* e : entries) {
    for (Stored& s : stored) {
      if (s.taken || s.number <= e->before || s.check != e->check) continue;
      s.taken = true;
      dupes_.AddDupeKey(e->key);
      ++found;
      break;
    }
  }
  return found;
}

bool TossJournal::openJournal() {
  if (!journal_ && !failed_) {
    if (host_.openFile(NormaliseDir(config_.messageBaseDir) + kTossJournalName, OpenMode::Create,
                       journal_) != dos::kOk) {
      failed_ = true;
    }
  }
  return journal_ != nullptr;
}

void TossJournal::Begin(DupeKey key, const PackedMessage& message, std::uint16_t board,
                        const std::string& dir, std::uint16_t before) {
  BeginBatch({Entry{key, board, dir, before, StoredMessageCheck(message)}});
}

void TossJournal::BeginBatch(const std::vector<Entry>& entries) {
  if (entries.empty() || !openJournal()) return;
  std::vector<std::uint8_t> record(kBatchHeaderSize);
  std::copy(kBatchMagic.begin(), kBatchMagic.end(), record.begin());
  PutU16(record, 4, static_cast<std::uint16_t>(std::min<std::size_t>(entries.size(), 0xFFFF)));
  for (const Entry& e : entries) {
    const std::string text = Cut(e.dir, kDirMax);
    const std::size_t at = record.size();
    record.resize(at + kEntryFixedSize + text.size());
    PutU64(record, at, e.key);
    PutU16(record, at + 8, e.board);
    PutU16(record, at + 10, e.before);
    PutU16(record, at + 12, e.check);
    record[at + 14] = static_cast<std::uint8_t>(text.size());
    std::copy(text.begin(), text.end(), record.begin() + static_cast<std::ptrdiff_t>(at + kEntryFixedSize));
  }
  if (journal_->writeAt(0, record) != dos::kOk) return;
  if (config_.flushAfterWrite) IgnoreStatus(journal_->commit());
}

void TossJournal::Done(DupeKey key) {
  // A file to append to is made first: made from the table, it must not
  // hold this key yet.
  if (!dupeFile_ && !dupeFailed_ && !openDupeFile()) dupeFailed_ = true;
  dupes_.AddDupeKey(key);
  if (!dupeFile_) return;
  std::array<std::uint8_t, dupe_file::kKeySize> bytes{};
  PutU64(bytes, 0, key);
  if (dupeFile_->write(bytes) != dos::kOk) return;
  if (config_.flushAfterWrite) IgnoreStatus(dupeFile_->commit());
}

void TossJournal::DoneBatch(const std::vector<DupeKey>& keys) {
  if (keys.empty()) return;
  if (!dupeFile_ && !dupeFailed_ && !openDupeFile()) dupeFailed_ = true;
  for (DupeKey key : keys) dupes_.AddDupeKey(key);
  if (!dupeFile_) return;
  std::vector<std::uint8_t> bytes(keys.size() * dupe_file::kKeySize);
  for (std::size_t i = 0; i < keys.size(); ++i) PutU64(bytes, i * dupe_file::kKeySize, keys[i]);
  if (dupeFile_->write(bytes) != dos::kOk) return;
  if (config_.flushAfterWrite) IgnoreStatus(dupeFile_->commit());
}

}  // namespace vmr
