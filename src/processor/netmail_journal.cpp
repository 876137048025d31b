#include "processor/netmail_journal.h"

#include <algorithm>
#include <array>

#include "core/coding.h"
#include "core/utils.h"
#include "msgbase/msg_dir.h"
#include "msgbase/msg_header.h"

namespace vmr {

namespace {

// NETTOSS.VMR, rewritten in place whole at every write:
//   0  4  "VNJ1"
//   4  2  number of packets, then each packet (20 bytes):
//      0  4  CRC-32 of the whole packet file
//      4  4  size of the packet file
//      8  2  netmail of the packet filed (those before this ordinal)
//      10 2  the netmail folder's next number when netmail `filed` was
//            being filed; 0 = none is
//      12 4  NetmailFileCheck of that netmail's file
//      16 4  the size of that file
//   the packets, then 4  CRC-32 of every byte before it
// Bytes behind the last CRC are what a longer earlier record left.
constexpr std::array<std::uint8_t, 4> kMagic{'V', 'N', 'J', '1'};
constexpr std::size_t kHeaderSize = 6;
constexpr std::size_t kPacketSize = 20;
constexpr std::size_t kReadBlock = 64 * 1024;

std::uint32_t Crc32Of(const std::uint8_t* bytes, std::size_t n, std::uint32_t crc = 0xFFFFFFFFu) {
  for (std::size_t i = 0; i < n; ++i) crc = Crc32Update(bytes[i], crc);
  return crc;
}

std::string JournalPath(const ProcessorConfig& config) {
  return NormaliseDir(config.messageBaseDir) + kNetmailJournalName;
}

// The size of the *.MSG file of `message`, written whole (msg_dir.h).
std::uint32_t MsgFileSize(const PackedMessage& message, const MessageText& text) {
  const std::size_t textLen = std::min<std::size_t>(message.textLength, text.size());
  return static_cast<std::uint32_t>(msg_layout::kHeaderSize + NetmailPrefix(message).size() +
                                    textLen + 1);
}

}  // namespace

std::uint32_t NetmailFileCheck(const std::uint8_t* header) {
  using namespace msg_layout;
  std::uint32_t crc = 0xFFFFFFFFu;
  crc = Crc32Of(header + kFrom, kNameSize * 2 + kSubjectSize, crc);
  crc = Crc32Of(header + kDate, kDateSize, crc);
  crc = Crc32Of(header + kDestNode, 4, crc);      // destination and origin node
  crc = Crc32Of(header + kOrigNet, 4, crc);       // origin and destination net
  return crc;
}

NetmailJournal::NetmailJournal(Host& host, const ProcessorConfig& config)
    : host_(host), config_(config) {}

NetmailJournal::~NetmailJournal() {
  if (file_) IgnoreStatus(file_->close());
}

void NetmailJournal::Start(LogWriter& log) {
  std::vector<std::uint8_t> record;
  {
    std::unique_ptr<HostFile> file;
    std::uint64_t size = 0;
    if (host_.openFile(JournalPath(config_), OpenMode::Read, file) != dos::kOk) return;
    if (file->size(size) == dos::kOk && size <= 64 * 1024) {
      record.resize(static_cast<std::size_t>(size));
      std::size_t got = 0;
      if (file->read(record, got) != dos::kOk) got = 0;
      record.resize(got);
    }
    IgnoreStatus(file->close());
  }
  if (record.size() < kHeaderSize + 4 || !std::equal(kMagic.begin(), kMagic.end(), record.begin())) {
    return;
  }
  const std::size_t count = GetU16(record, 4);
  const std::size_t end = kHeaderSize + count * kPacketSize;
  // A record that is not whole tells nothing for sure: the netmail are
  // filed as without it.
  if (end + 4 > record.size() || GetU32(record, end) != Crc32Of(record.data(), end)) return;
  int found = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t at = kHeaderSize + i * kPacketSize;
    Packet p;
    p.crc = GetU32(record, at);
    p.size = GetU32(record, at + 4);
    p.filed = GetU16(record, at + 8);
    p.from = GetU16(record, at + 10);
    p.check = GetU32(record, at + 12);
    p.fileSize = GetU32(record, at + 16);
    p.pending = p.from != 0;
    if (p.pending && findFiled(p)) {
      ++p.filed;
      ++found;
    }
    p.pending = false;
    packets_.push_back(p);
  }
  if (found > 0) {
    log.Line('-', "An interrupted run had filed the netmail it was filing; it is not filed again");
  }
}

bool NetmailJournal::findFiled(const Packet& p) {
  const std::string dir = NormaliseDir(config_.netmailDir);
  for (const std::string& name : host_.findFileNames(dir, "*.MSG")) {
    const std::uint16_t n = MsgNumberOfName(name);
    if (n == 0 || n < p.from) continue;
    std::unique_ptr<HostFile> file;
    if (host_.openFile(dir + name, OpenMode::Read, file) != dos::kOk) continue;
    std::uint64_t size = 0;
    std::array<std::uint8_t, msg_layout::kHeaderSize> header{};
    std::size_t got = 0;
    const bool read = file->size(size) == dos::kOk && file->read(header, got) == dos::kOk &&
                      got == header.size();
    IgnoreStatus(file->close());
    if (read && size == p.fileSize && NetmailFileCheck(header.data()) == p.check) return true;
  }
  return false;
}

bool NetmailJournal::identify(const std::string& path, std::uint32_t& crc, std::uint32_t& size) {
  std::unique_ptr<HostFile> file;
  if (path.empty() || host_.openFile(path, OpenMode::Read, file) != dos::kOk) return false;
  std::uint64_t total = 0;
  bool ok = file->size(total) == dos::kOk && total <= 0xFFFFFFFFu;
  std::vector<std::uint8_t> block(kReadBlock);
  std::uint32_t c = 0xFFFFFFFFu;
  std::uint64_t seen = 0;
  while (ok) {
    std::size_t got = 0;
    if (file->read(block, got) != dos::kOk) ok = false;
    if (got == 0) break;
    c = Crc32Of(block.data(), got, c);
    seen += got;
  }
  IgnoreStatus(file->close());
  if (!ok || seen != total) return false;
  crc = c;
  size = static_cast<std::uint32_t>(total);
  return true;
}

bool NetmailJournal::AlreadyFiled(const std::string& packetPath) {
  if (current_ < 0 && !unknown_) {
    std::uint32_t crc = 0;
    std::uint32_t size = 0;
    ordinal_ = 0;
    if (!identify(packetPath, crc, size)) {
      unknown_ = true;
    } else {
      const auto it = std::find_if(packets_.begin(), packets_.end(), [&](const Packet& p) {
        return p.crc == crc && p.size == size;
      });
      if (it != packets_.end()) {
        // The newest last, so that the oldest is the one dropped.
        Packet p = *it;
        packets_.erase(it);
        packets_.push_back(p);
      } else {
        if (packets_.size() >= kPacketsKept) packets_.erase(packets_.begin());
        packets_.push_back(Packet{crc, size});
      }
      current_ = static_cast<int>(packets_.size()) - 1;
    }
  }
  if (unknown_) return false;
  const Packet& p = packets_[static_cast<std::size_t>(current_)];
  const bool filed = ordinal_ < p.filed;
  if (filed) ++ordinal_;
  return filed;
}

void NetmailJournal::Filing(std::uint16_t from, const PackedMessage& message,
                            const MessageText& text) {
  if (current_ < 0) return;
  Packet& p = packets_[static_cast<std::size_t>(current_)];
  const MsgHeaderBytes header = EncodeMsgHeader(message);
  p.pending = true;
  p.from = std::max<std::uint16_t>(from, 1);
  p.check = NetmailFileCheck(header.data());
  p.fileSize = MsgFileSize(message, text);
  write();
}

void NetmailJournal::Filed() {
  if (current_ < 0) return;
  Packet& p = packets_[static_cast<std::size_t>(current_)];
  p.pending = false;
  p.filed = static_cast<std::uint16_t>(ordinal_ + 1);
  ++ordinal_;
  dirty_ = true;
}

void NetmailJournal::EndPacket() {
  current_ = -1;
  unknown_ = false;
  ordinal_ = 0;
}

void NetmailJournal::Flush() {
  if (dirty_) write();
}

void NetmailJournal::write() {
  dirty_ = false;
  if (failed_) return;
  std::vector<std::uint8_t> record(kHeaderSize + packets_.size() * kPacketSize + 4);
  std::copy(kMagic.begin(), kMagic.end(), record.begin());
  PutU16(record, 4, static_cast<std::uint16_t>(packets_.size()));
  for (std::size_t i = 0; i < packets_.size(); ++i) {
    const Packet& p = packets_[i];
    const std::size_t at = kHeaderSize + i * kPacketSize;
    PutU32(record, at, p.crc);
    PutU32(record, at + 4, p.size);
    PutU16(record, at + 8, p.filed);
    PutU16(record, at + 10, p.pending ? p.from : 0);
    PutU32(record, at + 12, p.pending ? p.check : 0);
    PutU32(record, at + 16, p.pending ? p.fileSize : 0);
  }
  const std::size_t end = record.size() - 4;
  PutU32(record, end, Crc32Of(record.data(), end));
  if (!file_) {
    const std::string path = JournalPath(config_);
    if (host_.openFile(path, OpenMode::ReadWrite, file_) != dos::kOk &&
        host_.openFile(path, OpenMode::Create, file_) != dos::kOk) {
      failed_ = true;
      file_.reset();
      return;
    }
  }
  if (file_->writeAt(0, record) == dos::kOk && config_.flushAfterWrite) {
    IgnoreStatus(file_->commit());
  }
}

}  // namespace vmr
