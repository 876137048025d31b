/*
 * Reads and changes the node file as a whole. Each change loads all records afresh, alters that
 * copy in memory and hands it to one common save, which writes a temporary file and swaps it in.
 * No records are kept between calls, so each call works on what the file holds at that moment, and
 * a failed load ends a change before anything is written.
 */
#include "setup/node_store.h"

#include <memory>

namespace vmr::setup {

namespace {
constexpr ErrorCode Code(ErrorCode kind) { return status::Code(status::kNodeFile, kind); }
}  // namespace

// Delivers either all records or none: `records` is empty after every failure, including a read
// that breaks off halfway.
ErrorCode NodeStore::load(std::vector<NodeRecordBytes>& records) const {
  records.clear();
  std::unique_ptr<HostFile> file;
  if (host_.openFile(path(), OpenMode::Read, file) != dos::kOk) return Code(status::kOpen);
  std::uint64_t size = 0;
  if (file->size(size) != dos::kOk) {
    IgnoreStatus(file->close());
    return Code(status::kRead);
  }
  // With 794-byte records, 1588 bytes make two records; 1600 would leave 12 bytes over and is
  // refused.
  if (size % kNodeRecordSize != 0) {
    IgnoreStatus(file->close());
    return Code(status::kFormat);
  }
  records.resize(static_cast<std::size_t>(size / kNodeRecordSize));
  for (auto& record : records) {
    std::size_t got = 0;
    if (file->read(record, got) != dos::kOk || got != kNodeRecordSize) {
      IgnoreStatus(file->close());
      records.clear();
      return Code(status::kRead);
    }
  }
  IgnoreStatus(file->close());
  return status::kOk;
}

ErrorCode NodeStore::count(std::uint32_t& records) const {
  std::vector<NodeRecordBytes> all;
  const ErrorCode rc = load(all);
  records = static_cast<std::uint32_t>(all.size());
  return rc;
}

ErrorCode NodeStore::read(std::uint32_t k, NodeRecordBytes& record) const {
  std::vector<NodeRecordBytes> all;
  if (const ErrorCode rc = load(all); rc != status::kOk) return rc;
  if (k >= all.size()) return Code(status::kRead);
  record = all[k];
  return status::kOk;
}

ErrorCode NodeStore::rewrite(std::uint32_t k, const NodeRecordBytes& record) {
  std::vector<NodeRecordBytes> all;
  if (const ErrorCode rc = load(all); rc != status::kOk) return rc;
  // `k` may be one past the end, which appends: in a file of three records, 3 adds a fourth, while
  // 4 would leave a gap and is refused.
  if (k > all.size()) return Code(status::kRead);
  if (k == all.size()) {
    all.push_back(record);
  } else {
    all[k] = record;
  }
  return saveWhole(all);
}

ErrorCode NodeStore::append(const NodeRecordBytes& record, std::uint32_t& k) {
  std::vector<NodeRecordBytes> all;
  if (const ErrorCode rc = load(all); rc != status::kOk) return rc;
  // Set before the save, so the number means something only when the result is kOk.
  k = static_cast<std::uint32_t>(all.size());
  all.push_back(record);
  return saveWhole(all);
}

ErrorCode NodeStore::remove(std::uint32_t k) {
  std::vector<NodeRecordBytes> all;
  if (const ErrorCode rc = load(all); rc != status::kOk) return rc;
  if (k >= all.size()) return Code(status::kRead);
  // Later records change their numbers: with record 1 gone, the old 2 becomes 1. A node list built
  // earlier then points at the wrong records and must be rebuilt.
  all.erase(all.begin() + k);
  return saveWhole(all);
}

// Does not look for an existing file first; one that is there is replaced by the empty one.
ErrorCode NodeStore::create() { return saveWhole({}); }

ErrorCode NodeStore::saveWhole(const std::vector<NodeRecordBytes>& records) {
  const std::string temp = dir_ + kNodeTempName;
  std::unique_ptr<HostFile> file;
  if (host_.openFile(temp, OpenMode::Create, file) != dos::kOk) return Code(status::kCreate);
  std::vector<std::uint8_t> bytes;
  bytes.reserve(records.size() * kNodeRecordSize);
  for (const auto& r : records) bytes.insert(bytes.end(), r.begin(), r.end());
  // With no records there is nothing to write, and the created file stays at length zero.
  bool ok = bytes.empty() || file->write(bytes) == dos::kOk;
  ok = ok && file->commit() == dos::kOk;
  // `close` stands on the left of && so that it runs even after a failed write or commit; the swap
  // follows only when all three succeeded.
  ok = file->close() == dos::kOk && ok;
  ok = ok && host_.replaceFile(temp, path()) == dos::kOk;
  if (!ok) {
    IgnoreStatus(host_.removeFile(temp));
    return Code(status::kWrite);
  }
  return status::kOk;
}

}  // namespace vmr::setup
