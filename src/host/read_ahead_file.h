// ReadAheadFile: an open file read in large blocks.
//
// A reader that takes a file apart in small pieces and steps back over what
// it did not use (the packet reader: a message's fixed part, its four
// strings, a text read in chunks up to its terminating zero) would make
// several system calls per message; through this view it makes one per
// block. The view is read-only: writes, truncation and locks are refused,
// and the file is positioned where the reader is only by the reads
// themselves. The wrapped file must outlive the view; closing the view
// closes nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "host/host.h"

namespace vmr {

class ReadAheadFile : public HostFile {
 public:
  static constexpr std::size_t kBlockSize = 64 * 1024;

  explicit ReadAheadFile(HostFile& file, std::size_t blockSize = kBlockSize);

  [[nodiscard]] DosError read(std::span<std::uint8_t> buf, std::size_t& got) override;
  [[nodiscard]] DosError write(std::span<const std::uint8_t> data) override;
  [[nodiscard]] DosError seek(std::uint64_t pos) override;
  [[nodiscard]] DosError position(std::uint64_t& pos) override;
  [[nodiscard]] DosError size(std::uint64_t& out) override;
  [[nodiscard]] DosError truncate(std::uint64_t length) override;
  [[nodiscard]] DosError commit() override;
  [[nodiscard]] DosError lockRegion(std::uint64_t offset, std::uint64_t length) override;
  [[nodiscard]] DosError unlockRegion(std::uint64_t offset, std::uint64_t length) override;
  [[nodiscard]] DosError close() override;

 private:
  // Takes the wrapped file's position as the reader's, once.
  DosError start();
  // Reads the block that starts at pos_; the reader wants `wanted` bytes.
  DosError fill(std::size_t wanted);

  HostFile& file_;
  std::vector<std::uint8_t> block_;
  std::uint64_t blockStart_ = 0;  // file offset of block_[0]
  std::size_t blockLength_ = 0;   // bytes of block_ that hold file data
  std::uint64_t pos_ = 0;         // the reader's position
  std::uint64_t filePos_ = 0;     // where the wrapped file stands
  bool started_ = false;
};

}  // namespace vmr
