// %RESCAN and %RESCAN TAG as request lines, in a run that has the message
// base and the outbound: the stored mail of a board area and of a *.MSG
// directory area is read back from the requester's outbound packets with
// the packet reader, and the answer line of every rescan is checked.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "datafiles/node_file.h"
#include "processor/toss_fixture.h"
#include "services/areafix.h"

namespace vmr {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::UnorderedElementsAre;
using namespace vmr::testing;

class AreafixRescanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sys.config.systemDir = sys.dir.makeDir("system") + "/";
    sys.Start();
    for (NodeRecord& r : sys.records) r.areafixPassword = "SECRET";
    for (NodeLink& n : sys.nodes) n.record.areafixPassword = "SECRET";
    std::string image;
    for (const NodeRecord& r : sys.records) {
      NodeRecordBytes bytes{};
      r.encode(bytes);
      image.append(bytes.begin(), bytes.end());
    }
    sys.dir.writeFile("system/NODE.VMR", image);

    // Stored mail: two messages in the board area, one in the board area
    // that only B is linked to, two in the directory area.
    StoreOnBoard(kBaseArea, "Board one");
    StoreOnBoard(kBaseArea, "Board two");
    StoreOnBoard(kClosedArea, "Closed one");
    const std::string echoDir = sys.areas.entry(kDirArea)->directory;
    for (std::uint16_t n = 1; n <= 2; ++n) {
      PackedMessage m = Written(n == 1 ? "Dir one" : "Dir two");
      const std::string body = "Kept as a file\r";
      MessageText text(body.begin(), body.end());
      m.textLength = static_cast<std::uint16_t>(body.size());
      ASSERT_EQ(sys.msgStore->writeMsgFile(echoDir, m, text, n), status::kOk);
    }
  }

  static PackedMessage Written(const std::string& subject) {
    PackedMessage m;
    m.fromName = "Old Poster";
    m.toName = "All";
    m.subject = subject;
    m.origZone = m.destZone = 2;
    m.origNet = m.destNet = 201;
    m.origNode = m.destNode = 100;
    m.dateTime = {2026, 12, 1, 12, 0, 0};
    return m;
  }

  void StoreOnBoard(std::uint16_t board, const std::string& subject) {
    PackedMessage m = Written(subject);
    const std::string body = "Kept in the base\r";
    MessageText text(body.begin(), body.end());
    m.textLength = static_cast<std::uint16_t>(body.size());
    AppendResult appended;
    ASSERT_EQ(sys.base.appendMessage(board, m, text, appended), status::kOk);
  }

  // Hands a request from `from` to the service as the netmail pass does
  // and gives back the answer's text.
  std::string Ask(const NetAddress& from, const std::string& body) {
    PackedMessage request;
    request.isNetmail = true;
    request.fromName = "Linked Sysop";
    request.toName = "AREAFIX";
    request.subject = "secret";
    request.origZone = from.zone;
    request.origNet = from.net;
    request.origNode = from.node;
    request.destZone = 2;
    request.destNet = 201;
    request.destNode = 100;
    MessageText text(body.begin(), body.end());
    request.textLength = static_cast<std::uint16_t>(body.size());
    text.resize(body.size() + 1024, 0);
    ServiceRun run{sys.host,  sys.config, sys.areas, sys.nodes, *sys.msgStore,
                   *sys.folders, sys.lineSettings, serials, sys.log, result,
                   sys.screen, "Velmor", &sys.base, sys.packets.get()};
    ServiceLog log(run, sys.config.areafixLogFile);
    EXPECT_EQ(AnswerAreafixRequest(run, log, request, text), status::kOk);
    sys.log.Flush();
    const auto letters = sys.Folder(sys.config.netmailDir);
    EXPECT_EQ(letters.size(), ++answers);
    return letters.empty() ? std::string() : letters.back().text;
  }

  // The answer line of the request line `echo` (its column is 32 wide).
  static std::string LineOf(const std::string& answer, const std::string& echo) {
    const std::string column = echo + std::string(echo.size() < 32 ? 32 - echo.size() : 0, ' ');
    const std::size_t at = answer.find("\r  " + column + " ");
    if (at == std::string::npos) return "(no line for " + echo + ")";
    const std::size_t end = answer.find('\r', at + 1);
    return answer.substr(at + 1, end - at - 1);
  }

  static std::vector<std::string> Subjects(
      const std::vector<RecordingHandler::Received>& received) {
    std::vector<std::string> out;
    for (const auto& r : received) out.push_back(r.message.areaTag + " " + r.message.subject);
    return out;
  }

  TossSystem sys;
  MessageSerials serials;
  std::uint16_t result = 0;
  std::size_t answers = 0;
};

// D is linked to nothing: it links the board area and the directory area
// and asks for %RESCAN; both areas' stored mail arrives in its packet,
// nothing of an area it did not link does.
TEST_F(AreafixRescanTest, RescanSendsTheStoredMailOfTheAreasThisRequestLinks) {
  const std::string answer =
      Ask(kSystemD, "+ECHO.BASE\r+echo.dir\r%RESCAN\r%RESCAN ECHO.CLOSED\r%RESCAN NO.SUCH\r");
  EXPECT_THAT(LineOf(answer, "%RESCAN"), EndsWith(" rescan: 4 messages sent")) << answer;
  EXPECT_THAT(LineOf(answer, "  ECHO.BASE"), EndsWith(" rescan: 2 messages sent")) << answer;
  EXPECT_THAT(LineOf(answer, "  ECHO.DIR"), EndsWith(" rescan: 2 messages sent")) << answer;
  EXPECT_THAT(LineOf(answer, "%RESCAN ECHO.CLOSED"), EndsWith(" not linked")) << answer;
  EXPECT_THAT(LineOf(answer, "%RESCAN NO.SUCH"), EndsWith(" no such area")) << answer;

  auto out = sys.Outbound();
  EXPECT_THAT(Subjects(out["2:203/600"]),
              UnorderedElementsAre("ECHO.BASE Board one", "ECHO.BASE Board two",
                                   "ECHO.DIR Dir one", "ECHO.DIR Dir two"));
  for (const auto& r : out["2:203/600"]) {
    EXPECT_THAT(r.text, HasSubstr(r.message.areaTag == "ECHO.DIR" ? "Kept as a file\r"
                                                                  : "Kept in the base\r"));
  }
  // No other system was sent anything.
  EXPECT_EQ(out.size(), 1u);

  const std::string log = sys.Log();
  EXPECT_THAT(log, HasSubstr("Areafix 2:203/600: %RESCAN rescan: 4 messages sent\n"));
  EXPECT_THAT(log, HasSubstr("Areafix 2:203/600: %RESCAN ECHO.CLOSED not linked\n"));
  EXPECT_THAT(log, HasSubstr("Areafix 2:203/600: %RESCAN NO.SUCH no such area\n"));
}

// A links nothing new: %RESCAN TAG sends the stored mail of an area it is
// linked to, one area per line; a plain %RESCAN has nothing to rescan.
TEST_F(AreafixRescanTest, RescanOfATagSendsOnlyThatLinkedArea) {
  const std::string answer = Ask(
      kSystemA,
      "%RESCAN echo.base\r%RESCAN ECHO.DIR\r%RESCAN ECHO.CLOSED\r%RESCAN ECHO.PASS\r%RESCAN\r");
  EXPECT_THAT(LineOf(answer, "%RESCAN echo.base"), EndsWith(" rescan: 2 messages sent"))
      << answer;
  EXPECT_THAT(LineOf(answer, "%RESCAN ECHO.DIR"), EndsWith(" rescan: 2 messages sent"));
  EXPECT_THAT(LineOf(answer, "%RESCAN ECHO.CLOSED"), EndsWith(" not linked"));
  EXPECT_THAT(LineOf(answer, "%RESCAN ECHO.PASS"),
              EndsWith(" rescan: no stored messages (pass-through area)"));
  EXPECT_THAT(LineOf(answer, "%RESCAN"), EndsWith(" no area linked by this request"));

  auto out = sys.Outbound();
  EXPECT_THAT(Subjects(out["2:201/300"]),
              UnorderedElementsAre("ECHO.BASE Board one", "ECHO.BASE Board two",
                                   "ECHO.DIR Dir one", "ECHO.DIR Dir two"));
  EXPECT_EQ(out.size(), 1u);

  const std::string log = sys.Log();
  EXPECT_THAT(log, HasSubstr("Areafix 2:201/300: %RESCAN echo.base rescan: 2 messages sent\n"));
  EXPECT_THAT(log, HasSubstr("Areafix 2:201/300: %RESCAN ECHO.CLOSED not linked\n"));
  EXPECT_THAT(log, Not(HasSubstr("Closed one")));
}

// "+TAG,R" links and rescans in one line; "%RESCAN mask" rescans every
// linked area the pattern names, one line per area.
TEST_F(AreafixRescanTest, LinkWithRescanAndRescanOfAMask) {
  const std::string answer = Ask(kSystemD, "+echo.base,r\r");
  EXPECT_THAT(LineOf(answer, "+echo.base,r"), EndsWith(" linked; rescan: 2 messages sent"))
      << answer;
  EXPECT_THAT(LineOf(answer, "  ECHO.BASE"), EndsWith(" rescan: 2 messages sent")) << answer;
  auto out = sys.Outbound();
  EXPECT_THAT(Subjects(out["2:203/600"]),
              UnorderedElementsAre("ECHO.BASE Board one", "ECHO.BASE Board two"));

  const std::string masked = Ask(kSystemA, "%RESCAN ECHO.*\r");
  EXPECT_THAT(LineOf(masked, "%RESCAN ECHO.*"), EndsWith(" rescan: 4 messages sent")) << masked;
  EXPECT_THAT(LineOf(masked, "  ECHO.DIR"), EndsWith(" rescan: 2 messages sent")) << masked;
  out = sys.Outbound();
  EXPECT_THAT(Subjects(out["2:201/300"]),
              UnorderedElementsAre("ECHO.BASE Board one", "ECHO.BASE Board two",
                                   "ECHO.DIR Dir one", "ECHO.DIR Dir two"));
  EXPECT_THAT(sys.Log(), Not(HasSubstr("Closed one")));
}

// A passive system keeps its links but is sent nothing, a rescan neither.
TEST_F(AreafixRescanTest, PassiveSystemIsNotRescanned) {
  const std::string answer = Ask(kSystemA, "%PASSIVE\r%RESCAN ECHO.BASE\r");
  EXPECT_THAT(LineOf(answer, "%RESCAN ECHO.BASE"),
              EndsWith(" rescan: not sent: your system is passive"));
  EXPECT_THAT(sys.Outbound(), IsEmpty());
}

}  // namespace
}  // namespace vmr
