// Velmor's status codes. Every operation that can fail returns an
// ErrorCode; 0 is success and the first non-zero code of a run decides its
// exit code. Codes 1 to 9 are the message base's own failures; from 10 on
// the tens name a file group and the units the kind of failure, so 61 is
// "AREA.VMR: Can't open" and 154 is "*.MSG-Files: Write fault".
#pragma once

#include <cstdint>
#include <string>

namespace vmr {

using ErrorCode = std::uint16_t;

namespace status {
inline constexpr ErrorCode kOk = 0;
inline constexpr ErrorCode kCantOpenBase = 1;
inline constexpr ErrorCode kCantCreateBase = 2;
inline constexpr ErrorCode kBaseCorrupted = 3;
inline constexpr ErrorCode kCantCloseBase = 4;
inline constexpr ErrorCode kBaseFull = 5;
inline constexpr ErrorCode kNoRoomOnDisk = 6;
inline constexpr ErrorCode kNotEnoughMemory = 7;
inline constexpr ErrorCode kCantFlush = 8;
inline constexpr ErrorCode kCantLockBase = 9;

// Kinds of failure (the units digit).
inline constexpr ErrorCode kOpen = 1;
inline constexpr ErrorCode kCreate = 2;
inline constexpr ErrorCode kRead = 3;
inline constexpr ErrorCode kWrite = 4;
inline constexpr ErrorCode kSeek = 5;
inline constexpr ErrorCode kClose = 6;
inline constexpr ErrorCode kAccess = 7;
inline constexpr ErrorCode kLocked = 8;
inline constexpr ErrorCode kFormat = 9;

// File groups (the tens).
inline constexpr ErrorCode kMsgHdr = 1;
inline constexpr ErrorCode kMsgTxt = 2;
inline constexpr ErrorCode kMsgIdx = 3;
inline constexpr ErrorCode kMsgToIdx = 4;
inline constexpr ErrorCode kMsgInfo = 5;
inline constexpr ErrorCode kAreaFile = 6;
inline constexpr ErrorCode kNodeFile = 7;
inline constexpr ErrorCode kDupeLinkFiles = 9;
inline constexpr ErrorCode kOutPackets = 11;
inline constexpr ErrorCode kLimitsCtl = 12;
inline constexpr ErrorCode kMsgFiles = 15;
inline constexpr ErrorCode kBinkleyFiles = 16;
inline constexpr ErrorCode kInPackets = 17;
inline constexpr ErrorCode kJamFiles = 18;  // the files of a JAM area
inline constexpr ErrorCode kSystemLock = 19;  // VELMOR.LCK: another run of the system
inline constexpr ErrorCode kExportJournal = 20;  // EXPORTING.VMR beside the base

// The code for a failure of `kind` on file group `file`.
constexpr ErrorCode Code(ErrorCode file, ErrorCode kind) {
  return static_cast<ErrorCode>(file * 10 + kind);
}
}  // namespace status

// The text the run shows and logs for a code; empty for 0.
std::string statusText(ErrorCode code);
// The kind of failure alone, for a line that names its file itself: the
// units' text ("Read fault") for codes from 10 on, statusText below.
std::string failureKindText(ErrorCode code);

}  // namespace vmr
