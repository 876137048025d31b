// NodeStore: the setup program's reads and writes of NODE.VMR.
//
// Every change (a record rewritten, appended or deleted) builds the whole
// new file beside the old one as NODE.$$$, commits it to disk and then puts
// it in the old file's place with one rename. A machine that dies, a disk
// that fills up or a write that fails at any point leaves NODE.VMR exactly
// as it was before the change, and NODE.$$$ is removed after a failure (a
// left-over one from a killed run is simply overwritten by the next save).
// The file is at most 200 records, so writing it whole costs nothing.
//
// Records are written from the 794 bytes they were read as, with the
// editor's changes laid over them, so reserved bytes and the unused tails
// of texts stay as they were.
//
// Results are the processor's "NODE.VMR: " codes: 71 can't open, 72 can't
// create (the temporary file), 73 read fault, 74 write fault (also a
// failed commit or rename), 79 a size that is not a multiple of 794.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/status.h"
#include "datafiles/node_record.h"
#include "host/host.h"

namespace vmr::setup {

inline constexpr char kNodeTempName[] = "NODE.$$$";

class NodeStore {
 public:
  // `dir` ends with '/'.
  NodeStore(Host& host, std::string dir) : host_(host), dir_(std::move(dir)) {}

  std::string path() const { return dir_ + "NODE.VMR"; }

  // All records in file order.
  [[nodiscard]] ErrorCode load(std::vector<NodeRecordBytes>& records) const;
  [[nodiscard]] ErrorCode count(std::uint32_t& records) const;
  [[nodiscard]] ErrorCode read(std::uint32_t k, NodeRecordBytes& record) const;

  [[nodiscard]] ErrorCode rewrite(std::uint32_t k, const NodeRecordBytes& record);
  [[nodiscard]] ErrorCode append(const NodeRecordBytes& record, std::uint32_t& k);
  // Records k+1.. move down one place; the file becomes one record shorter.
  [[nodiscard]] ErrorCode remove(std::uint32_t k);
  // An empty NODE.VMR (zero records), made the same safe way.
  [[nodiscard]] ErrorCode create();
  // The file made of exactly `records`, in one step.
  [[nodiscard]] ErrorCode saveAll(const std::vector<NodeRecordBytes>& records) {
    return saveWhole(records);
  }

 private:
  [[nodiscard]] ErrorCode saveWhole(const std::vector<NodeRecordBytes>& records);

  Host& host_;
  std::string dir_;
};

}  // namespace vmr::setup
