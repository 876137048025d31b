// Packets written by CrashMail II, a tosser that shares no code with
// Velmor: the reader must give back exactly the fields and text that
// CrashMail was asked to write. The packets are made afresh with
// crashwrite and crashmail when they are installed (Debian package
// crashmail); the copies in tests/fixtures/packets/ (made by
// scripts/make_crashmail_packets.sh with the same requests) are read
// always, so that a failure can be studied without the tools.
#include <gtest/gtest.h>

#include <spawn.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "import/packet_reader.h"
#include "import/packet_test_handler.h"
#include "support/scratch_dir.h"

extern char** environ;

namespace vmr {
namespace {

using testing::PacketTestRun;
using testing::RecordingHandler;
using testing::ScratchDir;

// ---- running the peer ----

bool OnPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return false;
  std::string dirs = path;
  std::size_t start = 0;
  while (start <= dirs.size()) {
    const std::size_t end = std::min(dirs.find(':', start), dirs.size());
    const std::string candidate = dirs.substr(start, end - start) + "/" + program;
    if (::access(candidate.c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

// Runs a program with its arguments (no shell), its output thrown away.
int RunTool(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int started = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (started != 0) return -1;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// ---- what CrashMail was asked to write ----

// The text file given to crashwrite for echomail.pkt and netmail.pkt.
const char kTextFile[] = "Hello world\nSecond line  \n\nThird\n";
// The same text in the packet: crashwrite ends its lines with carriage
// returns; the reader keeps inner blanks and empty lines.
const char kTextInPacket[] = "Hello world\rSecond line  \r\rThird";
const unsigned kTextVisible = 11 + 11 + 5;

bool IsSerial(const std::string& text) {
  if (text.size() != 8) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// crashwrite writes "^AMSGID: <address with point> <8 hex digits>".
void ExpectMsgid(const std::string& msgid, const std::string& address) {
  ASSERT_EQ(address.size() + 9, msgid.size()) << msgid;
  EXPECT_EQ(address + " ", msgid.substr(0, address.size() + 1));
  EXPECT_TRUE(IsSerial(msgid.substr(address.size() + 1))) << msgid;
}

void ExpectPlausibleDate(const MessageDateTime& t) {
  EXPECT_LT(t.year, 100);  // two digits, as written
  EXPECT_GE(t.month, 1);
  EXPECT_LE(t.month, 12);
  EXPECT_GE(t.day, 1);
  EXPECT_LE(t.day, 31);
  EXPECT_LT(t.hour, 24);
  EXPECT_LT(t.minute, 60);
  EXPECT_LT(t.second, 60);
}

// The message date lies between the two clock readings around the run.
void ExpectWrittenBetween(const MessageDateTime& t, std::time_t before, std::time_t after) {
  std::tm tm{};
  tm.tm_year = t.year + 100;  // 20xx
  tm.tm_mon = t.month - 1;
  tm.tm_mday = t.day;
  tm.tm_hour = t.hour;
  tm.tm_min = t.minute;
  tm.tm_sec = t.second;
  tm.tm_isdst = -1;
  const std::time_t written = std::mktime(&tm);
  EXPECT_LE(before - 1, written);
  EXPECT_GE(after + 1, written);
}

NodeLink Link(NetAddress address, const std::string& password) {
  NodeLink link;
  link.address = address;
  link.altAddress = address;
  link.ourAddress = NetAddress{2, 201, 100, 0};
  link.packetPassword = password;
  return link;
}

// Imports `path` with the password check on, from a system `from` with
// packet password `password`.
void ImportChecked(PacketTestRun& run, const std::string& path, NetAddress from,
                   const std::string& password) {
  run.nodes.push_back(Link(from, password));
  bool ok = false;
  ASSERT_EQ(status::kOk, ImportPacket(run.context, path, true, ok)) << run.screen.str();
  ASSERT_TRUE(ok) << run.screen.str();
  for (const auto& r : run.handler.received) EXPECT_EQ(&run.nodes.back(), r.sender);
}

// echomail.pkt: crashwrite FROMNAME "John Doe" FROMADDR 2:201/300 TONAME All
// TOADDR 2:201/100 SUBJECT "Test subject" AREA TEST.ECHO ORIGIN "My system"
// PASSWORD SECRET.
void ExpectEchomail(const RecordingHandler& handler) {
  ASSERT_EQ(1u, handler.received.size());
  const auto& r = handler.received[0];
  const PackedMessage& m = r.message;
  EXPECT_EQ("SECRET", r.header.password);
  EXPECT_EQ(2, r.header.origZone);
  EXPECT_EQ(201, r.header.origNet);
  EXPECT_EQ(300, r.header.origNode);
  EXPECT_EQ(2, r.header.destZone);
  EXPECT_EQ(100, r.header.destNode);
  EXPECT_EQ("John Doe", m.fromName);
  EXPECT_EQ("All", m.toName);
  EXPECT_EQ("Test subject", m.subject);
  EXPECT_EQ(2, m.origZone);
  EXPECT_EQ(201, m.origNet);
  EXPECT_EQ(300, m.origNode);
  EXPECT_EQ(0, m.origPoint);
  EXPECT_EQ(2, m.destZone);
  EXPECT_EQ(201, m.destNet);
  EXPECT_EQ(100, m.destNode);
  EXPECT_EQ(0, m.destPoint);
  EXPECT_EQ("TEST.ECHO", m.areaTag);
  EXPECT_FALSE(m.isNetmail);
  ExpectMsgid(m.msgid, "2:201/300.0");
  EXPECT_EQ(0u, m.tearLine.rfind("--- CrashWrite", 0)) << m.tearLine;
  // crashwrite puts a blank in front of the origin line and the address
  // with its point behind the text.
  const std::string origin = "* Origin: My system (2:201/300.0)";
  EXPECT_EQ(origin, m.originLine);
  EXPECT_EQ("\x01MSGID: " + m.msgid + "\r" + kTextInPacket + "\r" + m.tearLine + "\r " + origin +
                "\r\n",
            r.text);
  EXPECT_EQ(m.textLength, r.text.size());
  EXPECT_EQ(kTextVisible + m.tearLine.size() + origin.size(), m.visibleChars);
  EXPECT_EQ(9, m.lineCount);  // AREA, MSGID, four text lines, tear, origin, the NUL
  EXPECT_EQ(0, m.seenByCount);
  EXPECT_EQ("", m.path);
  ExpectPlausibleDate(m.dateTime);
}

// netmail.pkt: crashwrite FROMNAME "John Doe" FROMADDR 2:201/300.5 TONAME
// "Jane Roe" TOADDR 1:100/200.7 SUBJECT "Netmail subject" PKTFROMADDR
// 2:201/300 PKTTOADDR 2:201/100.
void ExpectNetmail(const RecordingHandler& handler) {
  ASSERT_EQ(1u, handler.received.size());
  const auto& r = handler.received[0];
  const PackedMessage& m = r.message;
  EXPECT_EQ("", r.header.password);
  EXPECT_EQ(300, r.header.origNode);
  EXPECT_EQ(100, r.header.destNode);
  EXPECT_EQ("John Doe", m.fromName);
  EXPECT_EQ("Jane Roe", m.toName);
  EXPECT_EQ("Netmail subject", m.subject);
  EXPECT_TRUE(m.isNetmail);
  EXPECT_EQ("", m.areaTag);
  EXPECT_EQ(fts_attr::kPrivate, m.attribute);  // crashwrite marks netmail private
  EXPECT_EQ("1:100/200 2:201/300", m.intlText);
  EXPECT_EQ(2, m.origZone);
  EXPECT_EQ(201, m.origNet);
  EXPECT_EQ(300, m.origNode);
  EXPECT_EQ(5, m.origPoint);
  EXPECT_EQ(1, m.destZone);
  EXPECT_EQ(100, m.destNet);
  EXPECT_EQ(200, m.destNode);
  EXPECT_EQ(7, m.destPoint);
  ExpectMsgid(m.msgid, "2:201/300.5");
  EXPECT_EQ("", m.tearLine);
  EXPECT_EQ("", m.originLine);
  // INTL, FMPT and TOPT are taken out; netmail gets no tear or origin line.
  EXPECT_EQ("\x01MSGID: " + m.msgid + "\r" + kTextInPacket + "\r\n", r.text);
  EXPECT_EQ(kTextVisible, m.visibleChars);
  ExpectPlausibleDate(m.dateTime);
}

// forwarded.pkt: CrashMail 2:201/100 forwards three messages of 2:201/300
// in TEST.ECHO (crashwrite ... SUBJECT "Subject <i>" ORIGIN "Origin <i>",
// text "Message number <i>" and "line two") to 2:201/200, packet password
// DOWNPW. Matched by subject: CrashMail may toss in any order.
void ExpectForwarded(const RecordingHandler& handler) {
  ASSERT_EQ(3u, handler.received.size());
  std::vector<bool> seen(3, false);
  for (const auto& r : handler.received) {
    const PackedMessage& m = r.message;
    EXPECT_EQ("DOWNPW", r.header.password);
    EXPECT_EQ(100, r.header.origNode);
    EXPECT_EQ(200, r.header.destNode);
    ASSERT_EQ(9u, m.subject.size()) << m.subject;
    const char digit = m.subject.back();
    ASSERT_TRUE(digit >= '1' && digit <= '3') << m.subject;
    const std::size_t i = static_cast<std::size_t>(digit - '1');
    EXPECT_FALSE(seen[i]) << m.subject;
    seen[i] = true;
    EXPECT_EQ(std::string("Subject ") + digit, m.subject);
    EXPECT_EQ(std::string("Poster ") + digit, m.fromName);
    EXPECT_EQ("All", m.toName);
    EXPECT_EQ("TEST.ECHO", m.areaTag);
    // Forwarded echomail names the forwarding system and the next one.
    EXPECT_EQ(201, m.origNet);
    EXPECT_EQ(100, m.origNode);
    EXPECT_EQ(201, m.destNet);
    EXPECT_EQ(200, m.destNode);
    ExpectMsgid(m.msgid, "2:201/300.0");
    const std::string origin = std::string("* Origin: Origin ") + digit + " (2:201/300.0)";
    EXPECT_EQ(origin, m.originLine);
    // SEEN-BY and PATH are read into the message and taken out of the text.
    EXPECT_EQ("\x01MSGID: " + m.msgid + "\rMessage number " + digit + "\rline two\r" +
                  m.tearLine + "\r " + origin + "\r\n",
              r.text);
    ASSERT_EQ(3, m.seenByCount);
    EXPECT_EQ((SeenByEntry{2, 201, 100}), m.seenBy[0]);
    EXPECT_EQ((SeenByEntry{2, 201, 200}), m.seenBy[1]);
    EXPECT_EQ((SeenByEntry{2, 201, 300}), m.seenBy[2]);
    EXPECT_EQ("201/100", m.path);
    EXPECT_EQ(16 + 8 + m.tearLine.size() + origin.size(), m.visibleChars);
    ExpectPlausibleDate(m.dateTime);
  }
}

// ---- the fixtures ----

std::string Fixture(const std::string& name) {
  return std::string(VMR_SOURCE_DIR) + "/tests/fixtures/packets/" + name;
}

TEST(CrashMailFixtures, Echomail) {
  PacketTestRun run;
  ImportChecked(run, Fixture("echomail.pkt"), {2, 201, 300, 0}, "SECRET");
  ExpectEchomail(run.handler);
}

TEST(CrashMailFixtures, Netmail) {
  PacketTestRun run;
  ImportChecked(run, Fixture("netmail.pkt"), {2, 201, 300, 0}, "");
  ExpectNetmail(run.handler);
}

TEST(CrashMailFixtures, ForwardedWithSeenByAndPath) {
  PacketTestRun run;
  run.config.mainAddress = NetAddress{2, 201, 200, 0};
  ImportChecked(run, Fixture("forwarded.pkt"), {2, 201, 100, 0}, "DOWNPW");
  ExpectForwarded(run.handler);
}

// ---- made afresh ----

class CrashMailLive : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!OnPath("crashwrite") || !OnPath("crashmail")) {
      GTEST_SKIP() << "CrashMail II is not installed (apt-get install crashmail); "
                      "only the fixtures are read";
    }
    dir_.writeFile("text.txt", kTextFile);
  }

  // The one packet in `subdir`.
  std::string OnlyPacket(const std::string& subdir) {
    const auto found = run_.host.findFiles(dir_.path(subdir), "*.PKT");
    EXPECT_EQ(1u, found.size());
    return found.empty() ? std::string() : dir_.path(subdir) + "/" + found[0].name;
  }

  ScratchDir dir_;
  PacketTestRun run_;
};

TEST_F(CrashMailLive, Echomail) {
  dir_.makeDir("out");
  const std::time_t before = std::time(nullptr);
  ASSERT_EQ(0, RunTool({"crashwrite", "DIR", dir_.path("out"), "FROMNAME", "John Doe",
                        "FROMADDR", "2:201/300", "TONAME", "All", "TOADDR", "2:201/100",
                        "SUBJECT", "Test subject", "AREA", "TEST.ECHO", "ORIGIN", "My system",
                        "TEXT", dir_.path("text.txt"), "PASSWORD", "SECRET"}));
  const std::time_t after = std::time(nullptr);
  const std::string packet = OnlyPacket("out");
  ASSERT_FALSE(packet.empty());
  ImportChecked(run_, packet, {2, 201, 300, 0}, "SECRET");
  ExpectEchomail(run_.handler);
  ExpectWrittenBetween(run_.handler.received[0].message.dateTime, before, after);
}

TEST_F(CrashMailLive, Netmail) {
  dir_.makeDir("out");
  const std::time_t before = std::time(nullptr);
  ASSERT_EQ(0, RunTool({"crashwrite", "DIR", dir_.path("out"), "FROMNAME", "John Doe",
                        "FROMADDR", "2:201/300.5", "TONAME", "Jane Roe", "TOADDR",
                        "1:100/200.7", "SUBJECT", "Netmail subject", "TEXT",
                        dir_.path("text.txt"), "PKTFROMADDR", "2:201/300", "PKTTOADDR",
                        "2:201/100"}));
  const std::time_t after = std::time(nullptr);
  const std::string packet = OnlyPacket("out");
  ASSERT_FALSE(packet.empty());
  ImportChecked(run_, packet, {2, 201, 300, 0}, "");
  ExpectNetmail(run_.handler);
  ExpectWrittenBetween(run_.handler.received[0].message.dateTime, before, after);
}

TEST_F(CrashMailLive, ForwardedByATosser) {
  const std::string sys = dir_.path("system");
  for (const char* d : {"in", "out", "tmp", "create", "pkt", "bad", "net"}) {
    dir_.makeDir(std::string("system/") + d);
  }
  dir_.writeFile("system/crashmail.prefs",
                 "SYSOP \"Test Sysop\"\n"
                 "LOGFILE \"" + sys + "/crashmail.log\"\n"
                 "LOGLEVEL 1\n"
                 "DUPEFILE \"" + sys + "/crashmail.dupes\" 200\n"
                 "DUPEMODE BAD\n"
                 "DEFAULTZONE 2\n"
                 "INBOUND \"" + sys + "/in\"\n"
                 "OUTBOUND \"" + sys + "/out\"\n"
                 "TEMPDIR \"" + sys + "/tmp\"\n"
                 "CREATEPKTDIR \"" + sys + "/create\"\n"
                 "PACKETDIR \"" + sys + "/pkt\"\n"
                 "AKA 2:201/100.0\n"
                 "NODE 2:201/300.0 \"\" \"\"\n"
                 "NODE 2:201/200.0 \"\" \"DOWNPW\"\n"
                 "NETMAIL \"NETMAIL\" 2:201/100.0 MSG \"" + sys + "/net\"\n"
                 "AREA \"BAD\" 2:201/100.0 MSG \"" + sys + "/bad\"\n"
                 "AREA \"TEST.ECHO\" 2:201/100.0\n"
                 "EXPORT %2:201/300.0 2:201/200.0\n");
  for (int i = 1; i <= 3; ++i) {
    const std::string n = std::to_string(i);
    dir_.writeFile("t" + n + ".txt", "Message number " + n + "\nline two\n");
    // Packet names and MSGID serials come from the clock: one second apart,
    // or CrashMail would take the second message for a dupe of the first.
    if (i > 1) std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    ASSERT_EQ(0, RunTool({"crashwrite", "DIR", sys + "/in", "FROMNAME", "Poster " + n,
                          "FROMADDR", "2:201/300", "TONAME", "All", "TOADDR", "2:201/100",
                          "SUBJECT", "Subject " + n, "AREA", "TEST.ECHO", "ORIGIN",
                          "Origin " + n, "TEXT", dir_.path("t" + n + ".txt")}));
  }
  ASSERT_EQ(0, RunTool({"crashmail", "SETTINGS", sys + "/crashmail.prefs", "TOSSDIR",
                        sys + "/in", "NOSECURITY"}));
  const std::string packet = OnlyPacket("system/pkt");
  ASSERT_FALSE(packet.empty());
  run_.config.mainAddress = NetAddress{2, 201, 200, 0};
  ImportChecked(run_, packet, {2, 201, 100, 0}, "DOWNPW");
  ExpectForwarded(run_.handler);
}

}  // namespace
}  // namespace vmr
