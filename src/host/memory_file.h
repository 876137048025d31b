// An open file held in memory, read only: the packet reader's fuzz target
// and tests serve a packet from it without touching the disk. Reads can be
// made to fail from a given offset on and seeks to fail altogether, the
// way a damaged disk would.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>

#include "host/host.h"

namespace vmr {

class MemoryFile : public HostFile {
 public:
  explicit MemoryFile(std::string bytes) : bytes_(std::move(bytes)) {}

  // A read that takes in this offset or anything behind it fails with
  // kReadFault, as a read over a bad sector does.
  std::uint64_t failReadsFrom = std::numeric_limits<std::uint64_t>::max();
  bool failSeeks = false;
  // A seek behind the end fails with kSeekError (a reader asking for such
  // a place has lost its way); otherwise it is allowed, as on disk.
  bool refuseSeeksPastEnd = false;
  int readCalls = 0;

  [[nodiscard]] DosError read(std::span<std::uint8_t> buf, std::size_t& got) override {
    ++readCalls;
    got = 0;
    if (!buf.empty() && pos_ + buf.size() > failReadsFrom) return dos::kReadFault;
    const std::size_t left =
        pos_ < bytes_.size() ? bytes_.size() - static_cast<std::size_t>(pos_) : 0;
    got = std::min(left, buf.size());
    std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(pos_), got, buf.begin());
    pos_ += got;
    return dos::kOk;
  }
  [[nodiscard]] DosError write(std::span<const std::uint8_t>) override { return dos::kAccessDenied; }
  [[nodiscard]] DosError seek(std::uint64_t pos) override {
    if (failSeeks || (refuseSeeksPastEnd && pos > bytes_.size())) return dos::kSeekError;
    pos_ = pos;
    return dos::kOk;
  }
  [[nodiscard]] DosError position(std::uint64_t& pos) override {
    pos = pos_;
    return dos::kOk;
  }
  [[nodiscard]] DosError size(std::uint64_t& out) override {
    out = bytes_.size();
    return dos::kOk;
  }
  [[nodiscard]] DosError truncate(std::uint64_t) override { return dos::kAccessDenied; }
  [[nodiscard]] DosError commit() override { return dos::kOk; }
  [[nodiscard]] DosError lockRegion(std::uint64_t, std::uint64_t) override { return dos::kOk; }
  [[nodiscard]] DosError unlockRegion(std::uint64_t, std::uint64_t) override { return dos::kOk; }
  [[nodiscard]] DosError close() override { return dos::kOk; }

  std::uint64_t at() const { return pos_; }

 private:
  std::string bytes_;
  std::uint64_t pos_ = 0;
};

}  // namespace vmr
