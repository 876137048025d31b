/*
 * Loads and saves the area file whole, with nothing cached between calls. Reading one area loads
 * every record and copies one out; writing one loads them afresh, replaces one and passes the full
 * list to saveAll. A failed load therefore ends a write before the file is touched.
 */
#include "setup/area_store.h"

#include <algorithm>

#include "setup/setup_files.h"

namespace vmr::setup {

namespace {
constexpr ErrorCode Code(ErrorCode kind) { return status::Code(status::kAreaFile, kind); }
}  // namespace

ErrorCode AreaStore::load(std::vector<AreaRecordBytes>& records) const {
  records.clear();
  std::vector<std::uint8_t> bytes;
  const DosError e = LoadWholeFile(host_, path(), bytes);
  if (e == dos::kFileNotFound || e == dos::kPathNotFound) return Code(status::kOpen);
  if (e != dos::kOk) return Code(status::kRead);
  // The length must be exactly 500 * 400 = 200000 bytes; otherwise the caller's list, cleared
  // above, stays empty.
  if (bytes.size() != kAreaRecordSize * static_cast<std::size_t>(kAreaCount)) return Code(status::kFormat);
  records.resize(kAreaCount);
  for (std::size_t k = 0; k < records.size(); ++k) {
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(k * kAreaRecordSize), kAreaRecordSize,
                records[k].begin());
  }
  return status::kOk;
}

ErrorCode AreaStore::read(int area, AreaRecordBytes& record) const {
  if (area < 1 || area > kAreaCount) return Code(status::kRead);
  std::vector<AreaRecordBytes> all;
  if (const ErrorCode rc = load(all); rc != status::kOk) return rc;
  record = all[static_cast<std::size_t>(area - 1)];
  return status::kOk;
}

ErrorCode AreaStore::write(int area, const AreaRecordBytes& record) {
  if (area < 1 || area > kAreaCount) return Code(status::kWrite);
  std::vector<AreaRecordBytes> all;
  if (const ErrorCode rc = load(all); rc != status::kOk) return rc;
  all[static_cast<std::size_t>(area - 1)] = record;
  return saveAll(all);
}

// The count is not checked here, so pass the complete list: load refuses a file of any other
// length.
ErrorCode AreaStore::saveAll(const std::vector<AreaRecordBytes>& records) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(records.size() * kAreaRecordSize);
  for (const auto& r : records) bytes.insert(bytes.end(), r.begin(), r.end());
  return SaveWholeFile(host_, path(), bytes) == dos::kOk ? status::kOk : Code(status::kWrite);
}

}  // namespace vmr::setup
