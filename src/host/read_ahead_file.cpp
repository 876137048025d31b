#include "host/read_ahead_file.h"

#include <algorithm>

namespace vmr {

ReadAheadFile::ReadAheadFile(HostFile& file, std::size_t blockSize)
    : file_(file), block_(std::max<std::size_t>(blockSize, 1)) {}

DosError ReadAheadFile::start() {
  if (started_) return dos::kOk;
  // The view starts where the wrapped file stands.
  const DosError err = file_.position(filePos_);
  if (err != dos::kOk) return err;
  pos_ = blockStart_ = filePos_;
  started_ = true;
  return dos::kOk;
}

DosError ReadAheadFile::fill(std::size_t wanted) {
  blockStart_ = pos_;
  blockLength_ = 0;
  // A whole block first; when that fails (a bad sector somewhere ahead),
  // only what the reader asked for, so that a fault further on never takes
  // the bytes before it with it.
  DosError err = dos::kOk;
  for (const std::size_t size : {block_.size(), std::min(wanted, block_.size())}) {
    if (filePos_ != pos_) {
      err = file_.seek(pos_);
      if (err != dos::kOk) return err;
      filePos_ = pos_;
    }
    std::size_t got = 0;
    err = file_.read(std::span(block_.data(), size), got);
    if (err == dos::kOk) {
      blockLength_ = got;
      filePos_ += got;
      return dos::kOk;
    }
    // Where a failed read leaves the file is not known.
    filePos_ = ~std::uint64_t{0};
  }
  return err;
}

DosError ReadAheadFile::read(std::span<std::uint8_t> buf, std::size_t& got) {
  got = 0;
  if (const DosError err = start(); err != dos::kOk) return err;
  while (got < buf.size()) {
    if (pos_ < blockStart_ || pos_ >= blockStart_ + blockLength_) {
      const DosError err = fill(buf.size() - got);
      if (err != dos::kOk) return err;
      if (blockLength_ == 0) break;  // the end of the file
    }
    const auto offset = static_cast<std::size_t>(pos_ - blockStart_);
    const std::size_t n = std::min(buf.size() - got, blockLength_ - offset);
    std::copy_n(block_.begin() + static_cast<std::ptrdiff_t>(offset), n,
                buf.begin() + static_cast<std::ptrdiff_t>(got));
    got += n;
    pos_ += n;
  }
  return dos::kOk;
}

DosError ReadAheadFile::write(std::span<const std::uint8_t>) { return dos::kAccessDenied; }

DosError ReadAheadFile::seek(std::uint64_t pos) {
  if (const DosError err = start(); err != dos::kOk) return err;
  pos_ = pos;
  return dos::kOk;
}

DosError ReadAheadFile::position(std::uint64_t& pos) {
  if (const DosError err = start(); err != dos::kOk) return err;
  pos = pos_;
  return dos::kOk;
}

DosError ReadAheadFile::size(std::uint64_t& out) { return file_.size(out); }
DosError ReadAheadFile::truncate(std::uint64_t) { return dos::kAccessDenied; }
DosError ReadAheadFile::commit() { return dos::kOk; }
DosError ReadAheadFile::lockRegion(std::uint64_t, std::uint64_t) { return dos::kAccessDenied; }
DosError ReadAheadFile::unlockRegion(std::uint64_t, std::uint64_t) { return dos::kAccessDenied; }
DosError ReadAheadFile::close() { return dos::kOk; }

}  // namespace vmr
