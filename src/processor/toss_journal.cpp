#include "processor/toss_journal.h"

#include <algorithm>
#include <array>
#include <vector>

#include "core/coding.h"
#include "core/utils.h"
#include "msgbase/hudson_format.h"

namespace vmr {

namespace {

// TOSSING.VMR, rewritten in place for every message:
//   0  4  "VTJ1"
//   4  4  dupe key
//   8  2  board, 0 = none
//   10 2  highest number before the store (message number or *.MSG number)
//   12 2  StoredMessageCheck
//   14 1  length of the directory text, then the text (at most 80)
constexpr std::array<std::uint8_t, 4> kMagic{'V', 'T', 'J', '1'};
constexpr std::size_t kFixedSize = 15;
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

bool TossJournal::storedAfter(std::uint16_t board, const std::string& dir, std::uint16_t before,
                              std::uint16_t check) {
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
  std::vector<std::uint8_t> record(kFixedSize + kDirMax);
  std::size_t got = 0;
  {
    std::unique_ptr<HostFile> file;
    if (host_.openFile(path, OpenMode::Read, file) == dos::kOk) {
      if (file->read(record, got) != dos::kOk) got = 0;
      IgnoreStatus(file->close());
    }
  }
  if (got >= kFixedSize && std::equal(kMagic.begin(), kMagic.end(), record.begin())) {
    const std::uint32_t key = GetU32(record, 4);
    const std::uint16_t board = GetU16(record, 8);
    const std::uint16_t before = GetU16(record, 10);
    const std::uint16_t check = GetU16(record, 12);
    const std::size_t dirLength = std::min<std::size_t>(record[14], got - kFixedSize);
    const std::string dir(record.begin() + kFixedSize,
                          record.begin() + static_cast<std::ptrdiff_t>(kFixedSize + dirLength));
    if (!dupes_.IsDupeKey(key) && storedAfter(board, dir, before, check)) {
      // Stored, and forwarded before that: the copy in its packet is a
      // duplicate now.
      dupes_.AddDupeKey(key);
      log.Line('-', "An interrupted toss had stored its last message; it counts as a duplicate");
    }
  }
  // The files are made when the first message needs them: a run without
  // echomail writes nothing.
  return true;
}

void TossJournal::Begin(std::uint32_t key, const PackedMessage& message, std::uint16_t board,
                        const std::string& dir, std::uint16_t before) {
  if (!journal_ && !failed_) {
    if (host_.openFile(NormaliseDir(config_.messageBaseDir) + kTossJournalName, OpenMode::Create,
                       journal_) != dos::kOk) {
      failed_ = true;
    }
  }
  if (!journal_) return;
  const std::string text = Cut(dir, kDirMax);
  std::vector<std::uint8_t> record(kFixedSize + text.size());
  std::copy(kMagic.begin(), kMagic.end(), record.begin());
  PutU32(record, 4, key);
  PutU16(record, 8, board);
  PutU16(record, 10, before);
  PutU16(record, 12, StoredMessageCheck(message));
  record[14] = static_cast<std::uint8_t>(text.size());
  std::copy(text.begin(), text.end(), record.begin() + kFixedSize);
  if (journal_->writeAt(0, record) != dos::kOk) return;
  if (config_.flushAfterWrite) IgnoreStatus(journal_->commit());
}

void TossJournal::Done(std::uint32_t key) {
  // A file to append to is made first: made from the table, it must not
  // hold this key yet.
  if (!dupeFile_ && !dupeFailed_ && !openDupeFile()) dupeFailed_ = true;
  dupes_.AddDupeKey(key);
  if (!dupeFile_) return;
  std::array<std::uint8_t, dupe_file::kKeySize> bytes{};
  PutU32(bytes, 0, key);
  if (dupeFile_->write(bytes) != dos::kOk) return;
  if (config_.flushAfterWrite) IgnoreStatus(dupeFile_->commit());
}

}  // namespace vmr
