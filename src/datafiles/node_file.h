// NodeFile: record access to the node file NODE.VMR.
//
// The file is nothing but NodeRecords of 794 bytes one after another;
// record k starts at k * 794 and the record count is the size divided by
// 794. Record order carries no meaning: new systems are appended, and a
// deleted record's successors move down one place. There is no version
// number inside the file, so a file is taken as this version when its
// size is a multiple of 794 (an empty file is a valid node file). The
// previous version had 641-byte records; such a file fails this test
// unless its size happens to be a multiple of both.
//
// Failures are the processor's "NODE.VMR: " codes: 71 can't open, 72
// can't create, 73 read fault (a record past the end included), 74 write
// fault (a failed cut included), 75 seek fault, 76 can't close, 79 wrong
// file format. None of the programs locks the file.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/status.h"
#include "datafiles/node_record.h"
#include "host/host.h"

namespace vmr {

inline constexpr char kNodeFileName[] = "NODE.VMR";

// The version test: kOk when the file opens and its size is a multiple of
// 794; 71 when it cannot be opened, 79 when the size is not a multiple,
// 76 when it cannot be closed again.
[[nodiscard]] ErrorCode TestNodeFileVersion(Host& host, const std::string& path);

class NodeFile {
 public:
  explicit NodeFile(Host& host) : host_(host) {}
  ~NodeFile();  // closes the file when still open, ignoring the result
  NodeFile(const NodeFile&) = delete;
  NodeFile& operator=(const NodeFile&) = delete;

  // Opens an existing file, OpenMode::Read or OpenMode::ReadWrite. No
  // version test here; see TestNodeFileVersion.
  [[nodiscard]] ErrorCode open(const std::string& path, OpenMode mode);
  // Creates (or empties) the file: zero records. Opened read-write.
  [[nodiscard]] ErrorCode create(const std::string& path);
  bool isOpen() const { return file_ != nullptr; }
  [[nodiscard]] ErrorCode close();

  // The version test on the open file: kOk or 79.
  [[nodiscard]] ErrorCode testVersion();
  // Whole records in the file (a partial record at the end is not counted).
  [[nodiscard]] ErrorCode count(std::uint32_t& records);

  [[nodiscard]] ErrorCode read(std::uint32_t k, NodeRecord& record);
  // Rewrites record k; k may be the record count, which appends.
  [[nodiscard]] ErrorCode rewrite(std::uint32_t k, const NodeRecord& record);
  // Writes the record after the last one; `k` gets its record number.
  [[nodiscard]] ErrorCode append(const NodeRecord& record, std::uint32_t& k);
  // Moves records k+1 .. count-1 down one place each and cuts the file
  // after count-1 records. A k at or past the end is a read fault and
  // changes nothing.
  [[nodiscard]] ErrorCode remove(std::uint32_t k);

 private:
  [[nodiscard]] ErrorCode seekTo(std::uint32_t k);
  [[nodiscard]] ErrorCode readBytes(std::uint32_t k, NodeRecordBytes& bytes);
  [[nodiscard]] ErrorCode writeBytes(std::uint32_t k, const NodeRecordBytes& bytes);

  Host& host_;
  std::unique_ptr<HostFile> file_;
};

// Reads the whole file in record order, as the processor does at the
// start of a run: 71 when it cannot be opened, 79 when its size is not a
// multiple of 794, 73 on a read failure. `records` is emptied first.
[[nodiscard]] ErrorCode LoadNodeFile(Host& host, const std::string& path,
                       std::vector<NodeRecord>& records);

// One system's record to change while the processor runs (a link made by
// an areafix request, a new area, a new password). The record is looked
// for by its address, at `recordNumber` first and then anywhere in the
// file, because the setup program may have added or removed systems since
// the run read the file. `apply` changes the record as it is in the file
// now, so an edit the sysop saved meanwhile to another field stays.
struct NodeRecordChange {
  NetAddress address;
  std::uint32_t recordNumber = 0;
  std::function<void(NodeRecord&)> apply;
};

// Applies `changes` to NODE.VMR at `path` in one step: the whole file is
// read, the changed records are laid over their bytes (every byte a change
// does not touch stays as it was), and the new file replaces the old one
// through a FileReplacement, so a failed write or a killed process leaves
// the old file exactly as it was and never a short or half-written one.
// 71 when the file cannot be opened, 79 when its size is not a multiple of
// 794, 73 on a read fault or when a change's system is not in the file
// (nothing is written then), 72 when the new file cannot be made, 74 when
// it cannot be written or put in place. Two writers at once: the last
// replacement wins whole.
[[nodiscard]] ErrorCode UpdateNodeRecords(Host& host, const std::string& path,
                                          std::span<const NodeRecordChange> changes);

}  // namespace vmr
