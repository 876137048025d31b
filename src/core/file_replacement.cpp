#include "core/file_replacement.h"

#include <cstdio>

namespace vmr {

namespace {

constexpr int kNames = 100;

// "DIR/DUPES.VMR" and 7 give "DIR/DUPES.$07".
std::string TemporaryNameFor(const std::string& path, int number) {
  const std::size_t slash = path.find_last_of("/\\");
  const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  std::size_t dot = path.rfind('.');
  if (dot == std::string::npos || dot < nameStart) dot = path.size();
  char suffix[8];
  std::snprintf(suffix, sizeof suffix, ".$%02d", number);
  return path.substr(0, dot) + suffix;
}

// A writer holds the lock on its new file from the create until the file
// has its final name; a name that can be locked belongs to nobody.
bool LeftBehind(Host& host, const std::string& name) {
  std::unique_ptr<HostFile> probe;
  if (host.openFile(name, OpenMode::Read, probe) != dos::kOk) return false;
  const bool unowned = probe->lockRegion(0, 1) == dos::kOk;
  IgnoreStatus(probe->close());
  return unowned;
}

}  // namespace

FileReplacement::~FileReplacement() { abandon(); }

DosError FileReplacement::begin(const std::string& path, Purpose purpose) {
  abandon();
  path_ = path;
  firstError_ = dos::kOk;
  // A directory in the way would only refuse the replacement at the end.
  if (purpose == Purpose::kReplace && host_.directoryExists(path)) return dos::kAccessDenied;
  unnamed_ = false;
  if (purpose == Purpose::kPlaceAsNew) {
    const std::size_t slash = path.find_last_of("/\\");
    const std::string dir = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    std::unique_ptr<HostFile> file;
    if (host_.createUnnamed(dir, file) == dos::kOk) {
      file_ = std::move(file);
      unnamed_ = true;
      return dos::kOk;
    }
  }
  DosError last = dos::kFileExists;
  for (int n = 0; n < kNames; ++n) {
    const std::string name = TemporaryNameFor(path, n);
    for (int attempt = 0; attempt < 2; ++attempt) {
      std::unique_ptr<HostFile> file;
      last = host_.openFile(name, OpenMode::CreateNew, file);
      if (last == dos::kOk) {
        if (file->lockRegion(0, 1) == dos::kOk) {
          file_ = std::move(file);
          tempName_ = name;
          return dos::kOk;
        }
        // Another run took it for a left-over in the same instant; it
        // removes the name, this run goes on with the next one.
        IgnoreStatus(file->close());
        break;
      }
      if (last != dos::kFileExists) return last;
      if (attempt > 0 || !LeftBehind(host_, name)) break;
      IgnoreStatus(host_.removeFile(name));
    }
  }
  return last;
}

DosError FileReplacement::write(std::span<const std::uint8_t> bytes) {
  if (!file_) return dos::kInvalidHandle;
  if (firstError_ != dos::kOk) return firstError_;
  firstError_ = file_->write(bytes);
  return firstError_;
}

DosError FileReplacement::finish() {
  if (!file_) return dos::kInvalidHandle;
  DosError err = firstError_;
  if (err == dos::kOk) err = file_->commit();
  // Renamed while still open and locked, so that no other run can take
  // the name for a left-over between the close and the rename.
  if (err == dos::kOk) err = host_.replaceFile(tempName_, path_);
  if (err != dos::kOk) {
    abandon();
    return err;
  }
  tempName_.clear();
  const DosError closed = file_->close();
  file_.reset();
  // The new contents are committed and in place; a close that complains
  // now cannot take them back.
  (void)closed;
  return dos::kOk;
}

DosError FileReplacement::commit() {
  if (!file_) return dos::kInvalidHandle;
  if (firstError_ == dos::kOk) firstError_ = file_->commit();
  return firstError_;
}

DosError FileReplacement::placeAsNew(const std::string& name) { return place(name, false); }

DosError FileReplacement::placeAsNamed(const std::string& name) { return place(name, true); }

DosError FileReplacement::place(const std::string& name, bool exactName) {
  if (!file_) return dos::kInvalidHandle;
  if (unnamed_) {
    DosError err = firstError_;
    // The link itself refuses only the exact name; another letter case
    // of it is looked for first unless the writer knows the names.
    if (err == dos::kOk && !exactName && host_.fileExists(name)) return dos::kFileExists;
    if (err == dos::kOk) err = file_->nameAs(name);
    if (err == dos::kFileExists) return err;
    if (err != dos::kOk) {
      abandon();
      return err;
    }
    unnamed_ = false;
    IgnoreStatus(file_->close());
    file_.reset();
    return dos::kOk;
  }
  DosError err = firstError_;
  // Moved while still open and locked, as finish does. The move never
  // replaces an existing file.
  if (err == dos::kOk) {
    err = exactName ? host_.placeFile(tempName_, name) : host_.moveFile(tempName_, name);
  }
  if (err != dos::kOk) {
    // A taken name leaves the new file for the next name to be offered.
    if (err == dos::kFileExists ||
        (!exactName && firstError_ == dos::kOk && host_.fileExists(name))) {
      return dos::kFileExists;
    }
    abandon();
    return err;
  }
  tempName_.clear();
  IgnoreStatus(file_->close());
  file_.reset();
  return dos::kOk;
}

void FileReplacement::abandon() {
  if (!file_) return;
  unnamed_ = false;
  // The name goes while the lock still guards it.
  if (!tempName_.empty()) IgnoreStatus(host_.removeFile(tempName_));
  IgnoreStatus(file_->close());
  file_.reset();
  tempName_.clear();
}

}  // namespace vmr
