// An areafix request written by CrashMail II's crashwrite, as a linked
// system's sysop sends one: a netmail to AREAFIX with the password in the
// subject, in a packet in our inbound. A real `velmor AREAFIX` imports it,
// changes NODE.VMR and writes the answer into the netmail folder; `velmor
// PACK` packs the answer for the requester, and CrashMail II tosses that
// packet into its netmail area. Skipped when crashmail (Debian package
// crashmail) is not installed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "datafiles/area_record.h"
#include "datafiles/node_record.h"
#include "host/fake_host.h"
#include "msgbase/msg_dir.h"
#include "apps/areafix_system.h"
#include "support/peers.h"
#include "support/scratch_dir.h"

namespace vmr::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

// The programs meet only through files, so the order is fixed: packet into the inbound, AREAFIX,
// PACK, then CrashMail on a copy of the packed answer. Our half is checked in full before
// crashmail is looked for, so a failure there still counts when the second half is skipped.
TEST(AreafixPeerTest, RequestWrittenByCrashwriteIsAnswered) {
  if (FindProgram("crashwrite").empty()) {
    GTEST_SKIP() << "crashwrite is not installed (Debian package crashmail)";
  }
  ScratchDir dir;
  // The node record starts out linked to FIDO.CHAT only, so both the + and the - line of the
  // request have something to change.
  WriteAreafixSystemFiles(dir);
  const std::string work = dir.makeDir("peer");
  // One line for each outcome looked for below: an area to link, one to unlink, and a tag
  // AREAS.VMR does not hold.
  WriteWholeFile(work + "request.txt", "+FIDO.SYSOP\n-FIDO.CHAT\n+NO.SUCH\n");
  // The password goes in lower case while the node record holds SECRET, so an answered request
  // also shows that case does not matter.
  ASSERT_EQ(0, RunBounded({"crashwrite", "DIR", work, "FROMNAME", "John Doe", "FROMADDR",
                           "2:201/300", "TONAME", "AREAFIX", "TOADDR", "2:201/100", "SUBJECT",
                           "secret -Q", "TEXT", work + "request.txt", "PKTFROMADDR", "2:201/300",
                           "PKTTOADDR", "2:201/100"},
                          dir.path("crashwrite.txt"), 30))
      << ReadWholeFile(dir.path("crashwrite.txt"));
  int packets = 0;
  // crashwrite picks the packet's name, so it is found by its extension and given a fixed one. A
  // second packet would be renamed onto the first; the count below catches that, and also catches
  // none at all.
  for (const auto& entry : fs::directory_iterator(work)) {
    if (entry.path().extension() == ".pkt") {
      fs::rename(entry.path(), dir.path("inbound/0000abcd.pkt"));
      ++packets;
    }
  }
  ASSERT_EQ(packets, 1);

  // The folders in VELMOR.CFG are relative, hence the cd. VELMOR and RA are removed from the
  // environment so that settings of the machine running the test cannot lead the program to
  // another system.
  const std::string command = "cd '" + dir.root() + "' && env -u VELMOR -u RA VELMOR_NOSHARE=1 '" +
                              std::string(VMR_BINARY_DIR) + "/velmor' AREAFIX >screen.txt 2>&1";
  const int status = std::system(command.c_str());
  // std::system gives a wait status, not an exit code; WEXITSTATUS means something only after
  // WIFEXITED holds.
  ASSERT_TRUE(WIFEXITED(status));
  const std::string seen = dir.readFile("screen.txt") + dir.readFile("VELMOR.LOG");
  EXPECT_EQ(WEXITSTATUS(status), 8) << seen;

  // NODE.VMR: linked to area 1, no longer to area 2.
  const std::string node = dir.readFile("NODE.VMR");
  // Must stop the test when it fails, as the next lines index into the string. The flag of area a
  // is at 293 + a: area 1 at 294, area 2 at 295.
  ASSERT_EQ(node.size(), kNodeRecordSize);
  EXPECT_EQ(node[293 + 1], 1);
  EXPECT_EQ(node[293 + 2], 0);

  // The netmail folder: the request (marked received) and the answer.
  FakeHost host;
  MsgDirStore store(host, MsgDirSettings{});
  const std::string folder = dir.path("netmail");
  std::vector<std::uint16_t> numbers;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::uint16_t n = MsgNumberOfName(entry.path().filename().string());
    if (n != 0) numbers.push_back(n);
  }
  // A directory is listed in no particular order. Sorted, the request comes first, as it was
  // imported before its answer was written.
  std::sort(numbers.begin(), numbers.end());
  ASSERT_EQ(numbers.size(), 2u) << seen;
  PackedMessage request;
  ASSERT_EQ(0, store.readMsgHeader(folder, numbers[0], request));
  EXPECT_EQ(request.toName, "AREAFIX");
  EXPECT_NE(request.attribute & fts_attr::kReceived, 0);
  PackedMessage answer;
  MessageText text(20000);
  ASSERT_EQ(0, store.readMsgHeader(folder, numbers[1], answer));
  ASSERT_EQ(0, store.readMsgText(folder, numbers[1], false, nullptr, answer, text));
  // The buffer is larger than the message; only the first textLength bytes are its text.
  const std::string body(text.begin(), text.begin() + answer.textLength);
  EXPECT_EQ(answer.toName, "John Doe");
  EXPECT_EQ(answer.fromName, "AREAFIX");
  EXPECT_EQ(answer.subject, "Areafix answer");
  EXPECT_EQ(answer.destNet, 201);
  EXPECT_EQ(answer.destNode, 300);
  EXPECT_EQ(answer.origNode, 100);
  // The results start in the same column whatever the tag's length, so these three checks fix the
  // padding too.
  EXPECT_THAT(body, HasSubstr("+FIDO.SYSOP                      linked"));
  EXPECT_THAT(body, HasSubstr("-FIDO.CHAT                       unlinked"));
  EXPECT_THAT(body, HasSubstr("+NO.SUCH                         no such area"));
  EXPECT_THAT(body, HasSubstr("Areas linked to your system:\r\r  FIDO.SYSOP\r"));
  EXPECT_THAT(body, Not(HasSubstr("SECRET")));
  EXPECT_THAT(dir.readFile("VELMOR.LOG"), HasSubstr("Areafix 2:201/300: +FIDO.SYSOP linked"));
  // Without its first letter the pattern finds both "secret" and "Secret".
  EXPECT_THAT(dir.readFile("VELMOR.LOG"), Not(HasSubstr("ecret")));

  // ---- the answer packed and read by the requester's CrashMail ----
  if (FindProgram("crashmail").empty()) {
    GTEST_SKIP() << "crashmail is not installed (Debian package crashmail)";
  }
  // Appends to screen.txt, so the output of the AREAFIX run is still there when a failure prints
  // it.
  const std::string pack = "cd '" + dir.root() + "' && env -u VELMOR -u RA VELMOR_NOSHARE=1 '" +
                           std::string(VMR_BINARY_DIR) + "/velmor' PACK >>screen.txt 2>&1";
  const int packStatus = std::system(pack.c_str());
  ASSERT_TRUE(WIFEXITED(packStatus));
  ASSERT_EQ(WEXITSTATUS(packStatus), 8) << dir.readFile("screen.txt") << dir.readFile("VELMOR.LOG");
  // binkd's netmail packet for 2:201/300 (net 00C9, node 012C).
  std::string packet;
  for (const auto& entry : fs::directory_iterator(dir.path("outbound"))) {
    const std::string name = entry.path().filename().string();
    // The character at index 9 is left open: 00C9012C.OUT and 00C9012C.CUT both match. The size is
    // tested before substr(10), which throws on a name shorter than 10.
    if (name.rfind("00C9012C.", 0) == 0 && name.size() == 12 && name.substr(10) == "UT") {
      packet = entry.path().string();
    }
  }
  ASSERT_FALSE(packet.empty()) << dir.readFile("VELMOR.LOG");
  const std::string p = dir.makeDir("crashmail");
  for (const char* sub : {"in", "outb", "tmp", "bad", "netmail", "dupes"}) {
    dir.makeDir(std::string("crashmail/") + sub);
  }
  // The same link seen from the other side: here 2:201/300 is the own address and our 2:201/100
  // the node. The folders named here are the ones made just above.
  WriteWholeFile(p + "crashmail.prefs",
                 "SYSOP \"John Doe\"\nLOGFILE \"" + p + "crashmail.log\"\nLOGLEVEL 6\n"
                 "DUPEFILE \"" + p + "dupes/dupes\" 200\nDEFAULTZONE 2\n"
                 "INBOUND \"" + p + "in\"\nOUTBOUND \"" + p + "outb\"\nTEMPDIR \"" + p + "tmp\"\n"
                 "CREATEPKTDIR \"" + p + "tmp\"\nPACKETDIR \"" + p + "outb\"\n"
                 "STATSFILE \"" + p + "stats\"\nAKA 2:201/300.0\nDOMAIN \"fidonet\"\n"
                 "NODE 2:201/100.0 \"\" \"\"\n"
                 "NETMAIL \"NETMAIL\" 2:201/300.0 MSG \"" + p + "netmail\"\n"
                 "AREA \"BAD\" 2:201/300.0 MSG \"" + p + "bad\"\n");
  WriteWholeFile(p + "in/0000abcd.pkt", ReadWholeFile(packet));
  // Called only when a check fails, and so after crashmail has run. The log may not exist if
  // crashmail stopped early, hence the test before reading it.
  const auto crashmailSaw = [&] {
    return ReadWholeFile(p + "output.txt") + "\n--- log ---\n" +
           (fs::exists(p + "crashmail.log") ? ReadWholeFile(p + "crashmail.log") : "");
  };
  ASSERT_EQ(RunBounded({"crashmail", "SETTINGS", p + "crashmail.prefs", "TOSSFILE",
                        p + "in/0000abcd.pkt"},
                       p + "output.txt", 60),
            0)
      << crashmailSaw();
  // CrashMail numbers the message itself, so the number is taken from the file name it chose.
  const auto stored = host.findFiles(p + "netmail/", "*.MSG");
  ASSERT_EQ(stored.size(), 1u) << crashmailSaw();
  PackedMessage received;
  MessageText receivedText(20000);
  const std::uint16_t n = MsgNumberOfName(stored[0].name);
  ASSERT_EQ(0, store.readMsgHeader(p + "netmail/", n, received));
  ASSERT_EQ(0, store.readMsgText(p + "netmail/", n, false, nullptr, received, receivedText));
  EXPECT_EQ(received.subject, "Areafix answer");
  EXPECT_EQ(received.toName, "John Doe");
  EXPECT_EQ(received.fromName, "AREAFIX");
  // The same line as in our own netmail folder: the text came through packing and tossing with its
  // spacing intact.
  EXPECT_THAT(std::string(receivedText.begin(), receivedText.begin() + received.textLength),
              HasSubstr("+FIDO.SYSOP                      linked"));
}

}  // namespace
}  // namespace vmr::testing
