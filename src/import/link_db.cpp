#include "import/link_db.h"

#include <array>
#include <memory>

#include "core/coding.h"
#include "core/file_replacement.h"
#include "core/utils.h"

namespace vmr {

namespace {

constexpr ErrorCode LinkError(ErrorCode kind) {
  return status::Code(status::kDupeLinkFiles, kind);
}

std::array<std::uint8_t, link_file::kHeaderSize> HeaderBytes() {
  std::array<std::uint8_t, link_file::kHeaderSize> bytes{};
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] = static_cast<std::uint8_t>(link_file::kHeader[i]);
  }
  return bytes;
}

}  // namespace

std::size_t NormalisedSubjectStart(const std::string& subject) {
  std::size_t start = 0;
  while (start + 3 <= subject.size() && (subject[start] == 'R' || subject[start] == 'r') &&
         (subject[start + 1] == 'E' || subject[start + 1] == 'e') && subject[start + 2] == ':') {
    start += 3;
    while (start < subject.size() && subject[start] == ' ') ++start;
  }
  return start;
}

std::string NormalisedSubject(const std::string& subject) {
  return UpperCaseAscii(subject.substr(NormalisedSubjectStart(subject)));
}

std::string ThreadText(const PackedMessage& message) {
  return UpperCaseAscii(message.areaTag) + NormalisedSubject(message.subject);
}

std::uint16_t Crc16UpperCase(std::string_view text, std::uint16_t crc) {
  for (char c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    crc = Crc16Update(static_cast<std::uint8_t>(c), crc);
  }
  return crc;
}

std::uint16_t Crc16OfThreadText(const PackedMessage& message, std::uint16_t crc) {
  const std::string_view subject(message.subject);
  crc = Crc16UpperCase(message.areaTag, crc);
  return Crc16UpperCase(subject.substr(NormalisedSubjectStart(message.subject)), crc);
}

std::uint16_t LinkKeyOf(const PackedMessage& message) {
  // Two zero bytes finish the CRC, as for Crc16OfText.
  return Crc16Update(0, Crc16Update(0, Crc16OfThreadText(message, 0)));
}

LinkTable::LinkTable(Host& host) : host_(host), firstOf_(0x10000, kNone) {}

void LinkTable::clear() {
  records_.clear();
  firstOf_.assign(firstOf_.size(), kNone);
}

LinkRecord& LinkTable::append(const LinkRecord& record) {
  std::uint32_t& first = firstOf_[record.key];
  if (first == kNone) first = static_cast<std::uint32_t>(records_.size());
  records_.push_back(record);
  return records_.back();
}

const LinkRecord* LinkTable::find(std::uint16_t key) const {
  const std::uint32_t first = firstOf_[key];
  return first == kNone ? nullptr : &records_[first];
}

const LinkRecord* LinkTable::findLinear(std::uint16_t key) const {
  for (const LinkRecord& record : records_) {
    if (record.key == key) return &record;
  }
  return nullptr;
}

LinkRecord* LinkTable::FindOrCreateLink(const PackedMessage& message) {
  return FindOrCreateLinkKey(LinkKeyOf(message));
}

LinkRecord* LinkTable::FindOrCreateLinkKey(std::uint16_t key) {
  const std::uint32_t first = firstOf_[key];
  if (first != kNone) return &records_[first];
  if (host_.freeMemory() <= link_file::kAddMemory) return nullptr;
  changed_ = true;
  return &append(LinkRecord{key, 0, 0});
}

void LinkTable::Update(LinkRecord& record, std::uint16_t headerPos, std::uint16_t msgNum) {
  record.headerPos = headerPos;
  record.msgNum = msgNum;
  changed_ = true;
}

ErrorCode LinkTable::LoadLinks(const std::string& dir) {
  using namespace link_file;
  clear();
  loadFailed_ = false;
  std::unique_ptr<HostFile> file;
  if (const DosError err = host_.openFile(NormaliseDir(dir) + kName, OpenMode::Read, file);
      err != dos::kOk) {
    // Missing is the start of a new system; a file that is there but
    // cannot be read must not be replaced by an empty table.
    loadFailed_ = !IsMissingFile(err);
    return LinkError(status::kOpen);
  }
  std::uint64_t size = 0;
  if (file->size(size) != dos::kOk) {
    IgnoreStatus(file->close());
    loadFailed_ = true;
    return LinkError(status::kRead);
  }

  ErrorCode result = status::kOk;
  std::array<std::uint8_t, kHeaderSize> header{};
  std::size_t got = 0;
  const DosError headerRead = file->read(header, got);
  if (headerRead != dos::kOk) {
    result = LinkError(status::kRead);
  } else if (got < kHeaderSize) {
    // Nothing this program writes is shorter than its header: the file
    // was cut. Kept for the sysop instead of being replaced.
    result = LinkError(status::kFormat);
  } else if (header != HeaderBytes()) {
    // A file of another program or version: start afresh and replace it
    // at the end of the run.
    changed_ = true;
  } else {
    std::uint64_t pos = kHeaderSize;
    std::array<std::uint8_t, kBlockRecords * kRecordSize> block{};
    while (pos < size) {
      if (host_.freeMemory() <= kLoadMemory) {
        result = status::kNotEnoughMemory;
        break;
      }
      if (file->read(block, got) != dos::kOk) {
        result = LinkError(status::kRead);
        break;
      }
      if (got == 0) break;
      pos += got;
      for (std::size_t i = 0; i + kRecordSize <= got; i += kRecordSize) {
        const ConstBytes record(block.data() + i, kRecordSize);
        append(LinkRecord{GetU16(record, kKeyOffset), GetU16(record, kHeaderPosOffset),
                          GetU16(record, kMsgNumOffset)});
      }
    }
    // A part of a record at the end: the file was cut while it was written.
    if (result == status::kOk && (size - kHeaderSize) % kRecordSize != 0) {
      result = LinkError(status::kFormat);
    }
    changed_ = false;
  }
  // Everything was read by now; a complaint of the close loses nothing.
  if (file->close() != dos::kOk && result == status::kOk) result = LinkError(status::kClose);
  loadFailed_ = result != status::kOk && result != LinkError(status::kClose);
  return result;
}

ErrorCode LinkTable::SaveLinks(const std::string& dir) {
  using namespace link_file;
  if (loadFailed_) return LinkError(status::kAccess);
  FileReplacement file(host_);
  if (file.begin(NormaliseDir(dir) + kName) != dos::kOk) return LinkError(status::kCreate);
  DosError err = file.write(HeaderBytes());

  std::array<std::uint8_t, kBlockRecords * kRecordSize> block{};
  for (std::size_t first = 0; err == dos::kOk && first < records_.size();
       first += kBlockRecords) {
    std::size_t used = 0;
    for (std::size_t i = first; i < records_.size() && i < first + kBlockRecords; ++i) {
      const Bytes record(block.data() + used, kRecordSize);
      PutU16(record, kKeyOffset, records_[i].key);
      PutU16(record, kHeaderPosOffset, records_[i].headerPos);
      PutU16(record, kMsgNumOffset, records_[i].msgNum);
      used += kRecordSize;
    }
    err = file.write(std::span<const std::uint8_t>(block.data(), used));
  }
  if (err == dos::kOk) err = file.finish();
  // The old file is whole whatever failed; the table stays changed, so a
  // later save (the fault handler's) tries again.
  if (err != dos::kOk) return LinkError(status::kWrite);
  changed_ = false;
  return status::kOk;
}

LinkRecord* BeginReplyChain(LinkTable& links, PackedMessage& message) {
  message.replyToNum = 0;
  message.replyToPos = 0;
  message.nextReplyNum = 0;
  LinkRecord* record = links.FindOrCreateLink(message);
  if (record != nullptr) {
    message.replyToNum = record->msgNum;
    message.replyToPos = record->headerPos;
  }
  return record;
}

void EndReplyChain(LinkTable& links, LinkRecord* record, PackedMessage& message,
                   std::uint16_t headerPos, std::uint16_t msgNum, bool /*chainWritten*/) {
  // The stored message is the thread's last one whether or not it could be
  // chained: a record left on a message that the BBS has packed away or
  // renumbered would fail every later message of the thread too.
  message.replyToPos = headerPos;
  message.replyToNum = msgNum;
  // Compared as a pair: a new record (0, 0) must take the first message of
  // an empty base, which is stored at header position 0.
  if (record != nullptr && (record->headerPos != headerPos || record->msgNum != msgNum)) {
    links.Update(*record, headerPos, msgNum);
  }
}

}  // namespace vmr
