/*
 * Saves through a FileReplacement that is begun, filled and finished in that order, and loads by
 * asking for the size first and reading that many bytes in one call.
 */
#include "setup/setup_files.h"

#include <memory>

#include "core/file_replacement.h"

namespace vmr::setup {

DosError SaveWholeFile(Host& host, const std::string& path, const std::vector<std::uint8_t>& bytes) {
  FileReplacement replacement(host);
  if (const DosError e = replacement.begin(path); e != dos::kOk) return e;
  // Empty content skips the write and goes straight to finish.
  if (!bytes.empty()) {
    if (const DosError e = replacement.write(bytes); e != dos::kOk) {
      replacement.abandon();
      return e;
    }
  }
  return replacement.finish();
}

DosError SaveWholeFile(Host& host, const std::string& path, const std::string& bytes) {
  return SaveWholeFile(host, path, std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
}

DosError LoadWholeFile(Host& host, const std::string& path, std::vector<std::uint8_t>& bytes) {
  bytes.clear();
  std::unique_ptr<HostFile> file;
  if (const DosError e = host.openFile(path, OpenMode::Read, file); e != dos::kOk) return e;
  std::uint64_t size = 0;
  DosError e = file->size(size);
  if (e == dos::kOk) {
    bytes.resize(static_cast<std::size_t>(size));
    std::size_t got = 0;
    if (!bytes.empty()) e = file->read(bytes, got);
    // A short read counts as a fault, so bytes ends up as the whole file or empty.
    if (e == dos::kOk && got != bytes.size()) e = dos::kReadFault;
  }
  const DosError closed = file->close();
  // An earlier error wins over one from closing.
  if (e == dos::kOk) e = closed;
  if (e != dos::kOk) bytes.clear();
  return e;
}

}  // namespace vmr::setup
