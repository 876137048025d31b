// A packet of ours tossed by CrashMail II, a tosser that shares no code
// with Velmor: it must accept the packet from a linked system with its
// password and store the echomail message in its *.MSG area for the tag,
// with the sender, subject, text, SEEN-BY and PATH we wrote. Skipped when
// crashmail (Debian package crashmail) is not installed.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/fake_host.h"
#include "import/control_lines.h"
#include "outbound/outbound_packets.h"
#include "support/scratch_dir.h"

extern char** environ;

namespace vmr {
namespace {

using testing::ScratchDir;

bool OnPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return false;
  const std::string dirs = path;
  std::size_t start = 0;
  while (start <= dirs.size()) {
    const std::size_t end = std::min(dirs.find(':', start), dirs.size());
    if (::access((dirs.substr(start, end - start) + "/" + program).c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

// Runs a program (no shell) with its output into `outputFile`, for at most
// `seconds`; a program still running then is killed. The exit code, or -1
// when it could not start, was killed or did not end in time.
int RunBounded(const std::vector<std::string>& args, const std::string& outputFile, int seconds) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = 0;
  const int started = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (started != 0) return -1;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  int status = 0;
  for (;;) {
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0) return -1;
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A *.MSG file as CrashMail stores it: the 190-byte header (from name at
// 0, to name at 36, subject at 72, each NUL-terminated in its field), then
// the text up to its NUL.
struct StoredMessage {
  std::string from, to, subject, text;
};

std::string Field(const std::string& bytes, std::size_t off, std::size_t n) {
  const std::string f = bytes.substr(off, n);
  return f.substr(0, f.find('\0'));
}

StoredMessage ParseMsg(const std::string& bytes) {
  StoredMessage m;
  if (bytes.size() < 190) return m;
  m.from = Field(bytes, 0, 36);
  m.to = Field(bytes, 36, 36);
  m.subject = Field(bytes, 72, 72);
  m.text = bytes.substr(190);
  m.text = m.text.substr(0, m.text.find('\0'));
  return m;
}

TEST(CrashMailPeer, TossesOurEchomailPacketIntoItsArea) {
  if (!OnPath("crashmail")) GTEST_SKIP() << "crashmail is not installed (Debian package crashmail)";

  ScratchDir dir;
  const std::string out = dir.makeDir("OUT");
  const std::string area = dir.makeDir("peer/echo");
  const std::string bad = dir.makeDir("peer/bad");
  const std::string netmail = dir.makeDir("peer/netmail");
  dir.makeDir("peer/in");
  dir.makeDir("peer/outb");
  dir.makeDir("peer/tmp");

  // ---- our side: 2:250/100 sends to the linked system 2:250/106 ----
  FakeHost host;
  host.clock = {2024, 5, 17, 10, 20, 30, 40, 5};
  ProcessorConfig config;
  config.outPacketDir = out;
  config.showDetails = false;
  ControlLineSettings controlLines;
  controlLines.mainAddress = {2, 250, 100, 0};
  NodeList nodes(1);
  nodes[0].address = {2, 250, 106, 0};
  nodes[0].altAddress = nodes[0].address;
  nodes[0].ourAddress = {2, 250, 100, 0};
  nodes[0].packetPassword = "SECRET";
  nodes[0].exportAllowed = true;
  LogWriter log(host);
  std::ostringstream screen;
  std::uint16_t result = 0;
  OutboundPackets packets(OutboundContext{host, config, controlLines, nodes, log, screen, result},
                          5);

  AreaEntry echo;
  echo.name = "VELMOR.TEST";
  echo.kind = AreaKind::kEchomail;
  echo.originAddress = {2, 250, 100, 0};
  echo.links = {0};

  PackedMessage m;
  m.origZone = 2;
  m.origNet = 250;
  m.origNode = 100;
  m.fromName = "Joe Sysop";
  m.toName = "All";
  m.subject = "Peer test";
  m.dateTime = {24, 5, 17, 10, 20, 30};
  m.attribute = fts_attr::kLocal;
  m.areaTag = "VELMOR.TEST";
  m.seenByCount = 1;
  m.seenBy[0] = {2, 250, 200};  // a system that saw it before us
  const std::string body =
      "\x01MSGID: 2:250/100 1a2b3c4d\rHello CrashMail\rSecond line\r--- Velmor\r"
      " * Origin: Test system (2:250/100)\r";
  MessageText text(body.begin(), body.end());
  text.resize(4096);
  m.textLength = static_cast<std::uint16_t>(body.size());
  AddSeenBy(m, echo, nodes, controlLines);
  AddOwnPath(m, echo, controlLines);
  packets.clearSentMarks();
  ASSERT_EQ(status::kOk, packets.sendToLinks(m, text, echo.links));
  ASSERT_EQ(1, nodes[0].messageCount);
  // A second message whose names and subject are longer than the fields
  // other tossers allow: cut, it keeps the whole packet acceptable.
  PackedMessage longer = m;
  longer.fromName = std::string(40, 'F');
  longer.toName = std::string(36, 'T');
  longer.subject = "Long subject " + std::string(80, 's');
  longer.dateTime = {24, 5, 17, 10, 21, 30};
  longer.seenByCount = 1;
  longer.path.clear();
  const std::string body2 = "\x01MSGID: 2:250/100 1a2b3c4e\rLong names\r--- Velmor\r"
                            " * Origin: Test system (2:250/100)\r";
  MessageText text2(body2.begin(), body2.end());
  text2.resize(4096);
  longer.textLength = static_cast<std::uint16_t>(body2.size());
  AddSeenBy(longer, echo, nodes, controlLines);
  AddOwnPath(longer, echo, controlLines);
  packets.clearSentMarks();
  ASSERT_EQ(status::kOk, packets.sendToLinks(longer, text2, echo.links));
  // A third as the export prepares a stored local text: it adds the
  // identity lines, the tear line and the origin line.
  PackedMessage local = m;
  local.subject = "Exported";
  local.dateTime = {24, 5, 17, 10, 22, 30};
  local.seenByCount = 0;
  local.path.clear();
  local.originLine = "Test system (2:250/100)";
  local.ownAddress = {2, 250, 100, 0, ""};
  const std::string body3 = "Written on the board\rSecond line\r";
  MessageText text3(body3.begin(), body3.end());
  text3.resize(4096);
  local.textLength = static_cast<std::uint16_t>(body3.size());
  MessageSerials serials{0x100, 0x200};
  ASSERT_EQ(status::kOk, PrepareText(local, text3, true, 4000, controlLines, serials));
  AddSeenBy(local, echo, nodes, controlLines);
  AddOwnPath(local, echo, controlLines);
  packets.clearSentMarks();
  ASSERT_EQ(status::kOk, packets.sendToLinks(local, text3, echo.links));
  ASSERT_EQ(3, nodes[0].messageCount);
  ASSERT_EQ(status::kOk, packets.closeAll());
  const std::string packet = nodes[0].packetName;
  ASSERT_FALSE(packet.empty());

  // ---- the peer: CrashMail at 2:250/106 with us as a linked node ----
  const std::string cfg = dir.path("peer/crashmail.prefs");
  const std::string p = dir.path("peer") + "/";
  testing::WriteWholeFile(
      cfg, "SYSOP \"Peer Sysop\"\n"
           "LOGFILE \"" + p + "crashmail.log\"\n"
           "LOGLEVEL 6\n"
           "DUPEFILE \"" + p + "dupes\" 200\n"
           "DUPEMODE BAD\n"
           "DEFAULTZONE 2\n"
           "INBOUND \"" + p + "in\"\n"
           "OUTBOUND \"" + p + "outb\"\n"
           "TEMPDIR \"" + p + "tmp\"\n"
           "CREATEPKTDIR \"" + p + "tmp\"\n"
           "PACKETDIR \"" + p + "outb\"\n"
           "STATSFILE \"" + p + "stats\"\n"
           "IMPORTSEENBY\n"
           "AKA 2:250/106.0\n"
           "DOMAIN \"fidonet\"\n"
           "NODE 2:250/100.0 \"\" \"SECRET\"\n"
           "NETMAIL \"NETMAIL\" 2:250/106.0 MSG \"" + netmail + "\"\n"
           "AREA \"BAD\" 2:250/106.0 MSG \"" + bad + "\"\n"
           "AREA \"VELMOR.TEST\" 2:250/106.0 MSG \"" + area + "\"\n"
           "EXPORT 2:250/100.0\n");
  const std::string output = dir.path("peer/output.txt");
  const int exit = RunBounded({"crashmail", "SETTINGS", cfg, "TOSSFILE", packet},
                              output, 60);
  const std::string seen = testing::ReadWholeFile(output) + "\n--- log ---\n" +
                           (dir.exists("peer/crashmail.log") ? dir.readFile("peer/crashmail.log")
                                                             : std::string());
  ASSERT_EQ(0, exit) << seen;

  std::vector<FileInfo> stored = host.findFiles(area, "*.msg");
  ASSERT_EQ(3u, stored.size()) << seen;
  EXPECT_TRUE(host.findFiles(bad, "*.msg").empty()) << seen;
  StoredMessage got;
  StoredMessage cut;
  StoredMessage exported;
  for (const FileInfo& f : stored) {
    StoredMessage one = ParseMsg(testing::ReadWholeFile(area + f.name));
    (one.subject == "Peer test" ? got : one.subject == "Exported" ? exported : cut) = one;
  }
  // The stored texts start with their first kludge: the AREA line ends
  // with CR alone, so no line feed is left in front. The lines the export
  // wrote end with CR alone as well, and the origin line has its blank.
  for (const StoredMessage* s : {&got, &cut, &exported}) {
    ASSERT_FALSE(s->text.empty());
    EXPECT_EQ('\x01', s->text[0]) << s->text;
    EXPECT_EQ(std::string::npos, s->text.substr(0, s->text.find("SEEN-BY")).find('\n'))
        << s->text;
  }
  EXPECT_EQ(0u, exported.text.find("\x01PID: ")) << exported.text;
  EXPECT_NE(std::string::npos,
            exported.text.find("\rWritten on the board\rSecond line\r---\r"
                               " * Origin: Test system (2:250/100)\r"))
      << exported.text;
  EXPECT_EQ(std::string(35, 'F'), cut.from);
  EXPECT_EQ(std::string(35, 'T'), cut.to);
  EXPECT_EQ(("Long subject " + std::string(80, 's')).substr(0, 71), cut.subject);
  EXPECT_NE(std::string::npos, cut.text.find("Long names\r")) << cut.text;
  EXPECT_EQ("Joe Sysop", got.from);
  EXPECT_EQ("All", got.to);
  EXPECT_EQ("Peer test", got.subject);
  EXPECT_NE(std::string::npos, got.text.find("Hello CrashMail\rSecond line\r")) << got.text;
  EXPECT_NE(std::string::npos, got.text.find("\x01MSGID: 2:250/100 1a2b3c4d\r")) << got.text;
  EXPECT_NE(std::string::npos, got.text.find(" * Origin: Test system (2:250/100)\r"))
      << got.text;
  // Our SEEN-BY: us, the system it came to and the one that saw it first.
  EXPECT_NE(std::string::npos, got.text.find("SEEN-BY: 250/100 106 200")) << got.text;
  EXPECT_NE(std::string::npos, got.text.find("\x01PATH: 250/100")) << got.text;
  EXPECT_EQ(std::string::npos, got.text.find("AREA:")) << got.text;
}

}  // namespace
}  // namespace vmr
