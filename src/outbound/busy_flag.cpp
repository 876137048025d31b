#include "outbound/busy_flag.h"

#include <utility>
#include <vector>

#include "core/utils.h"

namespace vmr {

namespace {

std::string FlagPattern(const std::string& base) { return base + ".BSY"; }

// Lower case: the name binkd gives its own flag, so that both programs
// create one and the same file and O_EXCL decides between them.
std::string OwnFlagName(const std::string& base) { return LowerCase(base) + ".bsy"; }

bool IsStale(Host& host, const std::string& path, const BusyRules& rules) {
  std::uint32_t stamp = 0;
  if (host.getFileTime(path, stamp) != dos::kOk) return false;
  const std::uint32_t flagSeconds = UnixSeconds(stamp);
  const std::uint32_t nowSeconds = UnixSeconds(host.now());
  // A flag dated in the future (a clock set back) is never stale.
  return nowSeconds > flagSeconds && nowSeconds - flagSeconds > rules.staleAfterSeconds;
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
