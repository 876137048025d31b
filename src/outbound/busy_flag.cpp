#include "outbound/busy_flag.h"

#include <memory>
#include <utility>
#include <vector>

#include "core/utils.h"

namespace vmr {

namespace {

std::string FlagPattern(const std::string& base) { return base + ".BSY"; }

// Lower case: the name binkd gives its own flag, so that both programs
// create one and the same file and O_EXCL decides between them.
std::string OwnFlagName(const std::string& base) { return LowerCase(base) + ".bsy"; }

// The holder a flag names: the process id on its first line, in the
// BinkleyTerm-style convention that binkd follows ("12345\n"), and the
// machine on a second line where Velmor wrote the flag. 0: none readable
// (an empty flag, or one of a program that writes something else).
struct FlagHolder {
  std::uint32_t pid = 0;
  std::string machine;
};

FlagHolder ReadHolder(Host& host, const std::string& path) {
  FlagHolder holder;
  std::unique_ptr<HostFile> file;
  if (host.openFile(path, OpenMode::Read, file) != dos::kOk) return holder;
  std::vector<std::uint8_t> bytes(128);
  std::size_t got = 0;
  const DosError read = file->read(bytes, got);
  IgnoreStatus(file->close());
  if (read != dos::kOk) return holder;
  const std::string text(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(got));
  std::size_t i = text.find_first_not_of(" \t");
  if (i == std::string::npos) return holder;
  std::uint64_t pid = 0;
  std::size_t digits = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9' && digits < 10; ++i, ++digits) {
    pid = pid * 10 + static_cast<std::uint64_t>(text[i] - '0');
  }
  // The number must end its line: "12345", "12345\n", "12345\r\n".
  const std::size_t lineEnd = text.find('\n', i);
  const std::string rest = text.substr(i, lineEnd == std::string::npos ? std::string::npos : lineEnd - i);
  if (digits == 0 || pid == 0 || pid > 0x7FFFFFFFu ||
      rest.find_first_not_of(" \t\r") != std::string::npos) {
    return holder;
  }
  holder.pid = static_cast<std::uint32_t>(pid);
  if (lineEnd != std::string::npos) {
    std::string machine = text.substr(lineEnd + 1);
    machine = machine.substr(0, machine.find('\n'));
    while (!machine.empty() && (machine.back() == '\r' || machine.back() == ' ')) machine.pop_back();
    holder.machine = machine;
  }
  return holder;
}

bool IsOld(Host& host, const std::string& path, const BusyRules& rules) {
  std::uint32_t stamp = 0;
  if (host.getFileTime(path, stamp) != dos::kOk) return false;
  const std::uint32_t flagSeconds = UnixSeconds(stamp);
  const std::uint32_t nowSeconds = UnixSeconds(host.now());
  // A flag dated in the future (a clock set back) is never old.
  return nowSeconds > flagSeconds && nowSeconds - flagSeconds > rules.staleAfterSeconds;
}

// A flag is stale when its holder is gone: the process it names does not
// exist on this machine (a flag of another machine, named on its second
// line, is judged by its age only), or, for any flag, when it is older
// than the rules allow.
bool IsStale(Host& host, const std::string& path, const BusyRules& rules) {
  const FlagHolder holder = ReadHolder(host, path);
  if (holder.pid != 0 && (holder.machine.empty() || holder.machine == host.machineName()) &&
      holder.pid != host.processId() && !host.processExists(holder.pid)) {
    return true;
  }
  return IsOld(host, path, rules);
}

}  // namespace

BusyState BusyFlagState(Host& host, const std::string& dir, const std::string& base,
                        const BusyRules& rules) {
  const std::string d = NormaliseDir(dir);
  bool any = false;
  for (const FileInfo& f : host.findFiles(d, FlagPattern(base))) {
    any = true;
    if (!IsStale(host, d + f.name, rules)) return BusyState::kBusy;
  }
  return any ? BusyState::kStale : BusyState::kFree;
}

BusyFlag::BusyFlag(Host& host, const std::string& dir, const std::string& base,
                   const BusyRules& rules)
    : host_(host), dir_(NormaliseDir(dir)), base_(base), rules_(rules) {}

BusyFlag::BusyFlag(BusyFlag&& other) noexcept
    : host_(other.host_),
      dir_(std::move(other.dir_)),
      base_(std::move(other.base_)),
      rules_(other.rules_),
      held_(other.held_) {
  other.held_ = false;
}

BusyFlag::~BusyFlag() { release(); }

std::string BusyFlag::path() const {
  if (base_.empty()) return "";
  return dir_ + OwnFlagName(base_);
}

BusyFlag::Take BusyFlag::tryTake() {
  if (held_) return Take::kTaken;
  if (base_.empty()) {
    held_ = true;
    return Take::kTaken;
  }
  // Stale flags are removed first; a fresh one of another program means busy.
  for (const FileInfo& f : host_.findFiles(dir_, FlagPattern(base_))) {
    const std::string p = dir_ + f.name;
    if (!IsStale(host_, p, rules_)) return Take::kBusy;
    IgnoreStatus(host_.removeFile(p));
  }
  std::unique_ptr<HostFile> file;
  const DosError e = host_.openFile(path(), OpenMode::CreateNew, file);
  if (e == dos::kFileExists) return Take::kBusy;
  if (e != dos::kOk) return Take::kFailed;
  // Who holds it, so that a run killed while holding it strands nothing:
  // the next run finds the process gone and takes the flag over at once.
  // Until these lines are in, the flag reads as one without an id and
  // counts as busy by its age.
  const std::string holder =
      std::to_string(host_.processId()) + "\n" + host_.machineName() + "\n";
  IgnoreStatus(
      file->write({reinterpret_cast<const std::uint8_t*>(holder.data()), holder.size()}));
  IgnoreStatus(file->close());
  held_ = true;
  // Another program may have made its flag in another letter case between
  // the search and the creation; then it came first and ours goes again.
  const std::string own = OwnFlagName(base_);
  for (const FileInfo& f : host_.findFiles(dir_, FlagPattern(base_))) {
    if (f.name != own) {
      release();
      return Take::kBusy;
    }
  }
  return Take::kTaken;
}

BusyFlag::Take BusyFlag::take() {
  Take t = tryTake();
  for (std::uint32_t waited = 0; t == Take::kBusy && waited < rules_.waitSeconds; ++waited) {
    host_.sleepMs(1000);
    t = tryTake();
  }
  return t;
}

void BusyFlag::release() {
  if (!held_) return;
  held_ = false;
  if (!base_.empty()) IgnoreStatus(host_.removeFile(path()));
}

}  // namespace vmr
