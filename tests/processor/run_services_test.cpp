// The run driver's service commands (NOTIFY, QUERY, FILEQUERY) and the
// areafix request seam of the netmail pass, in whole runs on a fake host.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "msgbase/msg_dir.h"
#include "run_test_support.h"
#include "support/scratch_dir.h"

namespace vmr::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Runs the service and request commands against three linked systems and checks what each leaves
// behind: letters in the netmail folder, log lines, the node file and the exit code. SetUp writes
// the area and node files, and a test calls Configure before its first Run so that a configuration
// exists. Letters then turns the netmail folder into a sorted list that a test can compare. That
// list also holds the requests a test stored itself, so answers are expected behind them. Folder
// and node file live in the scratch directory and carry over from one Run to the next within a
// test.
class RunServicesTest : public RunTest {
 protected:
  void SetUp() override {
    RunTest::SetUp();
    AreaRecord sysop;
    sysop.echoName = "FIDO.SYSOP";
    sysop.setOriginAddress({2, 292, 854, 0});
    WriteDataFiles({{1, sysop}});
    std::string file;
    // Appends one encoded record per call, so the file keeps the order of the calls. 2:292/100
    // must stay first: later tests look at a fixed byte offset from the start of NODE.VMR to see
    // its link.
    auto add = [&file](NetAddress address, const char* name, const char* password, bool notify) {
      NodeRecord r = NewNodeRecord({2, 292, 854, 0});
      r.address = address;
      r.userName = name;
      r.areafixPassword = password;
      r.sendNotify = notify;
      const auto bytes = r.encode();
      file.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    };
    // The flags and zones are chosen for the NOTIFY test: 2:292/200 is in zone 2 but did not ask,
    // 1:100/1 asked but is in zone 1, so only 2:292/100 meets both conditions.
    add({2, 292, 100, 0}, "Joe Sysop", "SECRET", true);
    add({2, 292, 200, 0}, "Ann Other", "OTHER", false);
    add({1, 100, 1, 0}, "Far Away", "FAR", true);
    dir.writeFile("NODE.VMR", file);
  }

  // The mailer's semaphore of a run that wrote netmail goes into the
  // scratch directory too.
  void Configure(const std::string& extra = "") {
    // The extra lines come last, each with its own line end; the semaphore line is closed here so
    // that they start on a fresh line.
    WriteConfig("SEMAPHOREDIR " + dir.makeDir("sema") + "\n" + extra);
  }

  // "<destination> <to> | <subject>" of every netmail file, in number order.
  std::vector<std::string> Letters() {
    MsgDirStore store(host, MsgDirSettings{});
    std::vector<std::pair<std::uint16_t, std::string>> found;
    for (const FileInfo& f : host.findFiles(dir.path("netmail"), "*.MSG")) {
      PackedMessage m;
      const std::uint16_t n = MsgNumberOfName(f.name);
      // A header that cannot be read fails the test but does not stop the listing, so the other
      // letters still show in the failure output.
      EXPECT_EQ(0, store.readMsgHeader(dir.path("netmail"), n, m));
      found.emplace_back(n, std::to_string(m.destNet) + "/" + std::to_string(m.destNode) + " " +
                                m.toName + " | " + m.subject);
    }
    // Pairs compare by number first, so 10.MSG sorts behind 9.MSG, which an order by file name
    // would not give.
    std::sort(found.begin(), found.end());
    std::vector<std::string> out;
    for (auto& [n, text] : found) out.push_back(text);
    return out;
  }
};

TEST_F(RunServicesTest, NotifyForAZoneReachesOnlyItsSystemsThatAskedForIt) {
  Configure();
  EXPECT_EQ(Run({"NOTIFY", "2:*"}), 8);
  // -1 stands for a part left open: "2:*" fixes the zone and leaves net, node and point free.
  EXPECT_EQ(run->state.target, (AddressPattern{2, -1, -1, -1}));
  EXPECT_THAT(Log(), HasSubstr("  Areafix notify for 2:*\n"));
  EXPECT_EQ(Letters(), std::vector<std::string>{"292/100 Joe Sysop | Active areas on 2:292/854"});
  EXPECT_THAT(Log(), HasSubstr("Areafix notify sent to 2:292/100 (0 areas)"));
  EXPECT_TRUE(dir.exists("sema/FDRESCAN.NOW"));
}

TEST_F(RunServicesTest, QueryAndFileQueryWithAndWithoutTarget) {
  Configure();
  EXPECT_EQ(Run({"QUERY"}), 8);
  EXPECT_EQ(run->state.target, (AddressPattern{-1, -1, -1, -1}));
  EXPECT_THAT(Log(), HasSubstr("  Areafix query\n"));
  // Three letters, one for each node record: 2:292/200 gets one too, so the notify flag does not
  // limit a query.
  EXPECT_EQ(Letters().size(), 3u);
  EXPECT_EQ(Run({"FILEQUERY", "1:100/1"}), 8);
  EXPECT_THAT(Log(), HasSubstr("  Filefix query for 1:100/1\n"));
  const auto letters = Letters();
  // The three letters of the first run are still in the folder; the one new letter takes the next
  // number and is therefore at index 3.
  ASSERT_EQ(letters.size(), 4u);
  EXPECT_EQ(letters[3], "100/1 Far Away | File areas availabel on 2:292/854");
}

TEST_F(RunServicesTest, SwitchedOffServiceCommandsDoNothing) {
  Configure("AREAFIXENABLED No\nFILEFIXENABLED No\n");
  for (const char* command : {"NOTIFY", "QUERY", "FILEQUERY"}) {
    // 0 instead of the 8 that these commands return in the tests above, where they wrote letters.
    EXPECT_EQ(Run({command}), 0) << command;
    EXPECT_THAT(Log(), Not(HasSubstr("Areafix notify")));
    EXPECT_THAT(Log(), Not(HasSubstr("Filefix query")));
  }
  EXPECT_TRUE(Letters().empty());
}

TEST_F(RunServicesTest, AreafixRunAnswersARequestOfTheNetmailFolder) {
  Configure();
  MsgDirStore store(host, MsgDirSettings{});
  PackedMessage request;
  request.isNetmail = true;
  request.fromName = "Joe Sysop";
  request.toName = "Areafix";
  // Lower case on purpose: the node record holds "SECRET", and the request must still be accepted.
  request.subject = "secret";
  request.origZone = request.destZone = 2;
  request.origNet = request.destNet = 292;
  request.origNode = 100;
  request.destNode = 854;
  const std::string body = "+FIDO.SYSOP\r--- \r";
  MessageText text(body.begin(), body.end());
  request.textLength = static_cast<std::uint16_t>(body.size());
  ASSERT_EQ(0, store.writeMsgFile(dir.path("netmail"), request, text, 1));

  EXPECT_EQ(Run({"AREAFIX"}), 8);
  EXPECT_EQ(run->counters.areafixRequests, 1);
  // Area 1 is now linked for the first node record; the filefix test expects 0 in the same byte,
  // where no link was made.
  EXPECT_EQ(dir.readFile("NODE.VMR")[293 + 1], 1);
  const auto letters = Letters();
  // Index 0 is the request itself, which stays in the folder; the answer follows as number 2.
  ASSERT_EQ(letters.size(), 2u);
  EXPECT_EQ(letters[1], "292/100 Joe Sysop | Areafix answer");
  PackedMessage marked;
  ASSERT_EQ(0, store.readMsgHeader(dir.path("netmail"), 1, marked));
  EXPECT_NE(marked.attribute & fts_attr::kReceived, 0);
  EXPECT_THAT(Log(), HasSubstr("Areafix 2:292/100: +FIDO.SYSOP linked"));
  // Without its first letter the text matches both "secret" and "Secret", so the password as the
  // request spelled it must not reach the log.
  EXPECT_THAT(Log(), Not(HasSubstr("ecret")));
}

// A whole FILEFIX run: the filefix request of the netmail folder is
// answered and marked received, the areafix request beside it is left for
// an areafix run, untouched.
TEST_F(RunServicesTest, FilefixRunAnswersItsRequestAndLeavesTheAreafixOne) {
  Configure();
  MsgDirStore store(host, MsgDirSettings{});
  // The lambda must return void because ASSERT_EQ returns from it on failure; that ends only the
  // lambda, and the test itself goes on.
  const auto request = [&](std::uint16_t number, const char* to, const std::string& body) {
    PackedMessage m;
    m.isNetmail = true;
    m.fromName = "Joe Sysop";
    m.toName = to;
    m.subject = "SECRET";
    m.origZone = m.destZone = 2;
    m.origNet = m.destNet = 292;
    m.origNode = 100;
    m.destNode = 854;
    MessageText text(body.begin(), body.end());
    m.textLength = static_cast<std::uint16_t>(body.size());
    ASSERT_EQ(0, store.writeMsgFile(dir.path("netmail"), m, text, number));
  };
  request(1, "Filefix", "+NODEDIFF\r%LIST\r");
  request(2, "Areafix", "+FIDO.SYSOP\r");
  // Taken before the run, so that the comparison at the end covers the whole file, attributes
  // included.
  const std::string areafixBefore = dir.readFile("netmail/2.MSG");

  EXPECT_EQ(Run({"FILEFIX"}), 8);
  EXPECT_THAT(Log(), HasSubstr("  Filefix import\n"));
  EXPECT_THAT(Log(), HasSubstr("  Filefix request from 2:292/100: no file areas are served here\n"));
  EXPECT_THAT(Log(), HasSubstr("  Filefix answer to 2:292/100 written\n"));
  EXPECT_THAT(Log(), Not(HasSubstr("Areafix 2:292/100")));
  const auto letters = Letters();
  ASSERT_EQ(letters.size(), 3u);
  EXPECT_EQ(letters[2], "292/100 Joe Sysop | Filefix answer");
  PackedMessage answer;
  MessageText answerText(20000);
  ASSERT_EQ(0, store.readMsgHeader(dir.path("netmail"), 3, answer));
  // The header has to be read first, since it is passed in here. Only the first textLength bytes
  // of the 20000 byte buffer are compared.
  ASSERT_EQ(0, store.readMsgText(dir.path("netmail"), 3, false, nullptr, answer, answerText));
  EXPECT_THAT(std::string(answerText.begin(), answerText.begin() + answer.textLength),
              HasSubstr("No file areas are available on 2:292/854."));
  PackedMessage marked;
  ASSERT_EQ(0, store.readMsgHeader(dir.path("netmail"), 1, marked));
  EXPECT_NE(marked.attribute & fts_attr::kReceived, 0);
  // The areafix request waits, byte for byte, and the links are as they were.
  EXPECT_EQ(dir.readFile("netmail/2.MSG"), areafixBefore);
  EXPECT_EQ(dir.readFile("NODE.VMR")[293 + 1], 0);
}

TEST_F(RunServicesTest, RescanSendsTheStoredMessagesOfTheAreaJustLinked) {
  // FIDO.SYSOP kept as *.MSG files, two messages waiting in it.
  AreaRecord sysop;
  sysop.echoName = "FIDO.SYSOP";
  sysop.setOriginAddress({2, 292, 854, 0});
  sysop.exportToDirectory = true;
  sysop.directoryPath = dir.makeDir("echo");
  // Saved before WriteDataFiles and put back after it, so that the three systems with their
  // passwords are there whatever that call does to NODE.VMR.
  const std::string nodeFile = dir.readFile("NODE.VMR");
  WriteDataFiles({{1, sysop}});
  dir.writeFile("NODE.VMR", nodeFile);
  Configure();
  MsgDirStore store(host, MsgDirSettings{});
  for (std::uint16_t n = 1; n <= 2; ++n) {
    PackedMessage old;
    old.fromName = "Old Poster";
    old.toName = "All";
    old.subject = "Old subject " + std::to_string(n);
    const std::string body = "Old text\r";
    MessageText text(body.begin(), body.end());
    old.textLength = static_cast<std::uint16_t>(body.size());
    ASSERT_EQ(0, store.writeMsgFile(dir.path("echo"), old, text, n));
  }
  PackedMessage request;
  request.isNetmail = true;
  request.fromName = "Joe Sysop";
  request.toName = "AREAFIX";
  // The password is followed by the switch that asks for a rescan; the link request in the body
  // names the area.
  request.subject = "SECRET -R";
  request.origZone = request.destZone = 2;
  request.origNet = request.destNet = 292;
  request.origNode = 100;
  request.destNode = 854;
  const std::string body = "+FIDO.SYSOP\r";
  MessageText text(body.begin(), body.end());
  request.textLength = static_cast<std::uint16_t>(body.size());
  ASSERT_EQ(0, store.writeMsgFile(dir.path("netmail"), request, text, 1));

  Run({"AREAFIX"});
  PackedMessage answer;
  MessageText answerText(20000);
  ASSERT_EQ(0, store.readMsgHeader(dir.path("netmail"), 2, answer));
  ASSERT_EQ(0, store.readMsgText(dir.path("netmail"), 2, false, nullptr, answer, answerText));
  const std::string answerBody(answerText.begin(), answerText.begin() + answer.textLength);
  EXPECT_THAT(answerBody, HasSubstr("rescan: 2 messages sent")) << answerBody;
  // Both old messages went out to 2:292/100 (in its packet or bundle).
  std::string outbound;
  // The messages may be in either folder, so the bytes of all files are joined and searched at
  // once. The subjects are matched as plain bytes, so a file that holds them compressed would not
  // count.
  for (const char* folder : {"outpkt", "outbound"}) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path(folder))) {
      if (entry.is_regular_file()) outbound += ReadWholeFile(entry.path().string());
    }
  }
  EXPECT_THAT(outbound, HasSubstr("Old subject 1"));
  EXPECT_THAT(outbound, HasSubstr("Old subject 2"));
}

}  // namespace
}  // namespace vmr::testing
