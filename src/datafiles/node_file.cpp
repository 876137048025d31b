/*
 * Turns record numbers into byte positions and moves whole records between the file and NodeRecord
 * values. Record reads and writes in NodeFile go through seekTo, which also catches a file that is
 * not open. LoadNodeFile builds on NodeFile to read everything in one go, and UpdateNodeRecords
 * changes that list in memory and then replaces the file on disk instead of writing into it.
 */
#include "datafiles/node_file.h"

#include "core/file_replacement.h"

namespace vmr {

namespace {

ErrorCode NodeError(ErrorCode kind) { return status::Code(status::kNodeFile, kind); }

std::uint64_t Position(std::uint32_t k) {
  // Widened before the multiplication so that a large k cannot wrap at 32 bits; record 3 starts at
  // 2382.
  return static_cast<std::uint64_t>(k) * kNodeRecordSize;
}

}  // namespace

ErrorCode TestNodeFileVersion(Host& host, const std::string& path) {
  std::unique_ptr<HostFile> file;
  if (host.openFile(path, OpenMode::Read, file) != dos::kOk) return NodeError(status::kOpen);
  std::uint64_t size = 0;
  const DosError sizeError = file->size(size);
  // The size result is judged only after closing, so a failed size query still closes the file. If
  // both fail, the close error is returned.
  if (file->close() != dos::kOk) return NodeError(status::kClose);
  if (sizeError != dos::kOk) return NodeError(status::kRead);
  return size % kNodeRecordSize == 0 ? status::kOk : NodeError(status::kFormat);
}

NodeFile::~NodeFile() {
  if (file_) IgnoreStatus(file_->close());
}

ErrorCode NodeFile::open(const std::string& path, OpenMode mode) {
  if (file_) IgnoreStatus(close());
  if (host_.openFile(path, mode, file_) != dos::kOk) {
    file_.reset();
    return NodeError(status::kOpen);
  }
  return status::kOk;
}

ErrorCode NodeFile::create(const std::string& path) {
  if (file_) IgnoreStatus(close());
  if (host_.openFile(path, OpenMode::Create, file_) != dos::kOk) {
    file_.reset();
    return NodeError(status::kCreate);
  }
  return status::kOk;
}

ErrorCode NodeFile::close() {
  if (!file_) return status::kOk;
  const DosError e = file_->close();
  file_.reset();
  return e == dos::kOk ? status::kOk : NodeError(status::kClose);
}

ErrorCode NodeFile::testVersion() {
  std::uint64_t size = 0;
  if (!file_ || file_->size(size) != dos::kOk) return NodeError(status::kRead);
  return size % kNodeRecordSize == 0 ? status::kOk : NodeError(status::kFormat);
}

ErrorCode NodeFile::count(std::uint32_t& records) {
  records = 0;
  if (!file_) return NodeError(status::kRead);
  std::uint64_t size = 0;
  if (file_->size(size) != dos::kOk) return NodeError(status::kRead);
  records = static_cast<std::uint32_t>(size / kNodeRecordSize);
  return status::kOk;
}

ErrorCode NodeFile::seekTo(std::uint32_t k) {
  if (!file_ || file_->seek(Position(k)) != dos::kOk) return NodeError(status::kSeek);
  return status::kOk;
}

ErrorCode NodeFile::readBytes(std::uint32_t k, NodeRecordBytes& bytes) {
  if (ErrorCode e = seekTo(k)) return e;
  std::size_t got = 0;
  // A read at the end may succeed with fewer bytes, so a short count is an error too and is not
  // decoded.
  if (file_->read(bytes, got) != dos::kOk || got != bytes.size()) {
    return NodeError(status::kRead);
  }
  return status::kOk;
}

ErrorCode NodeFile::writeBytes(std::uint32_t k, const NodeRecordBytes& bytes) {
  if (ErrorCode e = seekTo(k)) return e;
  if (file_->write(bytes) != dos::kOk) return NodeError(status::kWrite);
  return status::kOk;
}

ErrorCode NodeFile::read(std::uint32_t k, NodeRecord& record) {
  NodeRecordBytes bytes{};
  if (ErrorCode e = readBytes(k, bytes)) return e;
  record = NodeRecord::decode(bytes);
  return status::kOk;
}

ErrorCode NodeFile::rewrite(std::uint32_t k, const NodeRecord& record) {
  std::uint32_t n = 0;
  if (ErrorCode e = count(n)) return e;
  // Past the end would leave a hole of undefined records.
  if (k > n) return NodeError(status::kSeek);
  return writeBytes(k, record.encode());
}

ErrorCode NodeFile::append(const NodeRecord& record, std::uint32_t& k) {
  // The count is the new record's number. With 12 stray bytes after two records, k is 2 and the
  // write starts at 1588, over those bytes.
  if (ErrorCode e = count(k)) return e;
  return writeBytes(k, record.encode());
}

ErrorCode NodeFile::remove(std::uint32_t k) {
  std::uint32_t n = 0;
  if (ErrorCode e = count(n)) return e;
  if (k >= n) return NodeError(status::kRead);
  // The records are moved as bytes: a record nobody edits must not change.
  NodeRecordBytes bytes{};
  // Goes upward so that each record is read before its place is overwritten. With n = 5 and k = 1,
  // records 2, 3 and 4 move to 1, 2 and 3 and the cut is at 3176. An error on the way returns with
  // the earlier moves already in the file and its length unchanged.
  for (std::uint32_t j = k; j + 1 < n; ++j) {
    if (ErrorCode e = readBytes(j + 1, bytes)) return e;
    if (ErrorCode e = writeBytes(j, bytes)) return e;
  }
  if (file_->truncate(Position(n - 1)) != dos::kOk) return NodeError(status::kWrite);
  return status::kOk;
}

ErrorCode LoadNodeFile(Host& host, const std::string& path, std::vector<NodeRecord>& records) {
  records.clear();
  NodeFile file(host);
  if (ErrorCode e = file.open(path, OpenMode::Read)) return e;
  // Refuses a file with a partial record, which count would silently round down.
  if (ErrorCode e = file.testVersion()) return e;
  std::uint32_t n = 0;
  if (ErrorCode e = file.count(n)) return e;
  records.reserve(n);
  for (std::uint32_t k = 0; k < n; ++k) {
    NodeRecord r;
    if (ErrorCode e = file.read(k, r)) {
      records.clear();
      return e;
    }
    records.push_back(std::move(r));
  }
  // A failed close returns its error with the records filled in.
  return file.close();
}

ErrorCode UpdateNodeRecords(Host& host, const std::string& path,
                            std::span<const NodeRecordChange> changes) {
  std::vector<NodeRecord> records;
  if (ErrorCode e = LoadNodeFile(host, path, records)) return e;
  for (const NodeRecordChange& change : changes) {
    NodeRecord* target = nullptr;
    // The record number is only a hint and counts when the address there still matches. Otherwise
    // the first record with that address is taken.
    if (change.recordNumber < records.size() &&
        records[change.recordNumber].address == change.address) {
      target = &records[change.recordNumber];
    } else {
      for (NodeRecord& r : records) {
        if (r.address == change.address) {
          target = &r;
          break;
        }
      }
    }
    // Nothing has been written yet, so earlier changes of the same call are dropped as well.
    if (target == nullptr) return NodeError(status::kRead);
    // Changes run in the order given, so a later one to the same record sees what an earlier one
    // did.
    if (change.apply) change.apply(*target);
  }
  std::vector<std::uint8_t> bytes(records.size() * kNodeRecordSize);
  for (std::size_t k = 0; k < records.size(); ++k) {
    records[k].encode(std::span<std::uint8_t, kNodeRecordSize>(bytes.data() + k * kNodeRecordSize,
                                                                kNodeRecordSize));
  }
  FileReplacement replacement(host);
  if (replacement.begin(path) != dos::kOk) return NodeError(status::kCreate);
  if (replacement.write(bytes) != dos::kOk || replacement.finish() != dos::kOk) {
    return NodeError(status::kWrite);
  }
  return status::kOk;
}

}  // namespace vmr
