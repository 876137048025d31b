#include "host/fake_host.h"

#include <utility>

namespace vmr {

namespace {

// A real file whose writes first ask the fake host for permission, so a
// test can make exactly the n-th write of a run fail. The host must
// outlive the file.
class FaultyFile : public HostFile {
 public:
  FaultyFile(FakeHost& host, std::unique_ptr<HostFile> base, std::string path)
      : host_(host), base_(std::move(base)), path_(std::move(path)) {}

  DosError read(std::span<std::uint8_t> buf, std::size_t& got) override {
    if (host_.readError != dos::kOk) {
      got = 0;
      return host_.readError;
    }
    return base_->read(buf, got);
  }
  DosError write(std::span<const std::uint8_t> data) override {
    if (!host_.admitWrite()) return dos::kWriteFault;
    return base_->write(data);
  }
  DosError readAt(std::uint64_t pos, std::span<std::uint8_t> buf, std::size_t& got) override {
    if (host_.readError != dos::kOk) {
      got = 0;
      return host_.readError;
    }
    return base_->readAt(pos, buf, got);
  }
  DosError writeAt(std::uint64_t pos, std::span<const std::uint8_t> data) override {
    if (!host_.admitWrite()) return dos::kWriteFault;
    return base_->writeAt(pos, data);
  }
  DosError sizeWhenOpened(std::uint64_t& out) override { return base_->sizeWhenOpened(out); }
  DosError seek(std::uint64_t pos) override { return base_->seek(pos); }
  DosError position(std::uint64_t& pos) override { return base_->position(pos); }
  DosError size(std::uint64_t& out) override { return base_->size(out); }
  DosError truncate(std::uint64_t length) override {
    return host_.truncateError != dos::kOk ? host_.truncateError : base_->truncate(length);
  }
  DosError commit() override {
    return host_.commitError != dos::kOk ? host_.commitError : base_->commit();
  }
  DosError lockRegion(std::uint64_t offset, std::uint64_t length) override {
    if (host_.locksHeldElsewhere.count(path_) != 0) return dos::kLockViolation;
    return base_->lockRegion(offset, length);
  }
  DosError lockRegionWaiting(std::uint64_t offset, std::uint64_t length,
                             std::uint32_t waitMs) override {
    const auto other = host_.locksHeldElsewhere.find(path_);
    if (other == host_.locksHeldElsewhere.end()) {
      return base_->lockRegionWaiting(offset, length, waitMs);
    }
    if (other->second == FakeHost::kHeldForEver || waitMs < other->second) {
      host_.sleepMs(waitMs);
      if (other->second != FakeHost::kHeldForEver) other->second -= waitMs;
      return dos::kLockViolation;
    }
    host_.sleepMs(other->second);
    host_.locksHeldElsewhere.erase(other);
    return base_->lockRegion(offset, length);
  }
  DosError unlockRegion(std::uint64_t offset, std::uint64_t length) override {
    return base_->unlockRegion(offset, length);
  }
  DosError nameAs(const std::string& path) override {
    if (host_.beforeRename) host_.beforeRename("", path);
    return base_->nameAs(path);
  }
  DosError close() override {
    const DosError closed = base_->close();
    return host_.closeError != dos::kOk ? host_.closeError : closed;
  }

 private:
  FakeHost& host_;
  std::unique_ptr<HostFile> base_;
  std::string path_;  // as opened, for locksHeldElsewhere
};

// Century years count only when divisible by 400: 2000 is a leap year, 1900 is not.
bool IsLeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(int y, int m) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (m < 1 || m > 12) return 31;
  return m == 2 && IsLeapYear(y) ? 29 : kDays[m - 1];
}

// Moves `t` on by `hundredths`, carrying into seconds, minutes, hours and
// days (with the weekday and the month and year ends).
void Advance(DateTime& t, std::uint64_t hundredths) {
  // Each step adds the next field to the carry and splits the sum again. One hundredth after
  // 23:59:59.99 on 31 December 1999 gives 100, then 60, 60 and 24, so all time fields become 0 and
  // one day is carried.
  std::uint64_t total = static_cast<std::uint64_t>(t.hundredths) + hundredths;
  t.hundredths = static_cast<int>(total % 100);
  total = total / 100 + static_cast<std::uint64_t>(t.second);
  t.second = static_cast<int>(total % 60);
  total = total / 60 + static_cast<std::uint64_t>(t.minute);
  t.minute = static_cast<int>(total % 60);
  total = total / 60 + static_cast<std::uint64_t>(t.hour);
  t.hour = static_cast<int>(total % 24);
  std::uint64_t days = total / 24;
  t.dayOfWeek = static_cast<int>((static_cast<std::uint64_t>(t.dayOfWeek) + days) % 7);
  while (days > 0) {
    --days;
    // Days are added one by one so that each month end is tested with the length of the month and
    // year then reached.
    if (++t.day > DaysInMonth(t.year, t.month)) {
      t.day = 1;
      if (++t.month > 12) {
        t.month = 1;
        ++t.year;
      }
    }
  }
}

}  // namespace

FakeHost::FakeHost() {
  // Saturday, 1 January 2000, midnight: a date that shows every field with
  // two digits and a year change is one day away in either direction.
  clock.year = 2000;
  clock.month = 1;
  clock.day = 1;
  clock.hour = 0;
  clock.minute = 0;
  clock.second = 0;
  clock.hundredths = 0;
  clock.dayOfWeek = 6;
}

void FakeHost::failWriteNumber(std::uint64_t n, bool failAllAfter) {
  // n counts from the present moment, not from the start of the run: after 4 writes, n = 2 sets
  // the failure at write 6. Passing 0 removes a planned failure.
  failAt_ = n == 0 ? 0 : writeCount_ + n;
  failAllAfter_ = n != 0 && failAllAfter;
}

bool FakeHost::admitWrite() {
  // Refused writes are counted as well, across all files of this host. The count goes up before
  // the hook runs, so the hook sees the number of the write in progress, starting at 1.
  ++writeCount_;
  if (beforeWrite) beforeWrite(writeCount_);
  if (failAt_ == 0) return true;
  if (writeCount_ == failAt_) return false;
  // Without failAllAfter_ only the one write fails, and a retry is admitted because it has the
  // next number.
  return !(failAllAfter_ && writeCount_ > failAt_);
}

DosError FakeHost::openFile(const std::string& path, OpenMode mode,
                            std::unique_ptr<HostFile>& out) {
  if (beforeOpen) beforeOpen(path, mode);
  std::unique_ptr<HostFile> file;
  const DosError err = LinuxHost::openFile(path, mode, file);
  if (err != dos::kOk) {
    out.reset();
    return err;
  }
  out = std::make_unique<FaultyFile>(*this, std::move(file), path);
  return dos::kOk;
}

DosError FakeHost::createUnnamed(const std::string& dir, std::unique_ptr<HostFile>& out) {
  out.reset();
  if (!unnamedFiles) return dos::kInvalidFunction;
  std::unique_ptr<HostFile> file;
  const DosError err = LinuxHost::createUnnamed(dir, file);
  if (err != dos::kOk) return err;
  out = std::make_unique<FaultyFile>(*this, std::move(file), "");
  return dos::kOk;
}

DosError FakeHost::replaceFile(const std::string& from, const std::string& to) {
  // The hook runs before the injected error is considered, so it also sees replacements that then
  // fail without touching either file.
  if (beforeRename) beforeRename(from, to);
  if (replaceError != dos::kOk) return replaceError;
  return LinuxHost::replaceFile(from, to);
}

DosError FakeHost::moveFile(const std::string& from, const std::string& to) {
  if (beforeRename) beforeRename(from, to);
  return LinuxHost::moveFile(from, to);
}

DosError FakeHost::placeFile(const std::string& from, const std::string& to) {
  if (beforeRename) beforeRename(from, to);
  return LinuxHost::placeFile(from, to);
}

DosError FakeHost::removeFile(const std::string& path) {
  if (beforeRemove) beforeRemove(path);
  return LinuxHost::removeFile(path);
}

std::uint32_t FakeHost::ticks() {
  // The caller gets the value from before the step, so with a tickStep of 1 and a count of 7 two
  // calls return 7 and 8. A nonzero step lets a loop that only polls the timer come to an end.
  const std::uint32_t t = tickCount;
  tickCount += tickStep;
  return t;
}

void FakeHost::sleepMs(std::uint32_t ms) {
  sleptMs += ms;
  Advance(clock, ms / 10);
  // The timer runs on while the program waits (18.2 ticks a second), so a
  // loop that waits for some ticks to pass ends under the fake as well.
  tickMs_ += ms;
  // 91 / 5000 is 18.2 / 1000 in whole numbers. Working from the total keeps fractions between
  // calls: a first sleep of 30 ms gives 2730 / 5000 = 0 ticks, a second one 5460 / 5000 = 1.
  const std::uint64_t ticksNow = tickMs_ * 91 / 5000;
  // Only the difference is added, which preserves the steps made by ticks() and any value the test
  // has set.
  tickCount += static_cast<std::uint32_t>(ticksNow - ticksCounted_);
  ticksCounted_ = ticksNow;
}

std::uint64_t FakeHost::freeDiskBytes(const std::string& dir) {
  const auto it = freeDiskByDir.find(dir);
  // The directory must match the map key exactly as text; any other spelling gets the default.
  return it != freeDiskByDir.end() ? it->second : defaultFreeDisk;
}

std::optional<std::string> FakeHost::getEnv(const std::string& name) {
  const auto it = environment.find(name);
  if (it == environment.end()) return std::nullopt;
  return it->second;
}

ProgramResult FakeHost::runProgram(const std::string& commandLine) {
  // Recorded before the handler runs, so the handler already finds its own command at the end of
  // the list. Shell commands go into the same list, in call order.
  commandsRun.push_back(commandLine);
  if (programHandler) return programHandler(commandLine);
  return ProgramResult{};
}

ProgramResult FakeHost::runProgramWatched(const std::string& commandLine,
                                          const std::function<bool()>& keepGoing) {
  if (!watchedProgramHandler) return Host::runProgramWatched(commandLine, keepGoing);
  commandsRun.push_back(commandLine);
  return watchedProgramHandler(commandLine, keepGoing);
}

ProgramResult FakeHost::runShellCommand(const std::string& command) {
  commandsRun.push_back(command);
  if (programHandler) return programHandler(command);
  return ProgramResult{};
}

}  // namespace vmr
