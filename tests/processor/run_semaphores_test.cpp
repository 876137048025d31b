// The D'Bridge semaphores of an import run: DBRIDGE.RSE goes once the
// bundles and packets are imported, DBRIDGE.RSN once the netmail folder was
// read, and RSN comes back at the end of a run that wrote mail for the
// mailer. Other mailers' runs leave both files alone.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "import/packet_test_bytes.h"
#include "run_test_support.h"

namespace vmr::testing {
namespace {

using ::testing::HasSubstr;

TEST_F(RunTest, ImportErasesTheDBridgeSemaphoresWhenItsStepsAreDone) {
  struct Case {
    const char* what;
    const char* mailer;
    bool inboundFull;      // the toss stops for want of room in the inbound
    bool netmailInTransit;  // a loose packet brings netmail for another system
    int exitCode;
    bool rseAfter;
    bool rsnAfter;
  };
  const Case cases[] = {
      {"D'Bridge, nothing to import", "DBridge", false, false, 0, false, false},
      // The toss ends with its error before the netmail folder: RSE goes,
      // RSN stays for the run that reads the folder.
      {"D'Bridge, no room in the inbound", "DBridge", true, false, 96, false, true},
      // Netmail filed for the mailer: RSN is erased after the folder pass
      // and made again at the end, to tell D'Bridge to look.
      {"D'Bridge, netmail for the mailer", "DBridge", false, true, 8, false, true},
      {"BinkleyTerm", "BinkleyTerm", false, true, 8, true, true},
      {"FrontDoor", "FrontDoor", false, false, 0, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteConfig(std::string("MAILER ") + c.mailer + "\nSEMAPHOREDIR " + dir.makeDir("sema") +
                "\nMINIMPFREE 100\nMINEXPFREE 100\n");
    for (const auto& e : std::filesystem::directory_iterator(dir.makeDir("netmail"))) {
      std::filesystem::remove(e.path());
    }
    dir.writeFile("sema/DBRIDGE.RSE", "");
    dir.writeFile("sema/DBRIDGE.RSN", "");
    host.freeDiskByDir.clear();
    if (c.inboundFull) host.freeDiskByDir[dir.path("inbound") + "/"] = 100 * 1024;
    if (c.netmailInTransit) {
      HeaderFields h = TypeTwoPlus();
      h.origZone = h.destZone = 2;
      h.origNet = h.destNet = 292;
      h.origNode = 300;
      h.destNode = 854;
      MessageFields m;
      m.origNode = 300;
      m.destNode = 100;
      m.origNet = m.destNet = 292;
      // A packet of its own for each case: the same packet again would
      // have its netmail counted as filed by the case before.
      m.subject = std::string("Passing through, ") + c.what;
      m.text = "For another system\r";
      dir.writeFile("inbound/00000001.PKT", PacketBytes(h, {m}));
    }
    EXPECT_EQ(Run({"import"}), c.exitCode) << Log();
    if (c.inboundFull) {
      EXPECT_THAT(Log(), HasSubstr("Not enough room on drive "));
    }
    EXPECT_EQ(dir.exists("sema/DBRIDGE.RSE"), c.rseAfter);
    EXPECT_EQ(dir.exists("sema/DBRIDGE.RSN"), c.rsnAfter);
    // A semaphore made again is empty.
    if (c.rsnAfter) {
      EXPECT_EQ(dir.readFile("sema/DBRIDGE.RSN"), "");
    }
  }
}

}  // namespace
}  // namespace vmr::testing
