#include "core/status.h"

namespace vmr {

namespace {

const char* FixedText(ErrorCode code) {
  switch (code) {
    case 1: return "Can't open message base";
    case 2: return "Can't create message base";
    case 3: return "Message base is corrupted";
    case 4: return "Can't close message base";
    case 5: return "Message base is full";
    case 6: return "No room on disk";
    case 7: return "Not enough memory";
    case 8: return "Can't flush files, don't use parameter /S+";
    case 9: return "Can't lock message base";
    default: return "";
  }
}

// Shared by every file group, so a new text here shows for all of them. A units digit of 0 has no
// entry: code 60 reads "AREA.VMR: " with nothing after it.
const char* OperationText(ErrorCode digit) {
  switch (digit) {
    case 1: return "Can't open";
    case 2: return "Can't create";
    case 3: return "Read fault";
    case 4: return "Write fault";
    case 5: return "Seek fault";
    case 6: return "Can't close";
    case 7: return "Access denied";
    case 8: return "Is locked";
    case 9: return "Wrong file format";
    default: return "";
  }
}

// The file groups. Groups 8, 10, 13 and 14 were never given a file name
// and show a bare ": " prefix, as the original program did.
const char* FilePrefix(ErrorCode file) {
  switch (file) {
    case 1: return "MSGHDR.BBS: ";
    case 2: return "MSGTXT.BBS: ";
    case 3: return "MSGIDX.BBS: ";
    case 4: return "MSGTOIDX: ";
    case 5: return "MSGINFO.BBS: ";
    case 6: return "AREA.VMR: ";
    case 7: return "NODE.VMR: ";
    case 8:
    case 10:
    case 13:
    case 14: return ": ";
    case 9: return "LINK.VMR or DUPES.VMR: ";
    case 11: return "Outgoing mail packets: ";
    case 12: return "LIMITS.CTL: ";
    case 15: return "*.MSG-Files: ";
    case 16: return "Binkley attches: ";
    case 17: return "Input mail packets: ";
    case 18: return "JAM-Files: ";
    case 19: return "VELMOR.LCK: ";
    case 20: return "EXPORTING.VMR: ";
    default: return "";
  }
}

}  // namespace

// Code 93 splits into 9 and 3 and gives "LINK.VMR or DUPES.VMR: Read fault".
std::string statusText(ErrorCode code) {
  if (code < 10) return FixedText(code);
  return std::string(FilePrefix(code / 10)) + OperationText(code % 10);
}

// Drops the file group, so 93 and 153 both give "Read fault"; below 10 the answer equals
// statusText.
std::string failureKindText(ErrorCode code) {
  return code < 10 ? FixedText(code) : OperationText(code % 10);
}

}  // namespace vmr
