// Whole `velmor EXPORT` runs on the fake host.
// - Its checks before the work: too little room for the message base and
//   the packets (status 6), too little memory for the text buffer (status
//   7): the run says so and touches no message.
// - Its end: the open packets are closed and bundled for the linked
//   systems. A packet that cannot be finished (its end mark is not written)
//   or bundled (the archiver fails) stays in the packet directory, whole
//   up to its last message, and the next run bundles it; a packet that
//   could not be finished is the run's error.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "datafiles/area_record.h"
#include "datafiles/node_record.h"
#include "host/fake_host.h"
#include "host/linux_host.h"
#include "import/packet_reader.h"
#include "import/packet_test_handler.h"
#include "msgbase/hudson_base.h"
#include "processor/run_driver.h"
#include "support/scratch_dir.h"

namespace vmr {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using namespace vmr::testing;

const NetAddress kOurs{2, 292, 854, 0};
const NetAddress kLink{2, 292, 100, 0};

// Our system with one echo area in board 1, linked to 2:292/100, whose
// mail is zipped; the BBS has written one local message into the board.
// The archiver is played by the fake host: it appends the packet's bytes to
// the bundle, so that the bundle's bytes show exactly what went in.
struct System {
  System() {
    host.sharing = false;
    host.environment["VELMOR"] = dir.root();
    host.clock.year = 2000;
    host.clock.month = 1;
    host.clock.day = 5;
    host.clock.hour = 7;
    host.clock.minute = 2;
    dir.writeFile("VELMOR.CFG", "NODEADR 2:292/854\n"
                                "MAILER BinkleyTerm\n"
                                "LOGFILE " + dir.path("VELMOR.LOG") + "\n"
                                "NETMAIL " + dir.makeDir("netmail") + "\n"
                                "MESSAGEBASE " + dir.makeDir("msgbase") + "\n"
                                "FILES " + dir.makeDir("inbound") + "\n"
                                "INPACKETS " + dir.makeDir("unpack") + "\n"
                                "OUTPACKETS " + dir.makeDir("outpkt") + "\n"
                                "OUTBOUND " + dir.makeDir("outbound") + "\n"
                                "SEMAPHOREDIR " + dir.makeDir("sema") + "\n"
                                "MINEXPFREE 100\nMINIMPFREE 100\n"
                                "PKZIP zip -jqX %1 %2 | unzip -joqqC %1 *.PKT -d %2\n");
    std::string areas(500 * kAreaRecordSize, '\0');
    AreaRecord area;
    area.echoName = "RUN.ECHO";
    area.mailType = MailType::kEchomail;
    area.originLine = "Run test";
    area.setOriginAddress(kOurs);
    const auto areaBytes = area.encode();
    areas.replace(0, kAreaRecordSize, reinterpret_cast<const char*>(areaBytes.data()),
                  areaBytes.size());
    dir.writeFile("AREAS.VMR", areas);
    NodeRecord node = NewNodeRecord(kOurs);
    node.address = kLink;
    node.setLinked(1, true);
    node.arcProgram = ArchiverCode::kPkzip;
    const auto nodeBytes = node.encode();
    dir.writeFile("NODE.VMR",
                  std::string(reinterpret_cast<const char*>(nodeBytes.data()), nodeBytes.size()));

    // The message, written past the fake host so that it counts no write.
    LinuxHost real;
    HudsonBase base(real);
    EXPECT_EQ(base.create(dir.path("msgbase") + "/"), status::kOk);
    EXPECT_EQ(base.open(dir.path("msgbase") + "/", BaseMode::Normal), status::kOk);
    PackedMessage m;
    m.fromName = "Sysop";
    m.toName = "All";
    m.subject = "Waiting for the link";
    m.origZone = m.destZone = kOurs.zone;
    m.origNet = m.destNet = kOurs.net;
    m.origNode = m.destNode = kOurs.node;
    m.dateTime = {2000, 1, 5, 6, 30, 0};
    m.hudsonAttr = 0x4000 | 0x2000;  // local, echomail waiting
    const std::string body = "Written on the BBS\r";
    MessageText text(body.begin(), body.end());
    m.textLength = static_cast<std::uint16_t>(body.size());
    AppendResult appended;
    EXPECT_EQ(base.appendMessage(1, m, text, appended), status::kOk);
    EXPECT_EQ(base.close(), status::kOk);

    host.programHandler = [this](const std::string& command) {
      ProgramResult r;
      std::istringstream words(command);
      std::string program, switches, bundle, packet;
      words >> program >> switches >> bundle >> packet;
      if (program != "zip" || archiverFails) {
        r.exitCode = 1;
        return r;
      }
      std::ofstream(bundle, std::ios::binary | std::ios::app) << ReadWholeFile(packet);
      return r;
    };
  }

  int Run() {
    screen.str("");
    RunContext run(host, StandardProduct(), screen);
    return run.Execute("velmor", {"export"});
  }

  std::vector<std::string> Files(const std::string& sub, const std::string& pattern) {
    std::vector<std::string> out;
    for (const FileInfo& f : host.findFiles(dir.path(sub), pattern)) out.push_back(f.name);
    return out;
  }

  // The subjects of a packet's messages as our reader sees them; `whole`
  // tells whether it read to the end mark.
  std::vector<std::string> Subjects(const std::string& path, bool& whole) {
    PacketTestRun reader;
    reader.config.mainAddress = kLink;
    whole = false;
    EXPECT_EQ(ImportPacket(reader.context, path, false, whole), status::kOk);
    std::vector<std::string> out;
    for (const auto& r : reader.handler.received) out.push_back(r.message.subject);
    return out;
  }

  std::string Log() const { return dir.readFile("VELMOR.LOG"); }

  // The subjects in every bundle a flow line announces (the fake archiver's
  // bundles are packets); `whole` is cleared by one that does not read to
  // its end mark.
  std::vector<std::string> Announced(bool& whole) {
    whole = true;
    std::vector<std::string> out;
    for (const std::string& flow : Files("outbound", "*.FLO")) {
      std::istringstream lines(dir.readFile("outbound/" + flow));
      std::string line;
      while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        bool read = false;
        for (const std::string& s : Subjects(line.substr(1), read)) out.push_back(s);
        whole = whole && read;
      }
    }
    return out;
  }

  ScratchDir dir;
  FakeHost host;
  std::ostringstream screen;
  bool archiverFails = false;
};

const std::vector<std::string> kTheMessage{"Waiting for the link"};

// What a run that refused to start its work leaves: the message still
// waiting in the base, no packet and no bundle; the next run with room
// sends it.
void ExpectNothingDoneAndTheNextRunSends(System& sys) {
  EXPECT_TRUE(sys.Files("outpkt", "*").empty());
  EXPECT_TRUE(sys.Files("outbound", "*").empty());
  LinuxHost real;
  HudsonBase base(real);
  ASSERT_EQ(base.open(sys.dir.path("msgbase") + "/", BaseMode::Normal), status::kOk);
  IndexHit hit;
  ASSERT_TRUE(base.scanFirst(1, hit));
  PackedMessage m;
  HudsonHeader h;
  ASSERT_EQ(base.readHeader(hit.headerPos, m, h), status::kOk);
  EXPECT_EQ(m.hudsonAttr & 0x2000, 0x2000) << "no longer waiting";
  IgnoreStatus(base.close());

  sys.host.freeDiskByDir.clear();
  sys.host.memoryLargestBlock = 500000;
  EXPECT_EQ(sys.Run(), result::kEchomailExported);
  bool whole = false;
  EXPECT_EQ(sys.Announced(whole), kTheMessage);
  EXPECT_TRUE(whole);
}

TEST(RunExport, TooLittleRoomForTheBaseIsStatusSixAndNothingIsTouched) {
  System sys;
  // Exactly the minimum is too little: more than MINEXPFREE is needed.
  sys.host.freeDiskByDir[sys.dir.path("msgbase") + "/"] = 100 * 1024;
  EXPECT_EQ(sys.Run(), kExitGenericError + 6);
  EXPECT_THAT(sys.Log(), HasSubstr("Not enough room on drive "));
  EXPECT_THAT(sys.screen.str(), HasSubstr("\a\n"));
  ExpectNothingDoneAndTheNextRunSends(sys);
}

TEST(RunExport, TooLittleMemoryForTheTextIsStatusSevenAndNothingIsTouched) {
  System sys;
  // The text buffer needs more than the largest message and 1024 bytes.
  sys.host.memoryLargestBlock = 16383 + 1024;
  EXPECT_EQ(sys.Run(), kExitGenericError + 7);
  ExpectNothingDoneAndTheNextRunSends(sys);
}

TEST(RunExport, ACleanRunBundlesThePacketAndAnnouncesIt) {
  System sys;
  EXPECT_EQ(sys.Run(), result::kEchomailExported);
  EXPECT_TRUE(sys.Files("outpkt", "*.PKT").empty());
  bool whole = false;
  EXPECT_EQ(sys.Announced(whole), kTheMessage);
  EXPECT_TRUE(whole);
}

TEST(RunExport, AFailingArchiverKeepsThePacketForTheNextRun) {
  System sys;
  sys.archiverFails = true;
  // The message went into a whole packet that waits for the next run; the
  // mail did not reach the mailer, so the run does not end as a success,
  // and the log has the command as it was run.
  EXPECT_GT(sys.Run(), 15);
  EXPECT_THAT(sys.Log(), HasSubstr("Error during arc mail for 2:292/100; zip -jqX "));
  EXPECT_THAT(sys.Log(), HasSubstr(".PKT Exitcode 1"));
  EXPECT_THAT(sys.Log(), Not(HasSubstr("%1")));
  const auto kept = sys.Files("outpkt", "*.PKT");
  ASSERT_EQ(kept.size(), 1u);
  const std::string bytes = sys.dir.readFile("outpkt/" + kept[0]);
  bool whole = false;
  EXPECT_EQ(sys.Subjects(sys.dir.path("outpkt/") + kept[0], whole), kTheMessage);
  EXPECT_TRUE(whole);
  EXPECT_TRUE(sys.Files("outbound", "*.FLO").empty());

  // The next run, the archiver working again, bundles exactly that packet
  // and sends nothing twice.
  sys.archiverFails = false;
  EXPECT_EQ(sys.Run(), 0);
  EXPECT_THAT(sys.Log(), HasSubstr("Packing ArcMail for 2:292/100"));
  EXPECT_TRUE(sys.Files("outpkt", "*.PKT").empty());
  const auto flows = sys.Files("outbound", "*.FLO");
  ASSERT_EQ(flows.size(), 1u);
  const std::string line = sys.dir.readFile("outbound/" + flows[0]);
  EXPECT_EQ(ReadWholeFile(line.substr(1, line.find_first_of("\r\n") - 1)), bytes);
}

TEST(RunExport, AFailingWriteAtTheEndIsReportedAndTheMessageStillGoesOut) {
  // The writes of a whole run; the packet's end mark and the flow line are
  // among the last.
  std::uint64_t total = 0;
  {
    System sys;
    ASSERT_EQ(sys.Run(), result::kEchomailExported);
    total = sys.host.writesSeen();
    ASSERT_GT(total, 12u);
  }
  // Each of the last writes fails in turn, as on a disk that fails then.
  int unfinished = 0;
  int unannounced = 0;
  for (std::uint64_t n = total - 12; n <= total; ++n) {
    SCOPED_TRACE("write " + std::to_string(n) + " of " + std::to_string(total) + " fails");
    System sys;
    sys.host.failWriteNumber(n);
    const int code = sys.Run();
    const std::string log = sys.Log();
    bool whole = true;
    const auto announced = sys.Announced(whole);
    // Whatever the mailer was told of reads whole, to its end mark.
    EXPECT_TRUE(whole);
    if (log.find("could not be finished; it is left for a later run") != std::string::npos) {
      // The end mark: the run's error, and the packet is not bundled as it
      // stands; kept, it is ended behind its whole message and bundled.
      ++unfinished;
      EXPECT_EQ(code, kExitGenericError);
      EXPECT_THAT(log, HasSubstr("Outgoing mail packets: Write fault"));
      EXPECT_THAT(log, HasSubstr(" ended behind its last whole message"));
      EXPECT_EQ(announced, kTheMessage);
    }
    if (log.find("Can't create file attache for ") != std::string::npos) {
      // The flow line: the packet is kept rather than sent in a bundle
      // nobody announces; the same run's pass over the packets left
      // behind bundles and announces it again.
      ++unannounced;
      EXPECT_THAT(log, HasSubstr(" for 2:292/100 is left for a later run"));
      EXPECT_THAT(log, HasSubstr("Packing ArcMail for 2:292/100"));
      EXPECT_EQ(announced, kTheMessage);
    }
    // The next run gets the message to the link in any case: in a bundle
    // that a flow line announces.
    sys.host.failWriteNumber(0);
    EXPECT_LT(sys.Run(), kExitGenericError);
    EXPECT_TRUE(sys.Files("outpkt", "*.PKT").empty());
    EXPECT_THAT(sys.Announced(whole), ::testing::Contains(kTheMessage[0]));
    EXPECT_TRUE(whole);
  }
  EXPECT_EQ(unfinished, 1);
  EXPECT_EQ(unannounced, 1);
}

}  // namespace
}  // namespace vmr
