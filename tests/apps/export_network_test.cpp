// A board program writes new local echomail into the Hudson base (appends
// under the MSGINFO.BBS lock, a process of its own) while the real
// `velmor EXPORT` runs again and again beside it, in network mode. Every
// message reaches every linked system exactly once, the board program's
// appends never fail, and the base passes the check of an existing base
// (its index agrees with its headers) at the end.
//
// The system: our address 2:201/100, the echo ECHO.NET in board 1, linked
// to 2:201/300 and 2:201/400 without an archiver, so their mail stays
// readable as packets (*.PKT in the outbound).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "datafiles/area_record.h"
#include "datafiles/node_record.h"
#include "host/linux_host.h"
#include "import/packet_reader.h"
#include "import/packet_test_handler.h"
#include "msgbase/existing_base_check.h"
#include "msgbase/hudson_base.h"
#include "support/board_program.h"
#include "support/peers.h"
#include "support/scratch_dir.h"

namespace vmr {
namespace {

using namespace vmr::testing;

const unsigned kLinks[] = {300, 400};
constexpr int kBoard = 1;
// The board program stops here, and then waits: an export goes on with
// what is added while it scans, and a slow build (sanitizers) would
// otherwise chase the board for long.
constexpr int kCap = 1000;

void MakeSystem(const ScratchDir& dir) {
  const std::string root = dir.root() + "/";
  dir.writeFile("VELMOR.CFG", "NODEADR 2:201/100\n"
                              "MAILER BinkleyTerm\n"
                              "MESSAGEBASE " + dir.makeDir("msgbase") + "\n"
                              "NETMAIL " + dir.makeDir("netmail") + "\n"
                              "FILES " + dir.makeDir("inbound") + "\n"
                              "INPACKETS " + dir.makeDir("unpack") + "\n"
                              "OUTPACKETS " + dir.makeDir("outpkt") + "\n"
                              "OUTBOUND " + dir.makeDir("outbound") + "\n"
                              "SEMAPHOREDIR " + dir.makeDir("sema") + "\n"
                              "BADMESSAGES " + dir.makeDir("bad") + "\n"
                              "DUPEMESSAGES " + dir.makeDir("dupes") + "\n"
                              "LOGFILE " + root + "VELMOR.LOG\n"
                              "MINIMPFREE 1\nMINEXPFREE 1\n");
  std::string areas(500 * kAreaRecordSize, '\0');
  AreaRecord area;
  area.echoName = "ECHO.NET";
  area.mailType = MailType::kEchomail;
  area.originLine = "Network test";
  area.setOriginAddress(NetAddress{2, 201, 100, 0});
  const auto areaBytes = area.encode();
  areas.replace(0, kAreaRecordSize, reinterpret_cast<const char*>(areaBytes.data()),
                areaBytes.size());
  dir.writeFile("AREAS.VMR", areas);
  std::string nodes;
  for (unsigned node : kLinks) {
    NodeRecord r = NewNodeRecord(NetAddress{2, 201, 100, 0});
    r.address = NetAddress{2, 201, static_cast<std::uint16_t>(node), 0};
    r.setLinked(kBoard, true);
    const auto bytes = r.encode();
    nodes.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  dir.writeFile("NODE.VMR", nodes);
  LinuxHost host;
  HudsonBase base(host);
  ASSERT_EQ(base.create(dir.path("msgbase") + "/"), status::kOk);
}

// `velmor EXPORT` in the system, bounded in time: its exit code, -1 when it
// did not end by itself.
int RunExport(const ScratchDir& dir) {
  ::setenv("VELMOR", dir.root().c_str(), 1);
  ::unsetenv("RA");
  const int code = RunBounded({std::string(VMR_BINARY_DIR) + "/velmor", "EXPORT"},
                              dir.path("screen.txt"), 60);
  ::unsetenv("VELMOR");
  return code;
}

// link node -> subjects it was sent; every packet must read to its end.
std::map<unsigned, std::multiset<std::string>> Sent(const ScratchDir& dir,
                                                    std::vector<std::string>& broken) {
  std::map<unsigned, std::multiset<std::string>> sent;
  LinuxHost host;
  PacketTestRun reader;
  reader.config.mainAddress = NetAddress{2, 201, 100, 0};
  for (const auto& [folder, pattern] : std::vector<std::pair<std::string, std::string>>{
           {dir.path("outpkt") + "/", "*.PKT"}, {dir.path("outbound") + "/", "*.PKT"}}) {
    for (const FileInfo& file : host.findFiles(folder, pattern)) {
      bool ok = false;
      reader.handler.received.clear();
      if (ImportPacket(reader.context, folder + file.name, false, ok) != status::kOk || !ok) {
        broken.push_back(file.name);
      }
      for (const auto& r : reader.handler.received) sent[r.header.destNode].insert(r.message.subject);
    }
  }
  return sent;
}

TEST(ExportNetwork, TheProgramRunBesideABoardWriterSendsEveryMessageExactlyOnce) {
  ScratchDir dir;
  MakeSystem(dir);
  if (::testing::Test::HasFatalFailure()) return;
  int toBoard[2];
  int fromBoard[2];
  ASSERT_EQ(pipe(toBoard), 0);
  ASSERT_EQ(pipe(fromBoard), 0);
  std::fflush(nullptr);
  const pid_t bbs = fork();
  ASSERT_GE(bbs, 0);
  if (bbs == 0) {
    close(toBoard[1]);
    close(fromBoard[0]);
    // A few hundred a second at most: an export, which goes on with what
    // is added while it scans, catches up and ends, and the board keeps
    // writing through all the runs.
    RunBoardProgram({dir.path("msgbase") + "/", kBoard, kCap, 1, 4000}, toBoard[0],
                    fromBoard[1]);
  }
  close(toBoard[0]);
  close(fromBoard[1]);
  // The board program is ended by its id whatever happens below.
  struct Ender {
    pid_t pid;
    bool waited = false;
    ~Ender() {
      if (waited) return;
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  } ender{bbs};
  char started = 0;
  ASSERT_EQ(read(fromBoard[0], &started, 1), 1) << "the board program did not start";

  // Several runs, over long enough for the board to write a few hundred.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1000);
  int runs = 0;
  int exporting = 0;  // runs that found new messages
  for (; runs < 5 || (std::chrono::steady_clock::now() < until && runs < 40); ++runs) {
    const int code = RunExport(dir);
    ASSERT_TRUE(code == 0 || code == 4) << "run " << runs << " ended with " << code << "\n"
                                        << dir.readFile("screen.txt");
    if (code == 4) ++exporting;
  }
  // The two overlapped: the board wrote while the exporter ran (on a fast
  // machine again and again; on a slow one the first run follows the
  // board up to kCap).
  EXPECT_GE(exporting, 1);
  signal(SIGPIPE, SIG_IGN);
  ASSERT_EQ(write(toBoard[1], "q", 1), 1) << "the board program ended early";
  int written = 0;
  ASSERT_EQ(read(fromBoard[0], &written, sizeof written), static_cast<ssize_t>(sizeof written));
  int status = 0;
  ASSERT_EQ(waitpid(bbs, &status, 0), bbs);
  ender.waited = true;
  close(toBoard[1]);
  close(fromBoard[0]);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0) << "the board program's appends failed";
  // What the board wrote after the last run beside it goes with the next;
  // the one after that finds nothing.
  const int last = RunExport(dir);
  EXPECT_TRUE(last == 0 || last == 4) << last;
  EXPECT_EQ(RunExport(dir), 0);
  std::printf("%d runs of velmor EXPORT (%d found new messages) beside %d messages written\n", runs,
              exporting, written);

  std::vector<std::string> broken;
  auto sent = Sent(dir, broken);
  EXPECT_EQ(broken, std::vector<std::string>{});
  for (unsigned link : kLinks) {
    const auto& subjects = sent[link];
    EXPECT_EQ(subjects.size(), static_cast<std::size_t>(written)) << link;
    for (int i = 0; i < written; ++i) {
      EXPECT_EQ(subjects.count("Written " + std::to_string(i)), 1u) << link << " " << i;
    }
  }
  LinuxHost host;
  const BaseCheckReport report = ExistingBaseCheck(host).check(dir.path("msgbase") + "/", true);
  std::string lines;
  for (const auto& line : report.lines) lines += line + "\n";
  EXPECT_EQ(report.problems, 0u) << lines;
}

}  // namespace
}  // namespace vmr
