/*
 * Reads, checks and rewrites a file of fixed-size area records, turning host errors into area-file
 * status codes. An AreaFile owns at most one open host file; record access goes through seekTo,
 * which counts the records afresh and bounds the position before any byte moves. Single reads are
 * block reads of one record, and decoding and encoding are left to AreaRecord. The free functions
 * take a path instead: two test a file's size or contents, and the last replaces the whole file to
 * change one record.
 */
#include "datafiles/area_file.h"

#include <algorithm>

#include "core/file_replacement.h"

namespace vmr {

namespace {

ErrorCode AreaError(ErrorCode kind) { return status::Code(status::kAreaFile, kind); }

// Widened to 64 bits before multiplying, so a large k cannot wrap round to a small, valid-looking
// offset.
std::uint64_t Position(std::uint32_t k) {
  return static_cast<std::uint64_t>(k) * kAreaRecordSize;
}

// An empty file passes kRecordSize, since 0 is a multiple of the record size. With 400-byte
// records, 199600 bytes (499 records) pass kRecordSize but fail kAllSlots, which wants 200000.
bool SizeFits(std::uint64_t size, AreaFileCheck check) {
  if (size % kAreaRecordSize != 0) return false;
  return check == AreaFileCheck::kRecordSize || size == Position(kAreaCount);
}

}  // namespace

ErrorCode TestAreaFileVersion(Host& host, const std::string& path, AreaFileCheck check) {
  std::unique_ptr<HostFile> file;
  if (host.openFile(path, OpenMode::Read, file) != dos::kOk) return AreaError(status::kOpen);
  std::uint64_t size = 0;
  const DosError sizeError = file->size(size);
  // Closed before the size result is looked at, so a failed size query does not leave the file
  // open. When both fail, the close error is the one reported.
  if (file->close() != dos::kOk) return AreaError(status::kClose);
  if (sizeError != dos::kOk) return AreaError(status::kRead);
  return SizeFits(size, check) ? status::kOk : AreaError(status::kFormat);
}

ErrorCode TestAreaFileContents(Host& host, const std::string& path) {
  AreaFile file(host);
  if (ErrorCode e = file.open(path, OpenMode::Read)) return e;
  std::uint32_t count = 0;
  if (ErrorCode e = file.count(count)) return e;
  // Only the 500 slots count, however long the file is.
  count = std::min<std::uint32_t>(count, kAreaCount);
  constexpr std::uint32_t kBlock = 100;
  std::vector<AreaRecord> block;
  // Reads in blocks of 100 to keep memory small: 250 records are read as 100, 100 and 50. With no
  // records the loop does not run and the file passes.
  for (std::uint32_t first = 0; first < count; first += kBlock) {
    if (file.readBlock(first, std::min(kBlock, count - first), block) != status::kOk) {
      return AreaError(status::kRead);
    }
    for (const AreaRecord& record : block) {
      if (!AreaRecordPlausible(record.stored)) return AreaError(status::kFormat);
    }
  }
  return status::kOk;
}

AreaFile::~AreaFile() {
  if (file_) IgnoreStatus(file_->close());
}

// A file still open is closed first and its close result dropped, so a caller who needs that
// result must call close() beforehand. After a failed open the object holds no file.
ErrorCode AreaFile::open(const std::string& path, OpenMode mode) {
  if (file_) IgnoreStatus(close());
  if (host_.openFile(path, mode, file_) != dos::kOk) {
    file_.reset();
    return AreaError(status::kOpen);
  }
  return status::kOk;
}

ErrorCode AreaFile::create(const std::string& path) {
  if (file_) IgnoreStatus(close());
  if (host_.openFile(path, OpenMode::Create, file_) != dos::kOk) {
    file_.reset();
    return AreaError(status::kCreate);
  }
  // Every slot free and all zero, as the setup program and the converter
  // make a new file.
  const std::vector<std::uint8_t> zeros(Position(kAreaCount), 0);
  if (file_->write(zeros) != dos::kOk) return AreaError(status::kWrite);
  return status::kOk;
}

// The handle is dropped even when closing fails, so the destructor does not close it a second
// time. Closing when nothing is open succeeds.
ErrorCode AreaFile::close() {
  if (!file_) return status::kOk;
  const DosError e = file_->close();
  file_.reset();
  return e == dos::kOk ? status::kOk : AreaError(status::kClose);
}

ErrorCode AreaFile::testVersion(AreaFileCheck check) {
  std::uint64_t size = 0;
  if (!file_ || file_->size(size) != dos::kOk) return AreaError(status::kRead);
  return SizeFits(size, check) ? status::kOk : AreaError(status::kFormat);
}

ErrorCode AreaFile::count(std::uint32_t& records) {
  records = 0;
  if (!file_) return AreaError(status::kRead);
  std::uint64_t size = 0;
  if (file_->size(size) != dos::kOk) return AreaError(status::kRead);
  records = static_cast<std::uint32_t>(size / kAreaRecordSize);
  return status::kOk;
}

// A position past the last record is refused: writing there would leave
// a hole, and the DOS programs could not seek there either.
ErrorCode AreaFile::seekTo(std::uint32_t k) {
  std::uint32_t n = 0;
  if (ErrorCode e = count(n)) return e;
  // k equal to the count is allowed, because that is where a new record is appended.
  if (k > n || file_->seek(Position(k)) != dos::kOk) return AreaError(status::kSeek);
  return status::kOk;
}

ErrorCode AreaFile::read(std::uint32_t k, AreaRecord& record) {
  std::vector<AreaRecord> one;
  if (ErrorCode e = readBlock(k, 1, one)) return e;
  // seekTo accepts the position just past the last record, where readBlock succeeds with nothing;
  // for a single record that is a read fault.
  if (one.empty()) return AreaError(status::kRead);
  record = std::move(one.front());
  return status::kOk;
}

ErrorCode AreaFile::write(std::uint32_t k, const AreaRecord& record) {
  if (ErrorCode e = seekTo(k)) return e;
  if (file_->write(record.encode()) != dos::kOk) return AreaError(status::kWrite);
  return status::kOk;
}

ErrorCode AreaFile::readBlock(std::uint32_t first, std::uint32_t maxRecords,
                              std::vector<AreaRecord>& records) {
  records.clear();
  std::uint32_t n = 0;
  if (ErrorCode e = count(n)) return e;
  if (ErrorCode e = seekTo(first)) return e;
  // seekTo has already refused a first beyond n, so this subtraction cannot wrap. With 500
  // records, first 495 and maxRecords 100, wanted is 5.
  const std::uint32_t wanted = std::min(maxRecords, n - first);
  if (wanted == 0) return status::kOk;
  std::vector<std::uint8_t> buffer(static_cast<std::size_t>(Position(wanted)));
  std::size_t got = 0;
  // A short read counts as a fault, so no partly filled record is decoded.
  if (file_->read(buffer, got) != dos::kOk || got != buffer.size()) {
    return AreaError(status::kRead);
  }
  records.reserve(wanted);
  const std::span<const std::uint8_t> all(buffer);
  for (std::uint32_t i = 0; i < wanted; ++i) {
    records.push_back(AreaRecord::decode(
        all.subspan(static_cast<std::size_t>(Position(i))).first<kAreaRecordSize>()));
  }
  return status::kOk;
}

// The records are encoded into one buffer first, so they go out in a single write. Starting at the
// record count appends them.
ErrorCode AreaFile::writeBlock(std::uint32_t first, const std::vector<AreaRecord>& records) {
  if (ErrorCode e = seekTo(first)) return e;
  std::vector<std::uint8_t> buffer(static_cast<std::size_t>(Position(
      static_cast<std::uint32_t>(records.size()))));
  const std::span<std::uint8_t> all(buffer);
  for (std::size_t i = 0; i < records.size(); ++i) {
    records[i].encode(all.subspan(i * kAreaRecordSize).first<kAreaRecordSize>());
  }
  if (file_->write(buffer) != dos::kOk) return AreaError(status::kWrite);
  return status::kOk;
}

ErrorCode WriteAreaRecord(Host& host, const std::string& path, std::uint32_t k,
                          const AreaRecord& record) {
  std::vector<std::uint8_t> image;
  {
    std::unique_ptr<HostFile> file;
    if (host.openFile(path, OpenMode::Read, file) != dos::kOk) return AreaError(status::kOpen);
    std::uint64_t size = 0;
    // The bound, one record more than the full table, is checked before the image is sized, so an
    // oversized file is not loaded into memory.
    if (file->size(size) != dos::kOk || size > Position(kAreaCount + 1)) {
      IgnoreStatus(file->close());
      return AreaError(status::kRead);
    }
    image.resize(static_cast<std::size_t>(size));
    std::size_t got = 0;
    const DosError readError = file->read(image, got);
    const DosError closeError = file->close();
    if (readError != dos::kOk || got != image.size() || closeError != dos::kOk) {
      return AreaError(status::kRead);
    }
  }
  // Whole records only; the record may lie at the end, which lengthens
  // the file by one record, as a write at that position always did.
  image.resize(image.size() - image.size() % kAreaRecordSize);
  // With 500 records of 400 bytes, k = 500 gives 200000, equal to the image size, and the image
  // grows to 200400; k = 501 is refused.
  if (Position(k) > image.size()) return AreaError(status::kSeek);
  if (Position(k) == image.size()) image.resize(image.size() + kAreaRecordSize);
  record.encode(std::span<std::uint8_t, kAreaRecordSize>(image.data() + Position(k),
                                                          kAreaRecordSize));
  FileReplacement replacement(host);
  if (replacement.begin(path) != dos::kOk) return AreaError(status::kWrite);
  if (replacement.write(image) != dos::kOk || replacement.finish() != dos::kOk) {
    return AreaError(status::kWrite);
  }
  return status::kOk;
}

}  // namespace vmr
