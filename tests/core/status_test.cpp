#include "core/status.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vmr {
namespace {

TEST(StatusTest, TextOfEachCode) {
  struct Case {
    ErrorCode code;
    std::string text;
  };
  const std::vector<Case> cases = {
      {0, ""},
      {1, "Can't open message base"},
      {2, "Can't create message base"},
      {3, "Message base is corrupted"},
      {4, "Can't close message base"},
      {5, "Message base is full"},
      {6, "No room on disk"},
      {7, "Not enough memory"},
      {8, "Can't flush files, don't use parameter /S+"},
      {9, "Can't lock message base"},
      {11, "MSGHDR.BBS: Can't open"},
      {22, "MSGTXT.BBS: Can't create"},
      {33, "MSGIDX.BBS: Read fault"},
      {44, "MSGTOIDX: Write fault"},
      {56, "MSGINFO.BBS: Can't close"},
      {61, "AREA.VMR: Can't open"},
      {69, "AREA.VMR: Wrong file format"},
      {77, "NODE.VMR: Access denied"},
      {98, "LINK.VMR or DUPES.VMR: Is locked"},
      {114, "Outgoing mail packets: Write fault"},
      {121, "LIMITS.CTL: Can't open"},
      {154, "*.MSG-Files: Write fault"},
      {162, "Binkley attches: Can't create"},
      {175, "Input mail packets: Seek fault"},
      {184, "JAM-Files: Write fault"},
      {198, "VELMOR.LCK: Is locked"},
      {191, "VELMOR.LCK: Can't open"},
      {204, "EXPORTING.VMR: Write fault"},
      // Groups without a file name keep the bare separator.
      {80, ": "},
      {81, ": Can't open"},
      {103, ": Read fault"},
      {134, ": Write fault"},
      {149, ": Wrong file format"},
      // A units digit of 0 names no operation.
      {10, "MSGHDR.BBS: "},
      // Beyond the file groups only the operation is left.
      {210, ""},
      {211, "Can't open"},
      {65535, "Seek fault"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(statusText(c.code), c.text);
  }
}

// The code is ten times the group plus the kind: group 15 with kind 4 gives 154. The kind must
// stay below 10, or it would run into the next group.
TEST(StatusTest, CodeJoinsFileGroupAndKind) {
  EXPECT_EQ(status::Code(status::kAreaFile, status::kOpen), 61);
  EXPECT_EQ(status::Code(status::kMsgFiles, status::kWrite), 154);
  EXPECT_EQ(status::Code(status::kInPackets, status::kSeek), 175);
  EXPECT_EQ(status::Code(status::kDupeLinkFiles, status::kFormat), 99);
}

}  // namespace
}  // namespace vmr
