#include "import/serial_file.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <utility>

#include "core/coding.h"

namespace vmr {

namespace {

constexpr char kHeader[] = "Velmor seri10\x1A";
constexpr std::size_t kHeaderSize = 14;
constexpr std::size_t kMsgidOffset = 14;
constexpr std::size_t kEidOffset = 18;

std::uint32_t Later(std::uint32_t a, std::uint32_t b) { return SerialAfter(a, b) ? a : b; }

ErrorCode DupeLinkCode(ErrorCode kind) { return status::Code(status::kDupeLinkFiles, kind); }

// The lock that makes one run at a time change the file; released when
// the object goes.
class SerialLock {
 public:
  explicit SerialLock(Host& host) : host_(host) {}
  SerialLock(const SerialLock&) = delete;
  SerialLock& operator=(const SerialLock&) = delete;
  ~SerialLock() {
    if (file_ == nullptr) return;
    if (locked_) IgnoreStatus(file_->unlockRegion(0, 1));
    IgnoreStatus(file_->close());
  }

  // Opens (or makes) the lock file and takes its first byte, waiting in
  // steps while another run holds it.
  ErrorCode Take(const std::string& path) {
    if (host_.openFile(path, OpenMode::ReadWrite, file_) != dos::kOk &&
        host_.openFile(path, OpenMode::CreateNew, file_) != dos::kOk &&
        host_.openFile(path, OpenMode::ReadWrite, file_) != dos::kOk) {
      file_.reset();
      return DupeLinkCode(status::kCreate);
    }
    for (std::uint32_t waited = 0;; waited += kSerialLockStepMs) {
      if (file_->lockRegion(0, 1) == dos::kOk) {
        locked_ = true;
        return status::kOk;
      }
      if (waited >= kSerialLockWaitMs) return DupeLinkCode(status::kLocked);
      host_.sleepMs(kSerialLockStepMs);
    }
  }

 private:
  Host& host_;
  std::unique_ptr<HostFile> file_;
  bool locked_ = false;
};

}  // namespace

void EncodeSerialRecord(const SerialRecord& record, std::uint8_t (&out)[kSerialFileSize]) {
  std::memcpy(out, kHeader, kHeaderSize);
  std::span<std::uint8_t> bytes(out, kSerialFileSize);
  PutU32(bytes, kMsgidOffset, record.msgid);
  PutU32(bytes, kEidOffset, record.eid);
}

bool DecodeSerialRecord(const std::uint8_t* data, std::size_t size, SerialRecord& record) {
  record = SerialRecord{};
  if (size < kSerialFileSize || std::memcmp(data, kHeader, kHeaderSize) != 0) return false;
  std::span<const std::uint8_t> bytes(data, kSerialFileSize);
  record.msgid = GetU32(bytes, kMsgidOffset);
  record.eid = GetU32(bytes, kEidOffset);
  return true;
}

SerialFile::SerialFile(Host& host, std::string directory)
    : host_(host), directory_(std::move(directory)) {}

ErrorCode SerialFile::Start(MessageSerials& serials) {
  StartSerials(host_, serials);
  serials.reservation = this;
  const ErrorCode st = Reserve(serials, true);
  if (st != status::kOk && status_ == status::kOk) status_ = st;
  return st;
}

void SerialFile::Extend(MessageSerials& serials) {
  const ErrorCode st = Reserve(serials, false);
  if (st != status::kOk && status_ == status::kOk) status_ = st;
}

namespace {

// The record of one file; `found` is false for a missing, short or
// foreign one, which reserves nothing.
ErrorCode ReadOne(Host& host, const std::string& path, SerialRecord& record, bool& found) {
  record = SerialRecord{};
  found = false;
  std::unique_ptr<HostFile> file;
  if (host.openFile(path, OpenMode::Read, file) != dos::kOk) return status::kOk;
  std::array<std::uint8_t, kSerialFileSize> bytes{};
  std::size_t got = 0;
  const DosError err = file->read(bytes, got);
  IgnoreStatus(file->close());
  if (err != dos::kOk) return DupeLinkCode(status::kRead);
  found = DecodeSerialRecord(bytes.data(), got, record);
  return status::kOk;
}

}  // namespace

ErrorCode SerialFile::ReadRecord(SerialRecord& record, bool& found) {
  // A run that died between putting the old file away and renaming the
  // new one left its reservation in the temporary file alone; a whole one
  // counts as well.
  SerialRecord kept;
  SerialRecord pending;
  bool keptFound = false;
  bool pendingFound = false;
  const ErrorCode st = ReadOne(host_, directory_ + kSerialFileName, kept, keptFound);
  const ErrorCode temp = ReadOne(host_, directory_ + kSerialTempName, pending, pendingFound);
  found = keptFound || pendingFound;
  if (keptFound && pendingFound) {
    record.msgid = Later(kept.msgid, pending.msgid);
    record.eid = Later(kept.eid, pending.eid);
  } else {
    record = keptFound ? kept : pending;
  }
  return st != status::kOk ? st : temp;
}

ErrorCode SerialFile::WriteRecord(const SerialRecord& record) {
  const std::string temp = directory_ + kSerialTempName;
  std::unique_ptr<HostFile> file;
  if (host_.openFile(temp, OpenMode::Create, file) != dos::kOk) {
    return DupeLinkCode(status::kCreate);
  }
  std::uint8_t bytes[kSerialFileSize];
  EncodeSerialRecord(record, bytes);
  const bool written = file->write(bytes) == dos::kOk && file->commit() == dos::kOk;
  const bool closed = file->close() == dos::kOk;
  if (!written || !closed) {
    IgnoreStatus(host_.removeFile(temp));
    return DupeLinkCode(written ? status::kClose : status::kWrite);
  }
  // The host renames over no file: the old one goes first. Until the
  // rename the committed temporary file holds the reservation (ReadRecord
  // reads both), so no moment leaves it on no disk.
  const std::string target = directory_ + kSerialFileName;
  if (host_.fileExists(target) && host_.removeFile(target) != dos::kOk) {
    IgnoreStatus(host_.removeFile(temp));
    return DupeLinkCode(status::kWrite);
  }
  if (host_.moveFile(temp, target) != dos::kOk) return DupeLinkCode(status::kWrite);
  return status::kOk;
}

ErrorCode SerialFile::Reserve(MessageSerials& serials, bool starting) {
  SerialLock lock(host_);
  ErrorCode st = lock.Take(directory_ + kSerialLockName);
  SerialRecord stored;
  bool found = false;
  // Without the lock the file is still read: starting above it is right
  // whoever holds the lock.
  const ErrorCode read = ReadRecord(stored, found);
  if (st == status::kOk) st = read;
  // Nothing reserved yet: the serials' own values are the first.
  if (!found) stored = SerialRecord{serials.msgidSerial, serials.eidSerial};

  // At the start each serial holds the last one handed out (the clock's);
  // the next goes above what the file reserved. When a block runs out the
  // serial about to be handed out lies just past it, and only that kind
  // needs a new block; it moves above the file when another run reserved
  // further meanwhile.
  SerialRecord wanted = stored;
  if (starting || SerialAfter(serials.msgidSerial, serials.msgidReserved)) {
    serials.msgidSerial = Later(serials.msgidSerial, starting ? stored.msgid : stored.msgid + 1);
    serials.msgidReserved = serials.msgidSerial + (starting ? kSerialBlock : kSerialBlock - 1);
  }
  if (starting || SerialAfter(serials.eidSerial, serials.eidReserved)) {
    serials.eidSerial = Later(serials.eidSerial, starting ? stored.eid : stored.eid + 1);
    serials.eidReserved = serials.eidSerial + (starting ? kSerialBlock : kSerialBlock - 1);
  }
  // The file never goes below a block this run still uses.
  wanted.msgid = Later(stored.msgid, serials.msgidReserved);
  wanted.eid = Later(stored.eid, serials.eidReserved);
  if (st == status::kOk) st = WriteRecord(wanted);
  if (st != status::kOk) {
    // Not on the disk: the next serial asks again rather than trust a
    // block no later run would know of.
    serials.msgidReserved = serials.msgidSerial;
    serials.eidReserved = serials.eidSerial;
  }
  return st;
}

}  // namespace vmr
