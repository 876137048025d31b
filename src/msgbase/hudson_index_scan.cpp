/*
 * Walks the message index through one cached chunk, looking for a board or a message number. A
 * scan from the start goes back to record 0, while a continued one steps off the last hit; both
 * then hand over to search, which loads further chunks as needed. The cursor lives apart from the
 * cache, so the place survives when the chunk is dropped.
 */
#include "msgbase/hudson_index_scan.h"

#include <vector>

namespace vmr {

namespace {

// Record numbers are 16-bit for every program that uses the base; records
// beyond that cannot be addressed and are not scanned.
constexpr std::uint32_t kAddressableRecords = 65536;

}  // namespace

void HudsonIndexScan::reset() {
  cache_.reset();
  chunkStart_ = 0;
  chunkPos_ = 0;
}

void HudsonIndexScan::allocate() {
  if (!cache_) cache_ = std::make_unique<Chunk>();
}

bool HudsonIndexScan::load(HostFile& idx, std::uint32_t start) {
  cache_->first = start;
  // Zeroed first so that a failed read leaves an empty chunk, not stale records under a new start.
  cache_->count = 0;
  if (start >= kAddressableRecords) return false;
  std::vector<std::uint8_t> bytes(kChunkRecords * hudson::kIdxSize);
  std::size_t got = 0;
  if (idx.readAt(static_cast<std::uint64_t>(start) * hudson::kIdxSize, bytes, got) != dos::kOk) {
    return false;
  }
  // The division drops a partial record at the end: 200 bytes give 66 records.
  std::uint32_t count = static_cast<std::uint32_t>(got / hudson::kIdxSize);
  if (count > kAddressableRecords - start) count = kAddressableRecords - start;
  for (std::uint32_t i = 0; i < count; ++i) {
    cache_->records[i] = DecodeIndexRecord(
        ConstBytes(bytes).subspan(static_cast<std::size_t>(i) * hudson::kIdxSize, hudson::kIdxSize));
  }
  cache_->count = count;
  return count > 0;
}

// The cursor stays on a match, so a caller must step past it before searching on. A short chunk
// does not end the loop: with 1500 records, position 500 of the second chunk triggers a load at
// 2000, which finds nothing and returns false.
template <typename Match>
bool HudsonIndexScan::search(HostFile& idx, const Match& match, IndexHit& hit) {
  for (;;) {
    if (chunkPos_ >= cache_->count) {
      chunkStart_ += kChunkRecords;
      if (!load(idx, chunkStart_)) return false;
      chunkPos_ = 0;
      continue;
    }
    const HudsonIndexRecord& r = cache_->records[chunkPos_];
    if (match(r)) {
      hit.msgNum = r.msgNum;
      hit.board = r.board;
      hit.headerPos = static_cast<std::uint16_t>(cache_->first + chunkPos_);
      return true;
    }
    ++chunkPos_;
  }
}

namespace {

struct BoardMatch {
  int board;
  bool operator()(const HudsonIndexRecord& r) const {
    return r.msgNum != hudson::kDeletedMsgNum &&
           (board == HudsonIndexScan::kAllBoards || r.board == board);
  }
};

struct NumberMatch {
  std::int16_t msgNum;
  bool operator()(const HudsonIndexRecord& r) const {
    // The sign test keeps a search for -1 from landing on a deleted record.
    return r.msgNum >= 0 && r.msgNum == msgNum;
  }
};

}  // namespace

bool HudsonIndexScan::first(HostFile& idx, int board, IndexHit& hit) {
  chunkStart_ = 0;
  chunkPos_ = 0;
  allocate();
  if (!load(idx, chunkStart_)) return false;
  return search(idx, BoardMatch{board}, hit);
}

bool HudsonIndexScan::next(HostFile& idx, int board, IndexHit& hit) {
  if (chunkPos_ < kChunkRecords) {
    // After a hit at position 999 this gives 1000, which makes search load the next chunk.
    ++chunkPos_;
  } else {
    chunkStart_ += kChunkRecords;
    chunkPos_ = 0;
    if (cache_ && !load(idx, chunkStart_)) return false;
  }
  if (!cache_) {
    // Dropped since the last call (network mode, or another writer's
    // change): read the cursor's chunk again.
    allocate();
    if (!load(idx, chunkStart_)) return false;
  }
  return search(idx, BoardMatch{board}, hit);
}

bool HudsonIndexScan::findNumber(HostFile& idx, std::int16_t msgNum, IndexHit& hit) {
  chunkStart_ = 0;
  chunkPos_ = 0;
  allocate();
  if (!load(idx, chunkStart_)) return false;
  return search(idx, NumberMatch{msgNum}, hit);
}

}  // namespace vmr
