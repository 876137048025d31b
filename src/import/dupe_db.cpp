#include "import/dupe_db.h"

#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "core/coding.h"
#include "core/file_replacement.h"
#include "core/utils.h"

namespace vmr {

namespace {

constexpr ErrorCode DupeError(ErrorCode kind) {
  return status::Code(dupe_file::kStatusGroup, kind);
}

std::array<std::uint8_t, dupe_file::kHeaderSize> HeaderBytes(const char* text = dupe_file::kHeader) {
  std::array<std::uint8_t, dupe_file::kHeaderSize> bytes{};
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] = static_cast<std::uint8_t>(text[i]);
  }
  return bytes;
}

// 64-bit FNV-1a, the sum the dupe key is made of.
class KeySum {
 public:
  void byte(std::uint8_t b) {
    sum_ ^= b;
    sum_ *= 0x100000001B3ull;
  }
  void bytes(std::string_view text) {
    for (char c : text) byte(static_cast<std::uint8_t>(c));
  }
  // The field upper-cased (a-z only, as the other keys do), then a 0 byte.
  void upperField(std::string_view text) {
    for (char c : text) byte(static_cast<std::uint8_t>(c >= 'a' && c <= 'z' ? c - 32 : c));
    byte(0);
  }
  DupeKey finish() const {
    // The splitmix64 finaliser: every input bit reaches every output bit.
    std::uint64_t z = sum_;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    if ((z >> 32) == 0) z |= 1ull << 63;
    return z;
  }

 private:
  std::uint64_t sum_ = 0xCBF29CE484222325ull;
};

std::string_view Trimmed(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

bool StartsWithNoCase(std::string_view line, std::string_view word) {
  if (line.size() < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    const char a = line[i] >= 'a' && line[i] <= 'z' ? static_cast<char>(line[i] - 32) : line[i];
    if (a != word[i]) return false;
  }
  return true;
}

// The lines a system adds or rewrites when it passes a message on.
bool ChangesInTransit(std::string_view line, bool first) {
  if (first && StartsWithNoCase(line, "AREA:")) return true;
  if (StartsWithNoCase(line, "SEEN-BY:")) return true;
  if (line.empty() || line.front() != '\x01') return false;
  line.remove_prefix(1);
  return StartsWithNoCase(line, "PATH:") || StartsWithNoCase(line, "SEEN-BY:") ||
         StartsWithNoCase(line, "VIA") || StartsWithNoCase(line, "TID:") ||
         StartsWithNoCase(line, "RECD");
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Moves `i` past the digits and gives 0, with `i` unmoved, when there are none. Larger numbers
// wrap at 16 bits: "70000" gives 4464.
std::uint16_t ReadNumberAt(const std::string& text, std::size_t& i) {
  std::uint16_t value = 0;
  while (i < text.size() && IsDigit(text[i])) {
    value = static_cast<std::uint16_t>(value * 10 + (text[i] - '0'));
    ++i;
  }
  return value;
}

}  // namespace

DupeKey DupeKeyOf(const PackedMessage& message, const std::uint8_t* text, std::size_t length) {
  KeySum sum;
  const std::string_view msgid = Trimmed(message.msgid);
  if (!msgid.empty()) {
    sum.byte('M');
    sum.upperField(Trimmed(message.areaTag));
    sum.bytes(msgid);
    return sum.finish();
  }
  sum.byte('T');
  sum.upperField(Trimmed(message.areaTag));
  sum.upperField(message.fromName);
  sum.upperField(message.toName);
  const std::size_t subjectStart = NormalisedSubjectStart(message.subject);
  sum.upperField(std::string_view(message.subject).substr(std::min(subjectStart, message.subject.size())));
  const MessageDateTime& t = message.dateTime;
  for (std::uint16_t field : {t.year, t.month, t.day, t.hour, t.minute, t.second}) {
    sum.byte(static_cast<std::uint8_t>(field & 0xFF));
  }
  const std::string_view all(reinterpret_cast<const char*>(text), length);
  bool first = true;
  std::size_t pos = 0;
  while (pos < all.size()) {
    std::size_t end = all.find('\r', pos);
    if (end == std::string_view::npos) end = all.size();
    std::string_view line = all.substr(pos, end - pos);
    pos = end + 1;
    while (!line.empty() && line.front() == '\n') line.remove_prefix(1);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\n' || line.back() == '\0')) {
      line.remove_suffix(1);
    }
    if (line.empty()) continue;
    const bool skip = ChangesInTransit(line, first);
    first = false;
    if (skip) continue;
    sum.bytes(line);
    sum.byte(0);
  }
  return sum.finish();
}

DupeKey DupeKeyOf(const PackedMessage& message, const MessageText& text) {
  return DupeKeyOf(message, text.data(), std::min<std::size_t>(message.textLength, text.size()));
}

std::uint32_t LegacyDupeKeyOf(const PackedMessage& message) {
  const MessageDateTime& t = message.dateTime;
  // Unsigned arithmetic: a year below 80 wraps as the 16-bit original did.
  const unsigned packedDate = ((static_cast<unsigned>(t.year) - 80u) << 13) +
                              (static_cast<unsigned>(t.month) << 9) +
                              (static_cast<unsigned>(t.day) << 4) + (t.hour % 16u);
  std::uint16_t crc = 0;
  for (std::uint16_t field : {t.year, t.month, t.day, t.hour, t.minute, t.second}) {
    crc = Crc16Update(static_cast<std::uint8_t>(field & 0xFF), crc);
  }
  crc = Crc16UpperCase(message.fromName, crc);
  crc = Crc16UpperCase(message.toName, crc);
  crc = Crc16OfThreadText(message, crc);
  crc = Crc16Update(0, Crc16Update(0, crc));
  return (static_cast<std::uint32_t>(packedDate & 0xFFFFu) << 16) | crc;
}

// Looks for net/node in a path where a bare node takes the net of the entry before. In "2:240/100
// 101", the second entry is read as 240/101. Zones are skipped, and an entry with a non-zero point
// does not match. Reading ends at the first entry that does not start with a digit, so a leading
// blank would hide the whole path.
bool PathHasOwn(const std::string& path, std::uint16_t net, std::uint16_t node) {
  std::uint16_t currentNet = 0;
  std::size_t i = 0;
  while (i < path.size() && IsDigit(path[i])) {
    std::uint16_t first = ReadNumberAt(path, i);
    if (i < path.size() && path[i] == ':') {  // a zone: the net follows
      ++i;
      first = ReadNumberAt(path, i);
    }
    std::uint16_t thisNode = first;
    if (i < path.size() && path[i] == '/') {
      ++i;
      currentNet = first;
      thisNode = ReadNumberAt(path, i);
    }
    std::uint16_t point = 0;
    if (i < path.size() && path[i] == '.') {
      ++i;
      point = ReadNumberAt(path, i);
    }
    if (currentNet == net && thisNode == node && point == 0) return true;
    while (i < path.size() && path[i] == ' ') ++i;
  }
  return false;
}

// ---- DupeTable ----

DupeTable::DupeTable(Host& host, std::uint32_t capacity) : host_(host), capacity_(capacity) {
  present_.reserve(static_cast<std::size_t>(capacity) + dupe_file::kBlockKeys);
}

bool DupeTable::IsDupe(const PackedMessage& message, const MessageText& text) const {
  return IsDupeKey(DupeKeyOf(message, text)) || IsLegacyDupe(LegacyDupeKeyOf(message));
}

bool DupeTable::AddDupeIfNew(const PackedMessage& message, const MessageText& text) {
  if (IsDupe(message, text)) return true;
  AddDupeKey(DupeKeyOf(message, text));
  return false;
}

bool DupeTable::IsDupeKey(DupeKey key) const { return present_.contains(key); }

bool DupeTable::IsLegacyDupe(std::uint32_t legacyKey) const {
  return legacyCount_ > 0 && present_.contains(LegacyEntry(legacyKey));
}

bool DupeTable::findLinear(DupeKey key) const {
  for (const Block& block : blocks_) {
    for (std::size_t i = 0; i < block.count; ++i) {
      if (block.keys[i] == key) return true;
    }
  }
  return false;
}

bool DupeTable::AddDupeKeyIfNew(DupeKey key) {
  if (IsDupeKey(key)) return true;
  AddDupeKey(key);
  return false;
}

void DupeTable::AddDupeKey(DupeKey key) {
  if (host_.freeMemory() <= dupe_file::kAddMemory) return;
  ++count_;
  trimWhenFull();
  if (blocks_.empty() || blocks_.back().count == dupe_file::kBlockKeys) blocks_.emplace_back();
  Block& last = blocks_.back();
  last.keys[last.count++] = key;
  index(key);
  changed_ = true;
}

// Drops at most one block per call and never the last one left, so a capacity smaller than a block
// still keeps the newest keys.
void DupeTable::trimWhenFull() {
  if (count_ >= capacity_ && blocks_.size() > 1) dropOldest();
}

void DupeTable::dropOldest() {
  const Block& oldest = blocks_.front();
  for (std::size_t i = 0; i < oldest.count; ++i) {
    const auto it = present_.find(oldest.keys[i]);
    if (--it->second == 0) present_.erase(it);
    if (IsLegacyEntry(oldest.keys[i])) --legacyCount_;
  }
  // Every block but the newest is full, so this is the 80 of the original.
  count_ -= oldest.count;
  blocks_.pop_front();
}

void DupeTable::index(DupeKey key) {
  ++present_[key];
  if (IsLegacyEntry(key)) ++legacyCount_;
}

void DupeTable::clear() {
  blocks_.clear();
  present_.clear();
  count_ = 0;
  legacyCount_ = 0;
}

std::vector<DupeKey> DupeTable::keys() const {
  std::vector<DupeKey> all;
  all.reserve(count_);
  for (const Block& block : blocks_) {
    all.insert(all.end(), block.keys.begin(), block.keys.begin() + block.count);
  }
  return all;
}

std::vector<std::uint16_t> DupeTable::blockCounts() const {
  std::vector<std::uint16_t> counts;
  counts.reserve(blocks_.size());
  for (const Block& block : blocks_) counts.push_back(block.count);
  return counts;
}

ErrorCode DupeTable::LoadDupes(const std::string& dir) {
  using namespace dupe_file;
  clear();
  loadFailed_ = false;
  std::unique_ptr<HostFile> file;
  if (const DosError err = host_.openFile(NormaliseDir(dir) + kName, OpenMode::Read, file);
      err != dos::kOk) {
    // Missing is the start of a new system; a file that is there but
    // cannot be read must not be replaced by an empty table.
    loadFailed_ = !IsMissingFile(err);
    return DupeError(status::kOpen);
  }
  std::uint64_t size = 0;
  if (file->size(size) != dos::kOk) {
    IgnoreStatus(file->close());
    loadFailed_ = true;
    return DupeError(status::kRead);
  }

  ErrorCode result = status::kOk;
  std::array<std::uint8_t, kHeaderSize> header{};
  std::size_t got = 0;
  if (file->read(header, got) != dos::kOk) {
    result = DupeError(status::kRead);
  } else if (got < kHeaderSize) {
    // Nothing this program writes is shorter than its header: the file
    // was cut. Kept for the sysop instead of being replaced.
    result = DupeError(status::kFormat);
  } else if (header != HeaderBytes() && header != HeaderBytes(kLegacyHeader)) {
    // A file of another program or version: start afresh and replace it
    // at the end of the run.
    changed_ = true;
  } else {
    // The earlier layout's keys become legacy keys; the file is written
    // anew in the present layout by the end of the run.
    const bool legacy = header != HeaderBytes();
    const std::size_t keySize = legacy ? kLegacyKeySize : kKeySize;
    std::uint64_t pos = kHeaderSize;
    std::vector<std::uint8_t> bytes(kBlockKeys * keySize);
    while (pos < size) {
      if (host_.freeMemory() <= kLoadMemory) {
        result = status::kNotEnoughMemory;
        break;
      }
      trimWhenFull();
      if (file->read(bytes, got) != dos::kOk) {
        result = DupeError(status::kRead);
        break;
      }
      if (got == 0) break;
      pos += got;
      Block& block = blocks_.emplace_back();
      block.count = static_cast<std::uint16_t>(got / keySize);
      for (std::size_t i = 0; i < block.count; ++i) {
        block.keys[i] = legacy ? LegacyEntry(GetU32(bytes, i * keySize)) : GetU64(bytes, i * keySize);
        index(block.keys[i]);
      }
      count_ += block.count;
    }
    // A part of a key at the end: the file was cut while it was written.
    if (result == status::kOk && (size - kHeaderSize) % keySize != 0) {
      result = DupeError(status::kFormat);
    }
    changed_ = legacy;
  }
  // Everything was read by now; a complaint of the close loses nothing.
  if (file->close() != dos::kOk && result == status::kOk) result = DupeError(status::kClose);
  loadFailed_ = result != status::kOk && result != DupeError(status::kClose);
  return result;
}

ErrorCode DupeTable::SaveDupes(const std::string& dir) {
  using namespace dupe_file;
  if (loadFailed_) return DupeError(status::kAccess);
  FileReplacement file(host_);
  if (file.begin(NormaliseDir(dir) + kName) != dos::kOk) return DupeError(status::kCreate);
  DosError err = file.write(HeaderBytes());
  std::array<std::uint8_t, kBlockKeys * kKeySize> bytes{};
  for (auto it = blocks_.begin(); err == dos::kOk && it != blocks_.end(); ++it) {
    if (it->count == 0) continue;
    for (std::size_t i = 0; i < it->count; ++i) PutU64(bytes, i * kKeySize, it->keys[i]);
    err = file.write(std::span<const std::uint8_t>(bytes.data(), it->count * kKeySize));
  }
  if (err == dos::kOk) err = file.finish();
  // The old file is whole whatever failed; the table stays changed, so a
  // later save (the fault handler's) tries again.
  if (err != dos::kOk) return DupeError(status::kWrite);
  changed_ = false;
  return status::kOk;
}

// ---- DupeLinkDatabase ----

DupeLinkDatabase::DupeLinkDatabase(Host& host, std::uint32_t dupeCapacity)
    : dupes(host, dupeCapacity), links(host) {}

DupeLinkDatabase::Statuses DupeLinkDatabase::Load(const std::string& messageBaseDir) {
  Statuses statuses;
  statuses.dupes = dupes.LoadDupes(messageBaseDir);
  statuses.links = links.LoadLinks(messageBaseDir);
  return statuses;
}

// The two files are handled independently, so a failure of one does not keep the other from being
// saved. A refused save is noticed here first, before a progress line is shown.
DupeLinkDatabase::Statuses DupeLinkDatabase::SaveChanged(const std::string& messageBaseDir,
                                                         std::ostream& screen) {
  Statuses statuses;
  if (dupes.changed()) {
    if (dupes.loadFailed()) {
      statuses.dupes = DupeError(status::kAccess);
    } else {
      screen << "Save dupe infos ... ";
      statuses.dupes = dupes.SaveDupes(messageBaseDir);
      screen << '\n';
    }
  }
  if (links.changed()) {
    if (links.loadFailed()) {
      statuses.links = status::Code(status::kDupeLinkFiles, status::kAccess);
    } else {
      screen << "Save link info ... " << '\n';
      statuses.links = links.SaveLinks(messageBaseDir);
      screen << '\n';
    }
  }
  screen.flush();
  return statuses;
}

std::vector<std::string> DupeLinkDatabase::LoadProblems(const Statuses& loaded) const {
  std::vector<std::string> lines;
  const auto add = [&lines](const char* name, ErrorCode code, bool failed) {
    // The flag decides, not the code: a missing dupe file gives an open error but is no problem to
    // report.
    if (!failed) return;
    lines.push_back(std::string(name) + " not loaded: " + failureKindText(code) +
                    "; the file is kept as it is and not written by this run");
  };
  add(dupe_file::kName, loaded.dupes, dupes.loadFailed());
  add(link_file::kName, loaded.links, links.loadFailed());
  return lines;
}

std::vector<std::string> DupeLinkDatabase::SaveProblems(const Statuses& saved) {
  std::vector<std::string> lines;
  // The group is needed because each file's refusal code carries its own.
  const auto add = [&lines](const char* name, ErrorCode code, ErrorCode group) {
    // A refusal after a failed load was logged at the load.
    if (code == status::kOk || code == status::Code(group, status::kAccess)) return;
    lines.push_back(std::string(name) + " not saved: " + failureKindText(code) +
                    "; the file stays as it was");
  };
  add(dupe_file::kName, saved.dupes, dupe_file::kStatusGroup);
  add(link_file::kName, saved.links, status::kDupeLinkFiles);
  return lines;
}

// Failed deletions are not reported. Loaded tables are untouched, so a later SaveChanged can
// create the files again.
void DeleteDupeLinkFiles(Host& host, const std::string& messageBaseDir) {
  const std::string dir = NormaliseDir(messageBaseDir);
  IgnoreStatus(DeleteFile(host, dir + dupe_file::kName));
  IgnoreStatus(DeleteFile(host, dir + link_file::kName));
}

}  // namespace vmr
