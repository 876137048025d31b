#include "msgbase/hudson_base.h"

#include <algorithm>
#include <array>
#include <vector>

#include "core/utils.h"
#include "msgbase/hudson_message.h"

namespace vmr {

using namespace hudson;
using status::Code;

namespace {

// Text blocks go out through one buffer, 20 blocks per write; an append
// refuses to start on its text unless more than the buffer is free.
constexpr std::size_t kTextBufferBytes = 5376;
constexpr std::size_t kBatchBlocks = 20;

// The most bytes a text read collects: textLength is 16-bit, and the last
// block may run 254 bytes past the limit.
constexpr std::size_t kMaxCollect = 0xFFFF - (kBlockText - 1);

// Record numbers (headerPos) are 16-bit for every program using the base.
constexpr std::uint64_t kMaxHeaders = 0xFFFF;

ErrorCode ReadExact(HostFile& file, std::uint64_t pos, std::span<std::uint8_t> out,
                    ErrorCode seekFault, ErrorCode readFault) {
  if (file.seek(pos) != dos::kOk) return seekFault;
  std::size_t got = 0;
  if (file.read(out, got) != dos::kOk || got != out.size()) return readFault;
  return status::kOk;
}

ErrorCode WriteAt(HostFile& file, std::uint64_t pos, std::span<const std::uint8_t> data,
                  ErrorCode seekFault, ErrorCode writeFault) {
  if (file.seek(pos) != dos::kOk) return seekFault;
  if (file.write(data) != dos::kOk) return writeFault;
  return status::kOk;
}

}  // namespace

BaseMode ChooseBaseMode(bool sharingAsked, bool networkMode) {
  if (sharingAsked) return BaseMode::Sharing;
  return networkMode ? BaseMode::Network : BaseMode::Normal;
}

// What an append must put back when it fails after writing something.
struct HudsonBase::AppendUndo {
  bool wrote = false;  // a write of the append was attempted
  std::uint64_t hdrSize = 0;
  std::uint64_t toIdxSize = 0;
  std::uint64_t txtSize = 0;
  std::uint64_t idxSize = 0;
  bool linkWritten = false;
  std::uint16_t linkPos = 0;
  std::array<std::uint8_t, kHeaderSize> linkBytes{};
  bool infoWritten = false;  // MSGINFO.BBS write was attempted
};

HudsonBase::HudsonBase(Host& host) : host_(host), shareLoaded_(host.fileSharingLoaded()) {}

HudsonBase::~HudsonBase() { closeIfOpen(); }

std::string HudsonBase::fileName(const char* name) const { return path_ + name; }

// ---- create, open, close ----

ErrorCode HudsonBase::create(const std::string& path) {
  if (isOpen_) return status::kNoRoomOnDisk;  // 6: an open base is never made anew
  path_ = NormaliseDir(path);
  info_ = HudsonInfo{};
  info_.lowMsg = 1;
  info_.highMsg = 1;
  info_.totalMsgs = 0;

  std::unique_ptr<HostFile> file;
  if (host_.openFile(fileName(kInfoFile), OpenMode::Create, file) != dos::kOk) {
    return Code(status::kMsgInfo, status::kCreate);
  }
  std::array<std::uint8_t, kInfoSize> bytes{};
  EncodeInfo(info_, bytes);
  const bool written = file->write(bytes) == dos::kOk;
  file->close();
  if (!written) return Code(status::kMsgInfo, status::kWrite);

  struct Empty {
    const char* name;
    ErrorCode group;
  };
  for (const Empty& e : {Empty{kHeaderFile, status::kMsgHdr}, Empty{kTextFile, status::kMsgTxt},
                         Empty{kToIdxFile, status::kMsgToIdx}, Empty{kIdxFile, status::kMsgIdx}}) {
    if (host_.openFile(fileName(e.name), OpenMode::Create, file) != dos::kOk) {
      return Code(e.group, status::kCreate);
    }
    file->close();
  }
  return status::kOk;
}

ErrorCode HudsonBase::open(const std::string& path, BaseMode mode) {
  if (isOpen_) return status::kCantCreateBase;  // 2: opened once per run
  // Every mode opens the files for reading and writing; DOS share modes
  // have no Linux counterpart, the record lock is what keeps writers apart.
  path_ = NormaliseDir(path);
  mode_ = mode;
  lockHeld_ = false;
  struct ToOpen {
    const char* name;
    std::unique_ptr<HostFile>* file;
    ErrorCode group;
  };
  const ToOpen first[] = {{kHeaderFile, &hdr_, status::kMsgHdr},
                          {kTextFile, &txt_, status::kMsgTxt},
                          {kToIdxFile, &toIdx_, status::kMsgToIdx},
                          {kInfoFile, &infoFile_, status::kMsgInfo}};
  auto fail = [this](ErrorCode code) {
    lockHeld_ = false;
    closeDataFiles();
    if (infoFile_) infoFile_->close();
    infoFile_.reset();
    return code;
  };
  for (const ToOpen& f : first) {
    if (host_.openFile(fileName(f.name), OpenMode::ReadWrite, *f.file) != dos::kOk) {
      return fail(Code(f.group, status::kOpen));
    }
  }
  if (mode_ != BaseMode::Network) {
    if (const ErrorCode st = readInfo(); st != status::kOk) return fail(st);
  }
  if (host_.openFile(fileName(kIdxFile), OpenMode::ReadWrite, idx_) != dos::kOk) {
    return fail(Code(status::kMsgIdx, status::kOpen));
  }

  // In network mode another writer may be in the middle of an append, its
  // header written and its index record not yet: the record counts are
  // compared under the lock, as that writer sees them when it is done.
  isOpen_ = true;
  if (lock() != status::kOk) {
    isOpen_ = false;
    return fail(status::kCantLockBase);
  }
  const ErrorCode counted = compareRecordCounts();
  const ErrorCode released = unlock();
  isOpen_ = false;
  if (counted != status::kOk) return fail(counted);
  if (released != status::kOk) return fail(released);
  scan_.reset();
  isOpen_ = true;
  return status::kOk;
}

ErrorCode HudsonBase::compareRecordCounts() {
  std::uint64_t hdrBytes = 0, idxBytes = 0, toIdxBytes = 0;
  if (hdr_->size(hdrBytes) != dos::kOk || idx_->size(idxBytes) != dos::kOk ||
      toIdx_->size(toIdxBytes) != dos::kOk) {
    return status::kBaseCorrupted;
  }
  const std::uint64_t headers = hdrBytes / kHeaderSize;
  if (idxBytes / kIdxSize != headers || toIdxBytes / kToIdxSize != headers) {
    return status::kBaseCorrupted;
  }
  return status::kOk;
}

void HudsonBase::closeDataFiles() {
  for (std::unique_ptr<HostFile>* f : {&hdr_, &idx_, &txt_, &toIdx_}) {
    if (*f) (*f)->close();
    f->reset();
  }
}

ErrorCode HudsonBase::close() {
  if (!isOpen_) return status::kCantOpenBase;  // 1
  closeDataFiles();
  ErrorCode result = status::kOk;
  if (mode_ != BaseMode::Network) result = writeInfo(info_);
  if (lockHeld_) {
    const ErrorCode st = unlock();
    if (result == status::kOk) result = st;
  }
  // A failed close of MSGINFO.BBS has always been reported as 5.
  if (infoFile_->close() != dos::kOk && result == status::kOk) result = status::kBaseFull;
  infoFile_.reset();
  lockHeld_ = false;
  scan_.reset();
  isOpen_ = false;
  return result;
}

ErrorCode HudsonBase::closeIfOpen() { return isOpen_ ? close() : status::kOk; }

ErrorCode HudsonBase::readInfo() {
  std::array<std::uint8_t, kInfoSize> bytes{};
  const ErrorCode st = ReadExact(*infoFile_, 0, bytes, Code(status::kMsgInfo, status::kSeek),
                                 Code(status::kMsgInfo, status::kRead));
  if (st == status::kOk) info_ = DecodeInfo(bytes);
  return st;
}

ErrorCode HudsonBase::writeInfo(const HudsonInfo& info) {
  std::array<std::uint8_t, kInfoSize> bytes{};
  EncodeInfo(info, bytes);
  return WriteAt(*infoFile_, 0, bytes, Code(status::kMsgInfo, status::kSeek),
                 Code(status::kMsgInfo, status::kWrite));
}

// ---- the lock ----

ErrorCode HudsonBase::lock() {
  if (!isOpen_) return status::kCantOpenBase;
  if (mode_ != BaseMode::Network || lockHeld_) return status::kOk;
  if (!shareLoaded_) {
    lockHeld_ = true;
    return status::kOk;
  }
  // The byte lies beyond the end of the 406-byte record; the BBS and its
  // utilities lock the same byte, so holding it keeps every writer out.
  for (int attempt = 0; attempt < lockRetry_.attempts; ++attempt) {
    lastLockError_ = infoFile_->lockRegion(kLockOffset, kLockLength);
    if (lastLockError_ == dos::kOk) {
      lockHeld_ = true;
      return status::kOk;
    }
    if (lastLockError_ != dos::kLockViolation) break;
    host_.sleepMs(lockRetry_.waitMs);
  }
  // The host's error itself would read as some unrelated file and
  // operation in the status texts; the run reports the lock as such.
  return status::kCantLockBase;
}

ErrorCode HudsonBase::unlock() {
  if (!isOpen_) return status::kCantOpenBase;
  // Whoever held the lock may have changed the index.
  scan_.release();
  if (mode_ != BaseMode::Network || !lockHeld_) return status::kOk;
  if (!shareLoaded_) {
    lockHeld_ = false;
    return status::kOk;
  }
  lastLockError_ = infoFile_->unlockRegion(kLockOffset, kLockLength);
  if (lastLockError_ != dos::kOk) return status::kCantLockBase;
  lockHeld_ = false;
  return status::kOk;
}

// ---- append ----

ErrorCode HudsonBase::appendMessage(int board, PackedMessage& message, MessageText& text,
                                    AppendResult& result) {
  result = AppendResult{};
  if (!isOpen_) return status::kBaseFull;  // 5
  if (board < 1 || board > kBoards) return status::kBaseFull;
  if (lock() != status::kOk) return status::kCantLockBase;

  AppendUndo undo;
  ErrorCode st = appendLocked(board, message, text, result, undo);
  // Put back what a failed append wrote while the lock still keeps the
  // other writers out.
  if (st != status::kOk && undo.wrote) rollBack(undo);
  const ErrorCode released = unlock();
  if (st == status::kOk && released != status::kOk) st = status::kCantLockBase;
  return st;
}

ErrorCode HudsonBase::appendLocked(int board, PackedMessage& message, MessageText& text,
                                   AppendResult& result, AppendUndo& undo) {
  if (mode_ == BaseMode::Network) {
    if (const ErrorCode st = readInfo(); st != status::kOk) return st;
  }

  // The netmail control lines go in front of the text, inside the caller's
  // buffer, as the BBS expects to find them.
  if (text.size() < message.textLength) text.resize(message.textLength);
  const std::string prefix = NetmailPrefix(message);
  const std::size_t length = message.textLength + prefix.size();
  if (length > 0xFFFF) return status::kBaseFull;
  if (!prefix.empty()) {
    const std::size_t old = message.textLength;
    if (text.size() < length) text.resize(length);
    std::copy_backward(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(old),
                       text.begin() + static_cast<std::ptrdiff_t>(length));
    std::copy(prefix.begin(), prefix.end(), text.begin());
    message.textLength = static_cast<std::uint16_t>(length);
  }

  HudsonHeader header;
  SetHeaderMessageFields(message, header);
  header.board = static_cast<std::uint8_t>(board);
  header.timesRead = 0;
  header.replyTo = 0;
  header.nextReply = 0;
  const std::uint32_t numBlocks = static_cast<std::uint32_t>((length + kBlockText - 1) / kBlockText);
  header.numBlocks = static_cast<std::uint16_t>(numBlocks);

  if (txt_->size(undo.txtSize) != dos::kOk) return Code(status::kMsgTxt, status::kSeek);
  if (hdr_->size(undo.hdrSize) != dos::kOk) return Code(status::kMsgHdr, status::kSeek);
  if (toIdx_->size(undo.toIdxSize) != dos::kOk) return Code(status::kMsgToIdx, status::kSeek);
  if (idx_->size(undo.idxSize) != dos::kOk) return Code(status::kMsgIdx, status::kSeek);

  const std::uint32_t msgNum = static_cast<std::uint32_t>(info_.highMsg) + 1;
  const std::uint64_t startBlock = undo.txtSize / kBlockSize;
  const std::uint64_t headerPos = undo.hdrSize / kHeaderSize;
  if (msgNum > static_cast<std::uint32_t>(kMaxMsgNum) || startBlock >= kMaxBlocks - numBlocks ||
      headerPos > kMaxHeaders) {
    return status::kBaseFull;
  }
  header.msgNum = static_cast<std::int16_t>(msgNum);
  header.startBlock = static_cast<std::uint16_t>(startBlock);
  result.msgNum = header.msgNum;
  result.headerPos = static_cast<std::uint16_t>(headerPos);

  undo.wrote = true;
  result.linkOk = writeReplyLink(message, result.headerPos, header.msgNum, undo);
  if (result.linkOk && message.replyToNum != 0 && message.replyToPos != result.headerPos) {
    header.replyTo = message.replyToNum;
  }

  std::array<std::uint8_t, kHeaderSize> hdrBytes{};
  EncodeHeader(header, hdrBytes);
  if (const ErrorCode st = WriteAt(*hdr_, headerPos * kHeaderSize, hdrBytes,
                                   Code(status::kMsgHdr, status::kSeek),
                                   Code(status::kMsgHdr, status::kWrite));
      st != status::kOk) {
    return st;
  }
  std::array<std::uint8_t, kToIdxSize> toBytes{};
  EncodeToIdxRecord(header.whoTo, toBytes);
  if (const ErrorCode st = WriteAt(*toIdx_, headerPos * kToIdxSize, toBytes,
                                   Code(status::kMsgToIdx, status::kSeek),
                                   Code(status::kMsgToIdx, status::kWrite));
      st != status::kOk) {
    return st;
  }
  // The text goes where the header says it is: block startBlock, even when
  // a damaged MSGTXT.BBS ends in a partial block.
  if (txt_->seek(startBlock * kBlockSize) != dos::kOk) return Code(status::kMsgTxt, status::kSeek);
  if (host_.largestFreeBlock() <= kTextBufferBytes) return status::kNotEnoughMemory;
  if (const ErrorCode st = writeText(text, length); st != status::kOk) return st;

  std::array<std::uint8_t, kIdxSize> idxBytes{};
  EncodeIndexRecord(HudsonIndexRecord{header.msgNum, header.board}, idxBytes);
  const ErrorCode idxStatus = WriteAt(*idx_, headerPos * kIdxSize, idxBytes,
                                      Code(status::kMsgIdx, status::kSeek),
                                      Code(status::kMsgIdx, status::kWrite));
  scan_.release();
  if (idxStatus != status::kOk) return idxStatus;

  HudsonInfo advanced = info_;
  advanced.highMsg = static_cast<std::uint16_t>(msgNum);
  advanced.totalMsgs = static_cast<std::uint16_t>(advanced.totalMsgs + 1);
  advanced.active(board) = static_cast<std::uint16_t>(advanced.active(board) + 1);

  if (mode_ == BaseMode::Sharing) {
    for (HostFile* f : {hdr_.get(), idx_.get(), txt_.get(), toIdx_.get()}) {
      if (CommitFile(*f) != dos::kOk) return status::kCantFlush;
    }
  }
  if (mode_ != BaseMode::Normal) {
    undo.infoWritten = true;
    if (const ErrorCode st = writeInfo(advanced); st != status::kOk) return st;
  }
  // Only a whole append moves the counters.
  info_ = advanced;
  return status::kOk;
}

bool HudsonBase::writeReplyLink(const PackedMessage& message, std::uint16_t headerPos,
                                std::int16_t msgNum, AppendUndo& undo) {
  if (message.replyToNum == 0 || message.replyToPos == headerPos) return true;
  const std::uint64_t pos = static_cast<std::uint64_t>(message.replyToPos) * kHeaderSize;
  std::array<std::uint8_t, kHeaderSize> bytes{};
  std::size_t got = 0;
  if (hdr_->seek(pos) != dos::kOk || hdr_->read(bytes, got) != dos::kOk || got != bytes.size()) {
    return false;
  }
  HudsonHeader earlier = DecodeHeader(bytes);
  // A link remembered from an earlier run may point into a base that the
  // BBS has packed since; never chain onto some other message.
  if (earlier.msgNum != static_cast<std::int16_t>(message.replyToNum)) return false;
  undo.linkBytes = bytes;
  undo.linkPos = message.replyToPos;
  undo.linkWritten = true;
  earlier.nextReply = static_cast<std::uint16_t>(msgNum);
  EncodeHeader(earlier, bytes);
  if (hdr_->seek(pos) == dos::kOk && hdr_->write(bytes) == dos::kOk) return true;
  // A write that failed may still have changed part of the record.
  if (hdr_->seek(pos) == dos::kOk) hdr_->write(undo.linkBytes);
  undo.linkWritten = false;
  return false;
}

ErrorCode HudsonBase::writeText(const MessageText& text, std::size_t length) {
  std::vector<std::uint8_t> buffer(kTextBufferBytes);
  std::size_t filled = 0;  // blocks in the buffer
  auto flush = [&]() -> ErrorCode {
    const std::span<const std::uint8_t> data(buffer.data(), filled * kBlockSize);
    filled = 0;
    return txt_->write(data) == dos::kOk ? status::kOk : Code(status::kMsgTxt, status::kWrite);
  };
  for (std::size_t pos = 0; pos < length;) {
    const std::size_t n = std::min(kBlockText, length - pos);
    std::uint8_t* slot = buffer.data() + filled * kBlockSize;
    slot[0] = static_cast<std::uint8_t>(n);
    std::copy_n(text.begin() + static_cast<std::ptrdiff_t>(pos), n, slot + 1);
    std::fill(slot + 1 + n, slot + kBlockSize, std::uint8_t{0});
    pos += n;
    if (++filled == kBatchBlocks) {
      if (const ErrorCode st = flush(); st != status::kOk) return st;
    }
  }
  return filled > 0 ? flush() : status::kOk;
}

void HudsonBase::rollBack(const AppendUndo& undo) {
  // Best effort: each step is tried even when an earlier one fails; the
  // append's own status is what the caller sees.
  hdr_->truncate(undo.hdrSize);
  toIdx_->truncate(undo.toIdxSize);
  txt_->truncate(undo.txtSize);
  idx_->truncate(undo.idxSize);
  if (undo.linkWritten &&
      hdr_->seek(static_cast<std::uint64_t>(undo.linkPos) * kHeaderSize) == dos::kOk) {
    hdr_->write(undo.linkBytes);
  }
  // info_ still holds the record from before the append.
  if (undo.infoWritten) writeInfo(info_);
  scan_.release();
}

// ---- reading and updating ----

ErrorCode HudsonBase::readHeader(std::uint16_t headerPos, PackedMessage& message,
                                 HudsonHeader& stored) {
  if (!isOpen_) return status::kBaseFull;  // 5
  std::array<std::uint8_t, kHeaderSize> bytes{};
  if (const ErrorCode st =
          ReadExact(*hdr_, static_cast<std::uint64_t>(headerPos) * kHeaderSize, bytes,
                    Code(status::kMsgHdr, status::kSeek), Code(status::kMsgHdr, status::kRead));
      st != status::kOk) {
    return st;
  }
  stored = DecodeHeader(bytes);
  MessageFromHeader(stored, message);
  return status::kOk;
}

ErrorCode HudsonBase::readText(std::uint16_t startBlock, std::uint16_t numBlocks,
                               std::size_t maxLen, PackedMessage& message, MessageText& text) {
  if (!isOpen_) return status::kBaseFull;  // 5
  maxLen = std::min(maxLen, kMaxCollect);
  std::size_t collected = 0;
  ErrorCode st = status::kOk;
  if (txt_->seek(static_cast<std::uint64_t>(startBlock) * kBlockSize) != dos::kOk) {
    st = Code(status::kMsgTxt, status::kSeek);
  }
  std::array<std::uint8_t, kBlockSize> block{};
  for (std::uint32_t read = 0; st == status::kOk && read < numBlocks && collected < maxLen;
       ++read) {
    std::size_t got = 0;
    if (txt_->read(block, got) != dos::kOk || got != kBlockSize) {
      st = Code(status::kMsgTxt, status::kRead);
      break;
    }
    const std::size_t n = std::min<std::size_t>(block[0], kBlockText);
    if (text.size() < collected + n) text.resize(collected + n);
    std::copy_n(block.begin() + 1, n, text.begin() + static_cast<std::ptrdiff_t>(collected));
    collected += n;
  }
  message.textLength = static_cast<std::uint16_t>(collected);
  return st;
}

ErrorCode HudsonBase::updateHeader(std::uint16_t headerPos, const PackedMessage& message) {
  if (!isOpen_) return status::kBaseFull;  // 5
  const std::uint64_t pos = static_cast<std::uint64_t>(headerPos) * kHeaderSize;
  std::array<std::uint8_t, kHeaderSize> bytes{};
  if (const ErrorCode st = ReadExact(*hdr_, pos, bytes, Code(status::kMsgHdr, status::kSeek),
                                     Code(status::kMsgHdr, status::kRead));
      st != status::kOk) {
    return st;
  }
  HudsonHeader header = DecodeHeader(bytes);
  SetHeaderMessageFields(message, header);
  EncodeHeader(header, bytes);
  if (const ErrorCode st = WriteAt(*hdr_, pos, bytes, Code(status::kMsgHdr, status::kSeek),
                                   Code(status::kMsgHdr, status::kWrite));
      st != status::kOk) {
    return st;
  }
  if (mode_ != BaseMode::Normal && CommitFile(*hdr_) != dos::kOk) {
    return Code(status::kMsgHdr, status::kWrite);
  }
  return status::kOk;
}

// ---- the index scan ----

void HudsonBase::dropCacheWithoutLock() {
  if (mode_ == BaseMode::Network && !lockHeld_) scan_.release();
}

bool HudsonBase::scanFirst(int board, IndexHit& hit) {
  if (!isOpen_) return false;
  const bool found = scan_.first(*idx_, board, hit);
  dropCacheWithoutLock();
  return found;
}

bool HudsonBase::scanNext(int board, IndexHit& hit) {
  if (!isOpen_) return false;
  const bool found = scan_.next(*idx_, board, hit);
  dropCacheWithoutLock();
  return found;
}

bool HudsonBase::findByNumber(std::int16_t msgNum, IndexHit& hit) {
  if (!isOpen_) return false;
  const bool found = scan_.findNumber(*idx_, msgNum, hit);
  dropCacheWithoutLock();
  return found;
}

}  // namespace vmr
