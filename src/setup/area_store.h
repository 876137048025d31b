// AreaStore: the setup program's reads and writes of AREAS.VMR.
//
// The setup program holds the file as its 500 records of 400 bytes and
// writes it back whole (setup_files.h), so a save, a move, a global change
// or an import either reaches the disk complete or leaves the file as it
// was. Records are kept as the bytes they were read as: what the editors
// do not change (reserved bytes, the unused tails of texts) stays.
//
// Results are the processor's "AREA.VMR: " codes: 61 can't open, 63 read
// fault, 64 write fault (also a failed create, commit or rename), 69 a
// file that is not 500 records.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/status.h"
#include "datafiles/area_record.h"
#include "host/host.h"

namespace vmr::setup {

class AreaStore {
 public:
  // `dir` ends with '/'.
  AreaStore(Host& host, std::string dir) : host_(host), dir_(std::move(dir)) {}

  std::string path() const { return dir_ + "AREAS.VMR"; }

  // All 500 records; record k is area k + 1.
  [[nodiscard]] ErrorCode load(std::vector<AreaRecordBytes>& records) const;
  [[nodiscard]] ErrorCode read(int area, AreaRecordBytes& record) const;
  // Record `area` - 1 replaced, the rest as on disk.
  [[nodiscard]] ErrorCode write(int area, const AreaRecordBytes& record);
  // The file made of exactly `records`.
  [[nodiscard]] ErrorCode saveAll(const std::vector<AreaRecordBytes>& records);

 private:
  Host& host_;
  std::string dir_;
};

}  // namespace vmr::setup
