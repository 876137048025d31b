// SERIALS.VMR: keeps the MSGID and EID serials of this system unique from
// one run to the next.
//
// A run's serials start from the clock (StartSerials): sixteen a second.
// A run that writes more than that, two runs close together, a clock set
// back, or a second processor on another node of the same board would
// hand out serials another run already used, and the systems downstream
// drop such messages as dupes. The file beside the dupe database
// remembers the highest serial of each kind that any run may have handed
// out; a run starts above both it and the clock.
//
// The file holds a reservation, not the last serial: before a serial
// beyond the reserved block is handed out, the next block is reserved in
// the file. A run that is killed leaves at most a gap; the next one never
// repeats a serial. The file is only ever raised, by one writer at a time
// (a lock on SERIALS.LCK, which is never replaced), and is replaced whole:
// written as SERIALS.$$$ and committed, then the old SERIALS.VMR is
// deleted and the new one renamed into its place. Both names are read and
// the later reservation counts, so a crash or a full disk at any step
// leaves a whole reservation at least as high as the last one, never a
// part.
//
// SERIALS.VMR, 22 bytes:
//   0  14 bytes  "Velmor seri10" followed by the byte 1Ah
//   14  4 bytes  the highest MSGID serial reserved, little-endian
//   18  4 bytes  the highest EID serial reserved, little-endian
// A missing, short or foreign file counts as reserving nothing.
#pragma once

#include <cstdint>
#include <string>

#include "core/status.h"
#include "host/host.h"
#include "import/control_lines.h"

namespace vmr {

inline constexpr char kSerialFileName[] = "SERIALS.VMR";
inline constexpr char kSerialTempName[] = "SERIALS.$$$";
inline constexpr char kSerialLockName[] = "SERIALS.LCK";
inline constexpr std::size_t kSerialFileSize = 22;
// Serials reserved at a time: few writes for a busy run (each one commits
// the file and its directory, which a busy disk makes slow: an export of
// 20,000 messages reserved 160 times with blocks of 256), and a killed run
// wastes no more than this. Runs start from the clock, sixteen serials a
// second, so even a hundred runs a day that each waste a block stay well
// behind it.
inline constexpr std::uint32_t kSerialBlock = 2048;
// How long a reservation waits for another processor's lock.
inline constexpr std::uint32_t kSerialLockWaitMs = 10000;
inline constexpr std::uint32_t kSerialLockStepMs = 50;

// What the file says: the highest serial of each kind reserved so far.
struct SerialRecord {
  std::uint32_t msgid = 0;
  std::uint32_t eid = 0;
  friend bool operator==(const SerialRecord&, const SerialRecord&) = default;
};

// The 22 bytes of the file, and back. Decode gives false (and a zero
// record) for a buffer that is short or has another header.
void EncodeSerialRecord(const SerialRecord& record, std::uint8_t (&out)[kSerialFileSize]);
bool DecodeSerialRecord(const std::uint8_t* data, std::size_t size, SerialRecord& record);

// The reservations of one run in `directory` (the message-base
// directory, ending in a separator). Must outlive the serials it serves.
class SerialFile : public SerialReservation {
 public:
  SerialFile(Host& host, std::string directory);

  // Seeds `serials` from the clock (StartSerials), raises each above the
  // file's reservation and reserves the first block; from then on the
  // serials ask this object for more. On a failure the serials still start
  // above what the file said, and the failure is returned: kLocked when
  // another run held the lock throughout, the write statuses of the dupe
  // and link files (92 create, 94 write, 96 close) otherwise.
  [[nodiscard]] ErrorCode Start(MessageSerials& serials);

  // Called by MsgidText and EidText when a serial passes its reserved
  // block: reserves the next block. A failed write leaves the block
  // unreserved, so the next serial asks again; the failure is kept.
  void Extend(MessageSerials& serials) override;

  // The first failure of Start or Extend, kOk when every reservation
  // reached the disk.
  [[nodiscard]] ErrorCode status() const { return status_; }

 private:
  [[nodiscard]] ErrorCode Reserve(MessageSerials& serials, bool starting);
  [[nodiscard]] ErrorCode ReadRecord(SerialRecord& record, bool& found);
  [[nodiscard]] ErrorCode WriteRecord(const SerialRecord& record);

  Host& host_;
  std::string directory_;
  ErrorCode status_ = status::kOk;
};

}  // namespace vmr
