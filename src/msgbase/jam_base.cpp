#include "msgbase/jam_base.h"

#include <array>
#include <vector>

#include "core/utils.h"
#include "msgbase/jam_message.h"

namespace vmr {

using namespace jam;

namespace {

constexpr ErrorCode Fault(ErrorCode kind) { return status::Code(status::kJamFiles, kind); }

ErrorCode ReadExact(HostFile& file, std::uint64_t pos, std::span<std::uint8_t> out) {
  std::size_t got = 0;
  const DosError err = file.readAt(pos, out, got);
  if (err != dos::kOk || got != out.size()) return Fault(status::kRead);
  return status::kOk;
}

ErrorCode WriteExact(HostFile& file, std::uint64_t pos, std::span<const std::uint8_t> data) {
  const DosError err = file.writeAt(pos, data);
  if (err == dos::kDiskFull) return status::kNoRoomOnDisk;
  if (err != dos::kOk) return Fault(status::kWrite);
  return status::kOk;
}

ErrorCode SizeOf(HostFile& file, std::uint64_t& size) {
  return file.size(size) == dos::kOk ? status::kOk : Fault(status::kSeek);
}

ConstBytes View(const std::string& s) {
  return ConstBytes(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
}

// Every offset of the format is 32 bits wide.
constexpr std::uint64_t kFileLimit = 0xFFFFFFFFull;

}  // namespace

JamBase::JamBase(Host& host) : JamBase(host, LockWait{}) {}

JamBase::JamBase(Host& host, LockWait wait)
    : host_(host), wait_(wait), locking_(host.fileSharingLoaded()) {}

JamBase::~JamBase() { IgnoreStatus(close()); }

ErrorCode JamBase::open(const std::string& basePath) {
  if (isOpen()) return status::kCantOpenBase;
  path_ = basePath;
  auto openOrCreate = [&](const char* ext, std::unique_ptr<HostFile>& file, bool& made) {
    const std::string name = basePath + ext;
    DosError err = host_.openFile(name, OpenMode::ReadWrite, file);
    made = false;
    if (err == dos::kFileNotFound) {
      err = host_.openFile(name, OpenMode::CreateNew, file);
      if (err == dos::kFileExists) err = host_.openFile(name, OpenMode::ReadWrite, file);
      else made = err == dos::kOk;
    }
    return err;
  };
  bool made = false;
  if (openOrCreate(kHeaderExt, hdr_, made) != dos::kOk ||
      openOrCreate(kTextExt, txt_, made) != dos::kOk ||
      openOrCreate(kIndexExt, idx_, made) != dos::kOk) {
    IgnoreStatus(close());
    return status::kCantOpenBase;
  }
  {
    // Readers create the lastread file themselves; it is made here empty
    // so that every program finds the four files.
    std::unique_ptr<HostFile> lastRead;
    if (openOrCreate(kLastReadExt, lastRead, made) == dos::kOk) IgnoreStatus(lastRead->close());
  }
  ErrorCode rc = lock();
  if (rc != status::kOk) {
    IgnoreStatus(close());
    return rc;
  }
  std::uint64_t hdrSize = 0;
  rc = SizeOf(*hdr_, hdrSize);
  if (rc == status::kOk && hdrSize == 0) {
    // A new base (or a header file another program created and left
    // empty): the base header with today's date.
    base_ = JamBaseHeader{};
    base_.dateCreated = UnixSeconds(host_.now());
    base_.modCounter = 1;
    rc = writeBaseHeader();
    if (rc == status::kOk) rc = commitAll();
  } else if (rc == status::kOk) {
    rc = readBaseHeader();
  }
  if (rc == status::kOk) rc = repairIndexEnd();
  const ErrorCode un = unlock();
  if (rc == status::kOk) rc = un;
  if (rc != status::kOk) IgnoreStatus(close());
  return rc;
}

ErrorCode JamBase::close() {
  ErrorCode rc = status::kOk;
  if (locked_) rc = unlock();
  for (auto* f : {&hdr_, &txt_, &idx_}) {
    if (*f && (*f)->close() != dos::kOk && rc == status::kOk) rc = Fault(status::kClose);
    f->reset();
  }
  msgIds_.clear();
  msgIdsBuilt_ = false;
  return rc;
}

// ---- the lock ----

ErrorCode JamBase::lock() {
  if (!locking_ || locked_) {
    locked_ = true;
    return status::kOk;
  }
  // Queued in the system for the byte, as the Hudson base's writers are:
  // a reader or BBS that lets go between two messages hands it on.
  if (hdr_->lockRegionWaiting(kLockOffset, kLockLength, wait_.totalMs) != dos::kOk) {
    return status::kCantLockBase;
  }
  locked_ = true;
  return status::kOk;
}

ErrorCode JamBase::unlock() {
  if (!locked_) return status::kOk;
  locked_ = false;
  if (!locking_) return status::kOk;
  return hdr_->unlockRegion(kLockOffset, kLockLength) == dos::kOk ? status::kOk
                                                                  : status::kCantLockBase;
}

// ---- the base header ----

ErrorCode JamBase::readBaseHeader() {
  std::array<std::uint8_t, kBaseHeaderSize> bytes{};
  ErrorCode rc = ReadExact(*hdr_, 0, bytes);
  if (rc != status::kOk) return rc;
  if (!DecodeJamBaseHeader(bytes, base_)) return status::kBaseCorrupted;
  // Some readers leave 0 here; they count from 1 then.
  if (base_.baseMsgNum == 0) base_.baseMsgNum = 1;
  return status::kOk;
}

ErrorCode JamBase::writeBaseHeader() {
  std::array<std::uint8_t, kBaseHeaderSize> bytes{};
  EncodeJamBaseHeader(base_, bytes);
  return WriteExact(*hdr_, 0, bytes);
}

ErrorCode JamBase::commitAll() {
  for (auto* f : {&hdr_, &txt_, &idx_}) {
    if ((*f)->commit() != dos::kOk) return status::kCantFlush;
  }
  return status::kOk;
}

// ---- index and headers ----

ErrorCode JamBase::indexRecord(std::uint32_t position, JamIndexRecord& record) {
  std::array<std::uint8_t, kIndexRecordSize> bytes{};
  const ErrorCode rc = ReadExact(*idx_, std::uint64_t{position} * kIndexRecordSize, bytes);
  if (rc != status::kOk) return rc;
  record = DecodeJamIndexRecord(bytes);
  return status::kOk;
}

ErrorCode JamBase::readHeaderAt(std::uint32_t offset, JamMessageHeader& header,
                                std::uint32_t& totalSize) {
  std::uint64_t hdrSize = 0;
  ErrorCode rc = SizeOf(*hdr_, hdrSize);
  if (rc != status::kOk) return rc;
  if (offset < kBaseHeaderSize || std::uint64_t{offset} + kMsgHeaderSize > hdrSize) {
    return Fault(status::kFormat);
  }
  std::array<std::uint8_t, kMsgHeaderSize> fixed{};
  rc = ReadExact(*hdr_, offset, fixed);
  if (rc != status::kOk) return rc;
  const std::uint32_t subLen = PeekJamSubfieldLen(fixed);
  if (std::uint64_t{offset} + kMsgHeaderSize + subLen > hdrSize) return Fault(status::kFormat);
  std::vector<std::uint8_t> all(kMsgHeaderSize + subLen);
  rc = ReadExact(*hdr_, offset, all);
  if (rc != status::kOk) return rc;
  if (!DecodeJamHeader(all, header)) return Fault(status::kFormat);
  totalSize = static_cast<std::uint32_t>(all.size());
  return status::kOk;
}

ErrorCode JamBase::repairIndexEnd() {
  std::uint64_t idxSize = 0;
  std::uint64_t txtSize = 0;
  ErrorCode rc = SizeOf(*idx_, idxSize);
  if (rc == status::kOk) rc = SizeOf(*txt_, txtSize);
  if (rc != status::kOk) return rc;
  bool cut = false;
  if (idxSize % kIndexRecordSize != 0) {
    idxSize -= idxSize % kIndexRecordSize;
    cut = true;
  }
  // Only the end can be half-written: records are appended one by one.
  while (idxSize > 0) {
    JamIndexRecord r;
    rc = indexRecord(static_cast<std::uint32_t>(idxSize / kIndexRecordSize - 1), r);
    if (rc != status::kOk) return rc;
    if (r.empty()) break;
    JamMessageHeader h;
    std::uint32_t total = 0;
    const ErrorCode hr = readHeaderAt(r.hdrOffset, h, total);
    const bool whole = hr == status::kOk &&
                       (h.txtLen == 0 || std::uint64_t{h.txtOffset} + h.txtLen <= txtSize);
    if (whole) break;
    if (hr != status::kOk && hr != Fault(status::kFormat)) return hr;
    idxSize -= kIndexRecordSize;
    cut = true;
  }
  if (cut) {
    if (idx_->truncate(idxSize) != dos::kOk) return Fault(status::kWrite);
    base_.modCounter += 1;
  }
  const auto records = static_cast<std::uint32_t>(idxSize / kIndexRecordSize);
  if (base_.activeMsgs > records) {
    base_.activeMsgs = records;
    cut = true;
  }
  if (cut) {
    rc = writeBaseHeader();
    if (rc == status::kOk) rc = commitAll();
  }
  return rc;
}

ErrorCode JamBase::numbers(std::uint32_t& first, std::uint32_t& count) {
  if (!isOpen()) return status::kCantOpenBase;
  ErrorCode rc = readBaseHeader();
  std::uint64_t idxSize = 0;
  if (rc == status::kOk) rc = SizeOf(*idx_, idxSize);
  if (rc != status::kOk) return rc;
  first = base_.baseMsgNum;
  count = static_cast<std::uint32_t>(idxSize / kIndexRecordSize);
  return status::kOk;
}

ErrorCode JamBase::read(std::uint32_t msgNum, JamMessageHeader& header, std::string& text,
                        bool& present) {
  present = false;
  if (!isOpen()) return status::kCantOpenBase;
  std::uint32_t first = 0;
  std::uint32_t count = 0;
  ErrorCode rc = numbers(first, count);
  if (rc != status::kOk) return rc;
  if (msgNum < first || msgNum - first >= count) return status::kOk;
  JamIndexRecord r;
  rc = indexRecord(msgNum - first, r);
  if (rc != status::kOk || r.empty()) return rc;
  std::uint32_t total = 0;
  rc = readHeaderAt(r.hdrOffset, header, total);
  if (rc != status::kOk) return rc;
  if ((header.attribute & attr::kDeleted) != 0) return status::kOk;
  std::uint64_t txtSize = 0;
  rc = SizeOf(*txt_, txtSize);
  if (rc != status::kOk) return rc;
  if (std::uint64_t{header.txtOffset} + header.txtLen > txtSize) return Fault(status::kFormat);
  text.assign(header.txtLen, '\0');
  if (header.txtLen != 0) {
    rc = ReadExact(*txt_, header.txtOffset,
                   std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(text.data()), text.size()));
    if (rc != status::kOk) return rc;
  }
  present = true;
  return status::kOk;
}

// ---- threading ----

ErrorCode JamBase::findAnswered(const JamMessageHeader& reply, std::uint32_t& msgNum) {
  msgNum = 0;
  const std::string replyId = reply.first(subfield::kReplyId);
  if (replyId.empty() || reply.replyCrc == kNone) return status::kOk;
  std::uint32_t first = base_.baseMsgNum;
  std::uint64_t idxSize = 0;
  ErrorCode rc = SizeOf(*idx_, idxSize);
  if (rc != status::kOk) return rc;
  const auto count = static_cast<std::uint32_t>(idxSize / kIndexRecordSize);
  // The table of MSGIDs is kept across appends of this run; another
  // writer's change (a modCounter that moved past ours) rebuilds it.
  if (!msgIdsBuilt_ || msgIdsAt_ != base_.modCounter || msgIdsRecords_ > count) {
    msgIds_.clear();
    msgIdsRecords_ = 0;
    msgIdsBuilt_ = true;
  }
  for (std::uint32_t pos = msgIdsRecords_; pos < count; ++pos) {
    JamIndexRecord r;
    rc = indexRecord(pos, r);
    if (rc != status::kOk) return rc;
    if (r.empty()) continue;
    JamMessageHeader h;
    std::uint32_t total = 0;
    if (readHeaderAt(r.hdrOffset, h, total) != status::kOk) continue;
    if (h.msgIdCrc != kNone && (h.attribute & attr::kDeleted) == 0) {
      msgIds_.emplace(h.msgIdCrc, first + pos);
    }
  }
  msgIdsRecords_ = count;
  msgIdsAt_ = base_.modCounter;
  const auto [from, to] = msgIds_.equal_range(reply.replyCrc);
  for (auto it = from; it != to; ++it) {
    // The CRC names candidates; the text decides.
    JamMessageHeader h;
    JamIndexRecord r;
    rc = indexRecord(it->second - first, r);
    if (rc != status::kOk) return rc;
    std::uint32_t total = 0;
    if (r.empty() || readHeaderAt(r.hdrOffset, h, total) != status::kOk) continue;
    if (h.first(subfield::kMsgId) == replyId) {
      if (msgNum == 0 || it->second < msgNum) msgNum = it->second;
    }
  }
  return status::kOk;
}

ErrorCode JamBase::rewriteFixed(std::uint32_t msgNum,
                                const std::function<void(JamMessageHeader&)>& change) {
  JamIndexRecord r;
  ErrorCode rc = indexRecord(msgNum - base_.baseMsgNum, r);
  if (rc != status::kOk) return rc;
  if (r.empty()) return Fault(status::kFormat);
  JamMessageHeader h;
  std::uint32_t total = 0;
  rc = readHeaderAt(r.hdrOffset, h, total);
  if (rc != status::kOk) return rc;
  change(h);
  std::array<std::uint8_t, kMsgHeaderSize> fixed{};
  EncodeJamFixedHeader(h, total - static_cast<std::uint32_t>(kMsgHeaderSize), fixed);
  return WriteExact(*hdr_, r.hdrOffset, fixed);
}

ErrorCode JamBase::linkReply(std::uint32_t parentNum, std::uint32_t replyNum) {
  JamIndexRecord r;
  ErrorCode rc = indexRecord(parentNum - base_.baseMsgNum, r);
  if (rc != status::kOk) return rc;
  JamMessageHeader parent;
  std::uint32_t total = 0;
  rc = readHeaderAt(r.hdrOffset, parent, total);
  if (rc != status::kOk) return rc;
  if (parent.reply1st == 0) {
    return rewriteFixed(parentNum, [&](JamMessageHeader& h) { h.reply1st = replyNum; });
  }
  // Walk the answers to the last one; a chain that loops or leaves the
  // base is cut where it goes wrong.
  std::uint32_t at = parent.reply1st;
  std::uint32_t first = 0;
  std::uint32_t count = 0;
  rc = numbers(first, count);
  if (rc != status::kOk) return rc;
  for (std::uint32_t steps = 0; steps <= count; ++steps) {
    if (at < first || at - first >= count || at == replyNum) return status::kOk;
    JamIndexRecord ar;
    rc = indexRecord(at - first, ar);
    if (rc != status::kOk) return rc;
    JamMessageHeader answer;
    if (ar.empty() || readHeaderAt(ar.hdrOffset, answer, total) != status::kOk) return status::kOk;
    if (answer.replyNext == 0) {
      return rewriteFixed(at, [&](JamMessageHeader& h) { h.replyNext = replyNum; });
    }
    at = answer.replyNext;
  }
  return status::kOk;
}

// ---- changes ----

void JamBase::cutBack(std::uint64_t jdt, std::uint64_t jhr, std::uint64_t jdx) {
  IgnoreStatus(idx_->truncate(jdx));
  IgnoreStatus(hdr_->truncate(jhr));
  IgnoreStatus(txt_->truncate(jdt));
}

ErrorCode JamBase::append(JamMessageHeader& header, const std::string& text, bool commit) {
  if (!isOpen()) return status::kCantOpenBase;
  ErrorCode rc = lock();
  if (rc != status::kOk) return rc;
  std::uint64_t jdt = 0;
  std::uint64_t jhr = 0;
  std::uint64_t jdx = 0;
  rc = readBaseHeader();
  if (rc == status::kOk) rc = SizeOf(*txt_, jdt);
  if (rc == status::kOk) rc = SizeOf(*hdr_, jhr);
  if (rc == status::kOk) rc = SizeOf(*idx_, jdx);
  if (rc == status::kOk && jdx % kIndexRecordSize != 0) rc = repairIndexEnd();
  if (rc == status::kOk) rc = SizeOf(*idx_, jdx);
  if (rc != status::kOk) {
    IgnoreStatus(unlock());
    return rc;
  }
  const std::vector<std::uint8_t> probe = EncodeJamHeader(header);
  if (jdt + text.size() > kFileLimit || jhr + probe.size() > kFileLimit ||
      jdx + kIndexRecordSize > kFileLimit) {
    IgnoreStatus(unlock());
    return status::kBaseFull;
  }
  header.msgNum = base_.baseMsgNum + static_cast<std::uint32_t>(jdx / kIndexRecordSize);
  header.txtOffset = text.empty() ? 0 : static_cast<std::uint32_t>(jdt);
  header.txtLen = static_cast<std::uint32_t>(text.size());
  header.replyTo = 0;
  header.reply1st = 0;
  header.replyNext = 0;
  std::uint32_t parent = 0;
  rc = findAnswered(header, parent);
  if (rc == status::kOk) header.replyTo = parent;

  // Text, header, index: the index record makes it a message.
  if (rc == status::kOk && !text.empty()) rc = WriteExact(*txt_, jdt, View(text));
  const std::vector<std::uint8_t> bytes = EncodeJamHeader(header);
  if (rc == status::kOk) rc = WriteExact(*hdr_, jhr, bytes);
  std::array<std::uint8_t, kIndexRecordSize> index{};
  EncodeJamIndexRecord(
      JamIndexRecord{JamUserCrc(header.first(subfield::kReceiverName)), static_cast<std::uint32_t>(jhr)}, index);
  if (rc == status::kOk) rc = WriteExact(*idx_, jdx, index);
  if (rc != status::kOk) {
    cutBack(jdt, jhr, jdx);
    IgnoreStatus(unlock());
    return rc;
  }
  // The counters.
  if ((header.attribute & attr::kDeleted) == 0) base_.activeMsgs += 1;
  base_.modCounter += 1;
  rc = writeBaseHeader();
  // The link in the message it answers.
  if (rc == status::kOk && parent != 0) rc = linkReply(parent, header.msgNum);
  if (rc == status::kOk && header.msgIdCrc != kNone) {
    msgIds_.emplace(header.msgIdCrc, header.msgNum);
  }
  msgIdsRecords_ = static_cast<std::uint32_t>(jdx / kIndexRecordSize) + 1;
  msgIdsAt_ = base_.modCounter;
  if (rc == status::kOk && commit) rc = commitAll();
  const ErrorCode un = unlock();
  return rc != status::kOk ? rc : un;
}

ErrorCode JamBase::update(std::uint32_t msgNum,
                          const std::function<void(JamMessageHeader&)>& change, bool commit) {
  if (!isOpen()) return status::kCantOpenBase;
  ErrorCode rc = lock();
  if (rc != status::kOk) return rc;
  rc = readBaseHeader();
  std::uint32_t first = 0;
  std::uint32_t count = 0;
  if (rc == status::kOk) rc = numbers(first, count);
  if (rc == status::kOk && (msgNum < first || msgNum - first >= count)) rc = Fault(status::kFormat);
  if (rc == status::kOk) rc = rewriteFixed(msgNum, change);
  if (rc == status::kOk) {
    base_.modCounter += 1;
    rc = writeBaseHeader();
  }
  if (rc == status::kOk) msgIdsAt_ = base_.modCounter;
  if (rc == status::kOk && commit) rc = commitAll();
  const ErrorCode un = unlock();
  return rc != status::kOk ? rc : un;
}

}  // namespace vmr
