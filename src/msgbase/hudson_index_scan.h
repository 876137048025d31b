// The scan over MSGIDX.BBS: a cursor and a cache of one chunk of the index.
//
// The index is never read whole. A chunk of up to 1000 three-byte records
// is read into one block, and the cursor (`chunkStart`, the record number
// of the chunk, and `chunkPos` within it) stays on the last record
// returned, so the next call continues behind it. Dropping the block
// (`release`) keeps the cursor: the next call reads the chunk afresh from
// the file, which is how a scan sees what other programs wrote to the
// index in the meantime.
//
// The scan is given the open MSGIDX.BBS on every call and keeps no file.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "host/host.h"
#include "msgbase/hudson_format.h"

namespace vmr {

// A record found by a scan. `headerPos` is its record number, which is
// also the position of its header in MSGHDR.BBS and of its MSGTOIDX.BBS
// record.
struct IndexHit {
  std::int16_t msgNum = 0;
  std::uint8_t board = 0;
  std::uint16_t headerPos = 0;
};

class HudsonIndexScan {
 public:
  static constexpr std::uint32_t kChunkRecords = 1000;
  // Every board: the board argument that matches any record.
  static constexpr int kAllBoards = -1;

  // The first record that is not deleted and, unless `board` is
  // kAllBoards, belongs to `board`. Starts from record 0.
  bool first(HostFile& idx, int board, IndexHit& hit);
  // The next such record behind the cursor.
  bool next(HostFile& idx, int board, IndexHit& hit);
  // The first record whose msgNum is not negative and equals `msgNum`;
  // leaves the cursor on it, so `next` continues behind it.
  bool findNumber(HostFile& idx, std::int16_t msgNum, IndexHit& hit);

  // Drops the cached chunk; the cursor stays.
  void release() { cache_.reset(); }
  // Drops the cache and puts the cursor on record 0.
  void reset();
  bool cached() const { return cache_ != nullptr; }

 private:
  struct Chunk {
    std::uint32_t first = 0;  // record number of records[0]
    std::uint32_t count = 0;  // records read
    std::array<HudsonIndexRecord, kChunkRecords> records{};
  };

  // Reads up to kChunkRecords records from record `start` into the cache
  // (which must exist). False when the seek fails, the read fails or no
  // record was there (the end of the index).
  bool load(HostFile& idx, std::uint32_t start);
  void allocate();
  template <typename Match>
  bool search(HostFile& idx, const Match& match, IndexHit& hit);

  std::unique_ptr<Chunk> cache_;
  std::uint32_t chunkStart_ = 0;
  std::uint32_t chunkPos_ = 0;
};

}  // namespace vmr
