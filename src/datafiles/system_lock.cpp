#include "datafiles/system_lock.h"

#include <utility>
#include <vector>

#include "core/utils.h"

namespace vmr {

namespace {

// The locked byte: the first of the file, whatever it holds.
constexpr std::uint64_t kLockOffset = 0;
constexpr std::uint64_t kLockLength = 1;

}  // namespace

SystemLock::SystemLock(Host& host, const std::string& dir, std::string program)
    : host_(host), path_(NormaliseDir(dir) + kSystemLockFile), program_(std::move(program)) {}

SystemLock::~SystemLock() { release(); }

SystemLock::Take SystemLock::open() {
  if (file_) return Take::kTaken;
  // Made when missing; never truncated on opening, so that the lines of
  // the holder stay readable for the program that waits for it.
  for (int attempt = 0; attempt < 3; ++attempt) {
    lastError_ = host_.openFile(path_, OpenMode::ReadWrite, file_);
    if (lastError_ != dos::kFileNotFound) break;
    lastError_ = host_.openFile(path_, OpenMode::CreateNew, file_);
    if (lastError_ != dos::kFileExists) break;
  }
  if (lastError_ != dos::kOk) {
    file_.reset();
    return Take::kFailed;
  }
  return Take::kTaken;
}

SystemLock::Take SystemLock::lockOpened(std::uint32_t waitMs) {
  lastError_ = file_->lockRegionWaiting(kLockOffset, kLockLength, waitMs);
  if (lastError_ == dos::kLockViolation) return Take::kBusy;
  if (lastError_ != dos::kOk) return Take::kFailed;
  held_ = true;
  const std::string lines =
      std::to_string(host_.processId()) + "\n" + host_.machineName() + "\n" + program_ + "\n";
  // Only for the messages of others: a line that cannot be written
  // changes nothing about the lock.
  if (file_->truncate(0) == dos::kOk) {
    IgnoreStatus(file_->writeAt(
        0, {reinterpret_cast<const std::uint8_t*>(lines.data()), lines.size()}));
  }
  return Take::kTaken;
}

SystemLock::Take SystemLock::tryTake() { return take(0); }

SystemLock::Take SystemLock::take(std::uint32_t waitMs) {
  if (held_) return Take::kTaken;
  if (const Take t = open(); t != Take::kTaken) return t;
  return lockOpened(waitMs);
}

void SystemLock::release() {
  if (!file_) return;
  if (held_) IgnoreStatus(file_->unlockRegion(kLockOffset, kLockLength));
  held_ = false;
  // Closing lets go of the lock in any case.
  IgnoreStatus(file_->close());
  file_.reset();
}

std::string SystemLock::holderText() {
  std::unique_ptr<HostFile> file;
  std::string text;
  if (host_.openFile(path_, OpenMode::Read, file) == dos::kOk) {
    std::vector<std::uint8_t> bytes(200);
    std::size_t got = 0;
    if (file->read(bytes, got) == dos::kOk) text.assign(bytes.begin(), bytes.begin() + got);
    IgnoreStatus(file->close());
  }
  std::vector<std::string> lines;
  for (std::size_t from = 0; from < text.size() && lines.size() < 3;) {
    const std::size_t end = text.find('\n', from);
    lines.push_back(text.substr(from, end == std::string::npos ? std::string::npos : end - from));
    from = end == std::string::npos ? text.size() : end + 1;
  }
  lines.resize(3);
  const std::string& pid = lines[0];
  if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) {
    return "another program";
  }
  return (lines[2].empty() ? "" : lines[2] + ", ") + "process " + pid +
         (lines[1].empty() ? "" : " on " + lines[1]);
}

std::string SystemBusyText(SystemLock& lock, const std::string& what) {
  return "A Velmor run is working on this system (" + lock.holderText() + ", " +
         kSystemLockFile + "); " + what;
}

}  // namespace vmr
