// AreaFile: record access to the area file AREAS.VMR.
//
// 500 AreaRecords of 400 bytes, no header: record k (from 0) at k * 400
// is area number k + 1. A file is taken as this version when its size is
// a multiple of 400; the setup program also wants all 500 slots, the
// processor and VMRTOFD only the multiple.
//
// Failures are the processor's "AREA.VMR: " codes: 61 can't open, 62
// can't create, 63 read fault (a record past the end included), 64 write
// fault, 65 seek fault (a position past the end), 66 can't close, 69 wrong
// file format.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/status.h"
#include "datafiles/area_record.h"
#include "host/host.h"

namespace vmr {

inline constexpr char kAreaFileName[] = "AREAS.VMR";
// Shown after an area file was refused for its format, by the processor
// and VMRTOFD alike.
inline constexpr char kAreaFileVersionHint[] =
    "AREAS.VMR is not of this version; convert a previous version's file with vmrconv";

enum class AreaFileCheck {
  kRecordSize,  // size a multiple of 400 (processor, VMRTOFD)
  kAllSlots,    // and exactly 500 records (setup program)
};

// The version test: kOk, 61 when the file cannot be opened, 69 when the
// size fails `check`, 66 when it cannot be closed again. (The processor's
// loader lets a file that cannot be opened pass here and reports its own
// open failure; it can tell the cases apart by the code.)
[[nodiscard]] ErrorCode TestAreaFileVersion(Host& host, const std::string& path, AreaFileCheck check);

// The content test that the size test cannot make (AreaRecordPlausible):
// kOk when every one of the first 500 records can be a record of this
// version, 69 when one cannot (a previous-version file, to be converted
// by vmrconv), 61 when the file cannot be opened, 63 a read fault.
[[nodiscard]] ErrorCode TestAreaFileContents(Host& host, const std::string& path);

class AreaFile {
 public:
  explicit AreaFile(Host& host) : host_(host) {}
  ~AreaFile();  // closes the file when still open, ignoring the result
  AreaFile(const AreaFile&) = delete;
  AreaFile& operator=(const AreaFile&) = delete;

  // Opens an existing file, OpenMode::Read or OpenMode::ReadWrite.
  [[nodiscard]] ErrorCode open(const std::string& path, OpenMode mode);
  // Creates (or overwrites) the file with 500 all-zero records, opened
  // read-write.
  [[nodiscard]] ErrorCode create(const std::string& path);
  bool isOpen() const { return file_ != nullptr; }
  [[nodiscard]] ErrorCode close();

  // The version test on the open file: kOk or 69.
  [[nodiscard]] ErrorCode testVersion(AreaFileCheck check);
  // Whole records in the file (a partial record at the end is not counted).
  [[nodiscard]] ErrorCode count(std::uint32_t& records);

  // Record k is area number k + 1.
  [[nodiscard]] ErrorCode read(std::uint32_t k, AreaRecord& record);
  // k may be the record count (the record is then added at the end);
  // further out is a seek fault.
  [[nodiscard]] ErrorCode write(std::uint32_t k, const AreaRecord& record);

  // Up to `maxRecords` records from record `first` on, in one read; fewer
  // at the end of the file (none when `first` is the record count, a seek
  // fault when it is further out). `records` is replaced.
  [[nodiscard]] ErrorCode readBlock(std::uint32_t first, std::uint32_t maxRecords,
                      std::vector<AreaRecord>& records);
  // Writes `records` as records first, first + 1, ... in one write.
  [[nodiscard]] ErrorCode writeBlock(std::uint32_t first, const std::vector<AreaRecord>& records);

 private:
  [[nodiscard]] ErrorCode seekTo(std::uint32_t k);

  Host& host_;
  std::unique_ptr<HostFile> file_;
};

// One record written into the file at `path`, as the processor adds an
// area it creates during a run. The file is written anew beside the old
// one and put in its place in one step (FileReplacement), so a failed
// write or a killed run leaves the old file whole; every other byte stays
// as it was. A record at the end lengthens the file by one record. 61 when
// the file cannot be opened, 63 when it cannot be read, 65 when `k` lies
// beyond the end, 64 when the new file cannot be written or put in place.
[[nodiscard]] ErrorCode WriteAreaRecord(Host& host, const std::string& path, std::uint32_t k,
                          const AreaRecord& record);

}  // namespace vmr
