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

// Text blocks go out through one buffer, 20 blocks per write (and are read
// back up to 20 at a time); an append refuses to start on its text unless
// more than the buffer is free.
constexpr std::size_t kTextBufferBytes = 5376;
constexpr std::size_t kBatchBlocks = 20;

// The most bytes a text read collects: textLength is 16-bit, and the last
// block may run 254 bytes past the limit.
constexpr std::size_t kMaxCollect = 0xFFFF - (kBlockText - 1);

// Record numbers (headerPos) are 16-bit for every program using the base.
constexpr std::uint64_t kMaxHeaders = 0xFFFF;

// A record read or written at its place in one call: the export and the
// toss read and update a header or an index record per message. The file
// position afterwards is not defined; what reads or writes on from where
// it is seeks first.
ErrorCode ReadExact(HostFile& file, std::uint64_t pos, std::span<std::uint8_t> out,
                    ErrorCode seekFault, ErrorCode readFault) {
  std::size_t got = 0;
  const DosError err = file.readAt(pos, out, got);
  if (err == dos::kSeekError) return seekFault;
  if (err != dos::kOk || got != out.size()) return readFault;
  return status::kOk;
}

ErrorCode WriteAt(HostFile& file, std::uint64_t pos, std::span<const std::uint8_t> data,
                  ErrorCode seekFault, ErrorCode writeFault) {
  const DosError err = file.writeAt(pos, data);
  if (err == dos::kSeekError) return seekFault;
  if (err != dos::kOk) return writeFault;
  return status::kOk;
}

}  // namespace

BaseMode ChooseBaseMode(bool sharingAsked, bool networkMode) {
  if (sharingAsked) return networkMode ? BaseMode::NetworkSharing : BaseMode::Sharing;
  return networkMode ? BaseMode::Network : BaseMode::Normal;
}

// What an append must put back when it fails after writing something.
struct HudsonBase::AppendUndo {
  bool wrote = false;  // a write of the append was attempted
  std::uint64_t hdrSize = 0;
  std::uint64_t toIdxSize = 0;
  std::uint64_t txtSize = 0;
  std::uint64_t idxSize = 0;
  bool linkWritten = false;  // the earlier header of the thread was (being) written
  std::uint16_t linkPos = 0;
  std::array<std::uint8_t, kHeaderSize> linkBytes{};
  bool infoWritten = false;  // MSGINFO.BBS write was attempted
};

HudsonBase::HudsonBase(Host& host) : host_(host), shareLoaded_(host.fileSharingLoaded()) {}

HudsonBase::~HudsonBase() { IgnoreStatus(closeIfOpen()); }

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
  IgnoreStatus(file->close());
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
    IgnoreStatus(file->close());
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
    if (infoFile_) IgnoreStatus(infoFile_->close());
    infoFile_.reset();
    return code;
  };
  for (const ToOpen& f : first) {
    if (host_.openFile(fileName(f.name), OpenMode::ReadWrite, *f.file) != dos::kOk) {
      return fail(Code(f.group, status::kOpen));
    }
  }
  if (!locking()) {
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
  // What a writer that died half-way left is mended before anybody reads
  // the base: a header without its index record must not pass for a
  // stored message (the toss looks for the message it had in hand when a
  // run was killed).
  known_ = KnownRecords{};
  ErrorCode counted = compareRecordCounts();
  if (counted == status::kOk) counted = mendAtOpen();
  const ErrorCode released = unlock();
  isOpen_ = false;
  if (counted != status::kOk) return fail(counted);
  if (released != status::kOk) return fail(released);
  scan_.reset();
  isOpen_ = true;
  return status::kOk;
}

ErrorCode HudsonBase::mendAtOpen() {
  if (locking()) {
    if (const ErrorCode st = readInfo(); st != status::kOk) return st;
  }
  const HudsonInfo read = info_;
  FileSizes sizes;
  if (const ErrorCode st = checkBaseEnd(sizes); st != status::kOk) return st;
  // Counted afresh: written at once where others share the base, else at
  // close as always.
  if (mode_ != BaseMode::Normal && !(info_ == read)) return writeInfo(info_);
  return status::kOk;
}

ErrorCode HudsonBase::compareRecordCounts() {
  FileSizes s;
  if (readSizes(s) != status::kOk) return status::kBaseCorrupted;
  const auto [fewest, most] =
      std::minmax({s.hdr / kHeaderSize, s.toIdx / kToIdxSize, s.idx / kIdxSize});
  // One record more in some of the files (or a record cut short) is what a
  // writer leaves that died half-way through an append; the next append
  // cuts it back. Anything more is damage of another kind.
  return most - fewest > 1 ? status::kBaseCorrupted : status::kOk;
}

void HudsonBase::closeDataFiles() {
  for (std::unique_ptr<HostFile>* f : {&hdr_, &idx_, &txt_, &toIdx_}) {
    if (*f) IgnoreStatus((*f)->close());
    f->reset();
  }
}

ErrorCode HudsonBase::close() {
  if (!isOpen_) return status::kCantOpenBase;  // 1
  ErrorCode result = commitBatch();
  closeDataFiles();
  if (!locking()) {
    const ErrorCode st = writeInfo(info_);
    if (result == status::kOk) result = st;
  }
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
  if (!locking() || lockHeld_) return status::kOk;
  if (!shareLoaded_) {
    lockHeld_ = true;
    return status::kOk;
  }
  // The byte lies beyond the end of the 406-byte record; the BBS and its
  // utilities lock the same byte, so holding it keeps every writer out.
  lastLockError_ = infoFile_->lockRegionWaiting(kLockOffset, kLockLength, lockRetry_.waitMs);
  if (lastLockError_ == dos::kOk) {
    lockHeld_ = true;
    return status::kOk;
  }
  // The host's error itself would read as some unrelated file and
  // operation in the status texts; the run reports the lock as such.
  return status::kCantLockBase;
}

ErrorCode HudsonBase::unlock() {
  if (!isOpen_) return status::kCantOpenBase;
  // Whoever held the lock may have changed the index.
  scan_.release();
  if (!locking() || !lockHeld_) return status::kOk;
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
  if (batch_) {
    // The lock is held for the whole batch.
    AppendUndo undo;
    const ErrorCode st = appendLocked(board, message, text, result, undo);
    if (st != status::kOk && undo.wrote) {
      rollBack(undo);
      batchSizesKnown_ = false;
    }
    return st;
  }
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
  FileSizes sizes;
  if (batch_ && batchSizesKnown_) {
    // Nobody else writes while the batch holds the lock.
    sizes = batchSizes_;
  } else {
    if (locking() && !batch_) {
      if (const ErrorCode st = readInfo(); st != status::kOk) return st;
    }
    if (const ErrorCode st = checkBaseEnd(sizes); st != status::kOk) return st;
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

  undo.hdrSize = sizes.hdr;
  undo.toIdxSize = sizes.toIdx;
  undo.txtSize = sizes.txt;
  undo.idxSize = sizes.idx;

  // A number above every one stored, and text behind every block a header
  // names: a MSGTXT.BBS cut short must not make two messages share blocks.
  const std::uint32_t msgNum =
      static_cast<std::uint32_t>(std::max<std::int32_t>(info_.highMsg, known_.highestNumber)) + 1;
  const std::uint64_t startBlock =
      std::max<std::uint64_t>((sizes.txt + kBlockSize - 1) / kBlockSize, known_.textEnd);
  const std::uint64_t headerPos = sizes.hdr / kHeaderSize;
  if (msgNum > static_cast<std::uint32_t>(kMaxMsgNum) || startBlock >= kMaxBlocks - numBlocks ||
      headerPos > kMaxHeaders) {
    return status::kBaseFull;
  }
  header.msgNum = static_cast<std::int16_t>(msgNum);
  header.startBlock = static_cast<std::uint16_t>(startBlock);
  result.msgNum = header.msgNum;
  result.headerPos = static_cast<std::uint16_t>(headerPos);

  undo.wrote = true;
  result.linkOk = true;
  bool chain = false;
  if (message.replyToNum != 0 && message.replyToPos != result.headerPos) {
    chain = readLinkTarget(message, undo);
    result.linkOk = chain;
  }
  if (chain) header.replyTo = message.replyToNum;

  auto writeHeader = [&]() {
    std::array<std::uint8_t, kHeaderSize> hdrBytes{};
    EncodeHeader(header, hdrBytes);
    return WriteAt(*hdr_, headerPos * kHeaderSize, hdrBytes, Code(status::kMsgHdr, status::kSeek),
                   Code(status::kMsgHdr, status::kWrite));
  };
  if (const ErrorCode st = writeHeader(); st != status::kOk) return st;
  std::array<std::uint8_t, kToIdxSize> toBytes{};
  EncodeToIdxRecord(header.whoTo, toBytes);
  if (const ErrorCode st = WriteAt(*toIdx_, headerPos * kToIdxSize, toBytes,
                                   Code(status::kMsgToIdx, status::kSeek),
                                   Code(status::kMsgToIdx, status::kWrite));
      st != status::kOk) {
    return st;
  }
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

  // The link into the earlier message goes last: until the index record
  // stands, the new number may still be handed out again.
  if (chain && !writeLinkTarget(header.msgNum, undo)) {
    result.linkOk = false;
    header.replyTo = 0;
    if (const ErrorCode st = writeHeader(); st != status::kOk) return st;
  }

  HudsonInfo advanced = info_;
  advanced.highMsg = static_cast<std::uint16_t>(msgNum);
  advanced.totalMsgs = static_cast<std::uint16_t>(advanced.totalMsgs + 1);
  advanced.active(board) = static_cast<std::uint16_t>(advanced.active(board) + 1);

  if (flushing()) {
    for (HostFile* f : {hdr_.get(), idx_.get(), txt_.get(), toIdx_.get()}) {
      if (CommitFile(*f) != dos::kOk) return status::kCantFlush;
    }
  }
  if (mode_ != BaseMode::Normal && !batch_) {
    undo.infoWritten = true;
    if (const ErrorCode st = writeInfo(advanced); st != status::kOk) return st;
  }
  // Only a whole append moves the counters.
  info_ = advanced;
  if (batch_) {
    batchSizes_.hdr = (headerPos + 1) * kHeaderSize;
    batchSizes_.toIdx = (headerPos + 1) * kToIdxSize;
    batchSizes_.idx = (headerPos + 1) * kIdxSize;
    if (numBlocks > 0) batchSizes_.txt = (startBlock + numBlocks) * kBlockSize;
    batchSizesKnown_ = true;
  }
  known_.records = headerPos + 1;
  known_.highestNumber = std::max<std::int32_t>(known_.highestNumber, header.msgNum);
  known_.textEnd = std::max<std::uint64_t>(known_.textEnd, startBlock + numBlocks);
  return status::kOk;
}

bool HudsonBase::readLinkTarget(const PackedMessage& message, AppendUndo& undo) {
  const std::uint64_t pos = static_cast<std::uint64_t>(message.replyToPos) * kHeaderSize;
  std::array<std::uint8_t, kHeaderSize> bytes{};
  std::size_t got = 0;
  if (hdr_->seek(pos) != dos::kOk || hdr_->read(bytes, got) != dos::kOk || got != bytes.size()) {
    return false;
  }
  // A link remembered from an earlier run may point into a base that the
  // BBS has packed since; never chain onto some other message.
  if (DecodeHeader(bytes).msgNum != static_cast<std::int16_t>(message.replyToNum)) return false;
  undo.linkBytes = bytes;
  undo.linkPos = message.replyToPos;
  return true;
}

bool HudsonBase::writeLinkTarget(std::int16_t msgNum, AppendUndo& undo) {
  const std::uint64_t pos = static_cast<std::uint64_t>(undo.linkPos) * kHeaderSize;
  HudsonHeader earlier = DecodeHeader(undo.linkBytes);
  earlier.nextReply = static_cast<std::uint16_t>(msgNum);
  std::array<std::uint8_t, kHeaderSize> bytes{};
  EncodeHeader(earlier, bytes);
  undo.linkWritten = true;
  if (hdr_->seek(pos) == dos::kOk && hdr_->write(bytes) == dos::kOk) return true;
  // A write that failed may still have changed part of the record.
  if (hdr_->seek(pos) == dos::kOk) IgnoreStatus(hdr_->write(undo.linkBytes));
  undo.linkWritten = false;
  return false;
}

// ---- batches ----

ErrorCode HudsonBase::beginBatch() {
  if (!isOpen_) return status::kCantOpenBase;
  if (batch_) return status::kOk;
  if (lock() != status::kOk) return status::kCantLockBase;
  ErrorCode st = locking() ? readInfo() : status::kOk;
  FileSizes sizes;
  if (st == status::kOk) st = checkBaseEnd(sizes);
  if (st != status::kOk) {
    IgnoreStatus(unlock());
    return st;
  }
  batch_ = true;
  batchSizes_ = sizes;
  batchSizesKnown_ = true;
  return status::kOk;
}

ErrorCode HudsonBase::commitBatch() {
  if (!isOpen_) return status::kCantOpenBase;
  if (!batch_) return status::kOk;
  batch_ = false;
  batchSizesKnown_ = false;
  ErrorCode st = mode_ != BaseMode::Normal ? writeInfo(info_) : status::kOk;
  const ErrorCode released = unlock();
  if (st == status::kOk && released != status::kOk) st = status::kCantLockBase;
  return st;
}

// ---- the end of the base, looked over before each append ----

ErrorCode HudsonBase::readSizes(FileSizes& s) {
  if (hdr_->size(s.hdr) != dos::kOk) return Code(status::kMsgHdr, status::kSeek);
  if (toIdx_->size(s.toIdx) != dos::kOk) return Code(status::kMsgToIdx, status::kSeek);
  if (txt_->size(s.txt) != dos::kOk) return Code(status::kMsgTxt, status::kSeek);
  if (idx_->size(s.idx) != dos::kOk) return Code(status::kMsgIdx, status::kSeek);
  return status::kOk;
}

ErrorCode HudsonBase::checkBaseEnd(FileSizes& s) {
  if (const ErrorCode st = readSizes(s); st != status::kOk) return st;
  const std::uint64_t headers = s.hdr / kHeaderSize;
  const bool whole = s.hdr % kHeaderSize == 0 && s.toIdx == headers * kToIdxSize &&
                     s.idx == headers * kIdxSize;
  if (whole) {
    // Records that another writer added since are read once; a base that
    // shrank (packed by the BBS) is read afresh.
    if (!known_.valid || headers < known_.records) known_ = KnownRecords{true};
    if (headers > known_.records) {
      if (const ErrorCode st = foldRecords(known_.records, headers, known_, nullptr);
          st != status::kOk) {
        known_.valid = false;
        return st;
      }
    }
    const bool textWhole = s.txt % kBlockSize == 0 && s.txt / kBlockSize >= known_.textEnd;
    if (textWhole && known_.highestNumber <= info_.highMsg) return status::kOk;
  }
  // Something looks wrong. What is remembered may be stale (the BBS may
  // have rewritten records in place), so nothing is cut before the whole
  // base has been read afresh.
  return repairBaseEnd(s);
}

ErrorCode HudsonBase::repairBaseEnd(FileSizes& s) {
  const std::uint64_t headers = s.hdr / kHeaderSize;
  const std::uint64_t names = s.toIdx / kToIdxSize;
  const std::uint64_t entries = s.idx / kIdxSize;
  const auto [whole, most] = std::minmax({headers, names, entries});
  if (most - whole > 1) return status::kBaseCorrupted;

  // The records of the interrupted append: whatever stands beyond the last
  // message that has all three.
  struct Cut {
    HostFile* file;
    std::uint64_t size;
    std::size_t record;
    ErrorCode group;
  };
  for (const Cut& c : {Cut{hdr_.get(), s.hdr, kHeaderSize, status::kMsgHdr},
                       Cut{toIdx_.get(), s.toIdx, kToIdxSize, status::kMsgToIdx},
                       Cut{idx_.get(), s.idx, kIdxSize, status::kMsgIdx}}) {
    if (c.size != whole * c.record && c.file->truncate(whole * c.record) != dos::kOk) {
      return Code(c.group, status::kWrite);
    }
  }
  scan_.release();

  KnownRecords fresh{true};
  HudsonInfo counted = info_;
  counted.totalMsgs = 0;
  for (int b = 1; b <= kBoards; ++b) counted.active(b) = 0;
  if (const ErrorCode st = foldRecords(0, whole, fresh, &counted); st != status::kOk) {
    known_.valid = false;
    return st;
  }
  // Text blocks behind every block a header names belong to no message.
  // Blocks missing below that end (a MSGTXT.BBS cut short) stay missing:
  // the next text goes behind them.
  if (s.txt > fresh.textEnd * kBlockSize &&
      txt_->truncate(fresh.textEnd * kBlockSize) != dos::kOk) {
    known_.valid = false;
    return Code(status::kMsgTxt, status::kWrite);
  }
  // Numbers stored but not yet counted: the writer died before it wrote
  // MSGINFO.BBS, or a run in normal mode ended without closing the base.
  if (fresh.highestNumber > info_.highMsg) {
    info_.highMsg = static_cast<std::uint16_t>(fresh.highestNumber);
    info_.totalMsgs = counted.totalMsgs;
    for (int b = 1; b <= kBoards; ++b) info_.active(b) = counted.active(b);
  }
  known_ = fresh;
  return readSizes(s);
}

ErrorCode HudsonBase::foldRecords(std::uint64_t from, std::uint64_t to, KnownRecords& known,
                                  HudsonInfo* counts) {
  constexpr std::uint64_t kBatch = 512;
  std::vector<std::uint8_t> idxBytes;
  std::vector<std::uint8_t> hdrBytes;
  for (std::uint64_t first = from; first < to; first += kBatch) {
    const std::size_t n = static_cast<std::size_t>(std::min(kBatch, to - first));
    idxBytes.resize(n * kIdxSize);
    hdrBytes.resize(n * kHeaderSize);
    if (const ErrorCode st = ReadExact(*idx_, first * kIdxSize, idxBytes,
                                       Code(status::kMsgIdx, status::kSeek),
                                       Code(status::kMsgIdx, status::kRead));
        st != status::kOk) {
      return st;
    }
    if (const ErrorCode st = ReadExact(*hdr_, first * kHeaderSize, hdrBytes,
                                       Code(status::kMsgHdr, status::kSeek),
                                       Code(status::kMsgHdr, status::kRead));
        st != status::kOk) {
      return st;
    }
    const std::span<const std::uint8_t> ib(idxBytes);
    const std::span<const std::uint8_t> hb(hdrBytes);
    for (std::size_t i = 0; i < n; ++i) {
      const HudsonIndexRecord r = DecodeIndexRecord(ib.subspan(i * kIdxSize, kIdxSize));
      if (r.msgNum >= 0) {
        known.highestNumber = std::max<std::int32_t>(known.highestNumber, r.msgNum);
        if (counts != nullptr) {
          counts->totalMsgs = static_cast<std::uint16_t>(counts->totalMsgs + 1);
          if (r.board >= 1 && r.board <= kBoards) {
            counts->active(r.board) = static_cast<std::uint16_t>(counts->active(r.board) + 1);
          }
        }
      }
      // Deleted messages keep their blocks until the BBS packs the base.
      const HudsonHeader h = DecodeHeader(hb.subspan(i * kHeaderSize, kHeaderSize));
      known.textEnd =
          std::max<std::uint64_t>(known.textEnd, static_cast<std::uint64_t>(h.startBlock) + h.numBlocks);
    }
  }
  known.records = to;
  return status::kOk;
}

ErrorCode HudsonBase::writeText(const MessageText& text, std::size_t length) {
  std::vector<std::uint8_t>& buffer = textBuffer_;
  buffer.resize(kTextBufferBytes);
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
  IgnoreStatus(hdr_->truncate(undo.hdrSize));
  IgnoreStatus(toIdx_->truncate(undo.toIdxSize));
  IgnoreStatus(txt_->truncate(undo.txtSize));
  IgnoreStatus(idx_->truncate(undo.idxSize));
  if (undo.linkWritten &&
      hdr_->seek(static_cast<std::uint64_t>(undo.linkPos) * kHeaderSize) == dos::kOk) {
    IgnoreStatus(hdr_->write(undo.linkBytes));
  }
  // info_ still holds the record from before the append.
  // A record that cannot be put back is counted afresh from the index by
    // the next append.
    if (undo.infoWritten) IgnoreStatus(writeInfo(info_));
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
  // The blocks are read several in one call, never more than the limit
  // could still need (a block holds at most 255 bytes of text), so no
  // block is read that a block-by-block reader would have left alone.
  std::vector<std::uint8_t>& blocks = readBuffer_;
  std::uint32_t read = 0;
  while (st == status::kOk && read < numBlocks && collected < maxLen) {
    const std::size_t needed = (maxLen - collected + kBlockText - 1) / kBlockText;
    const std::size_t count =
        std::min<std::size_t>({numBlocks - read, std::max<std::size_t>(needed, 1), kBatchBlocks});
    blocks.resize(count * kBlockSize);
    std::size_t got = 0;
    const DosError err =
        txt_->readAt((static_cast<std::uint64_t>(startBlock) + read) * kBlockSize, blocks, got);
    if (err == dos::kSeekError) {
      st = Code(status::kMsgTxt, status::kSeek);
      break;
    }
    if (err != dos::kOk) got = 0;
    const std::size_t whole = got / kBlockSize;
    for (std::size_t b = 0; b < whole && collected < maxLen; ++b) {
      const std::uint8_t* block = blocks.data() + b * kBlockSize;
      const std::size_t n = std::min<std::size_t>(block[0], kBlockText);
      if (text.size() < collected + n) text.resize(collected + n);
      std::copy_n(block + 1, n, text.begin() + static_cast<std::ptrdiff_t>(collected));
      collected += n;
    }
    read += static_cast<std::uint32_t>(whole);
    if (whole < count && collected < maxLen) st = Code(status::kMsgTxt, status::kRead);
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
  // Another program on this machine sees the new header at once; the
  // flush to disk is what /S+ asks for, as it is for appends.
  if (flushing() && CommitFile(*hdr_) != dos::kOk) {
    return Code(status::kMsgHdr, status::kWrite);
  }
  return status::kOk;
}

// ---- the index scan ----

void HudsonBase::dropCacheWithoutLock() {
  if (locking() && !lockHeld_) scan_.release();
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
