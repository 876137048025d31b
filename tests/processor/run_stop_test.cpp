// A run asked to stop (SIGINT, SIGTERM, SIGHUP) ends through its closing
// steps: what it was writing is finished, open packets get their end mark,
// the dupe and link databases and MSGINFO.BBS are written, one line goes
// into the log, and the exit code says which signal stopped it.
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "core/coding.h"
#include "host/linux_host.h"
#include "host/stop_signals.h"
#include "import/packet_header.h"
#include "import/packet_reader.h"
#include "processor/run_test_support.h"

namespace vmr {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Appends a message of `length` bytes of text to board 1; `number` gets
// its message number.
ErrorCode StoreMessage(HudsonBase& base, std::size_t length, std::int16_t* number = nullptr) {
  PackedMessage m;
  m.toName = "All";
  m.fromName = "Sysop";
  m.subject = "Size " + std::to_string(length);
  m.dateTime = {2000, 1, 5, 7, 2, 9};
  m.isNetmail = false;
  MessageText text(length, 'x');
  m.textLength = static_cast<std::uint16_t>(length);
  AppendResult appended;
  const ErrorCode stored = base.appendMessage(1, m, text, appended);
  if (number != nullptr) *number = appended.msgNum;
  return stored;
}

// Reattach on a FrontDoor system, with an echomail packet for the linked
// system open and a reply link learnt when the stop arrives: the state an
// import or export run is in between two messages.
class StopTest : public testing::ReattachTest {
 protected:
  void SetUp() override {
    ReattachTest::SetUp();
    Prepare("FrontDoor");
    WriteConfig("MAILER FrontDoor\nOUTBOUND " + dir.makeDir("out") + "\nOUTPACKETS " +
                dir.makeDir("outpkt") + "\nSEMAPHOREDIR " + dir.makeDir("sema") + "\n");
  }

  // At the creation of the attach message (written as 0.$00 of the
  // netmail folder, then given its number) `atWork` runs once, after the
  // run's own state has been filled in: a packet with one message for
  // 2:292/100, a reply link.
  void StopWhileWriting(std::function<void()> atWork) {
    worked = false;
    host.beforeOpen = [this, atWork = std::move(atWork)](const std::string& path, OpenMode mode) {
      const bool newMessage = (mode == OpenMode::Create || mode == OpenMode::CreateNew) &&
                              path.find("netmail/0.$") != std::string::npos;
      if (worked || !newMessage) return;
      worked = true;
      DoSomeWork();
      atWork();
    };
  }

  void DoSomeWork() {
    // A message stored in board 1 (normal mode: MSGINFO.BBS is written at
    // the close only).
    ASSERT_EQ(StoreMessage(run->base, 100), status::kOk);
    ASSERT_NE(run->databases, nullptr);
    ASSERT_NE(run->databases->links.FindOrCreateLinkKey(0x1234), nullptr);
    ASSERT_EQ(run->nodes.size(), 1u);
    PackedMessage m;
    m.origZone = 2;
    m.origNet = 292;
    m.origNode = 854;
    m.dateTime = {2000, 1, 5, 7, 2, 9};
    m.toName = "All";
    m.fromName = "Sysop";
    m.subject = "Going out";
    m.areaTag = "VELMOR.TEST";
    m.isNetmail = false;
    const std::string body = "AREA:VELMOR.TEST\rWritten before the stop\r";
    MessageText text(body.begin(), body.end());
    text.resize(4096);
    m.textLength = static_cast<std::uint16_t>(body.size());
    ASSERT_EQ(run->packets->sendToNode(m, text, run->nodes[0]), status::kOk);
    ASSERT_TRUE(run->nodes[0].packetOpen);
    packetPath = run->nodes[0].packetName;
  }

  // The packet read as the import reads it: the header, packed messages,
  // the end mark, nothing behind it. Answers the number of messages, -1
  // when the packet does not end properly.
  int MessagesInPacket() {
    std::unique_ptr<HostFile> file;
    if (host.openFile(packetPath, OpenMode::Read, file) != dos::kOk) return -1;
    PacketHeader header;
    if (ReadPacketHeader(*file, header) != status::kOk) return -1;
    int messages = 0;
    for (;;) {
      std::array<std::uint8_t, 2> mark{};
      std::size_t got = 0;
      if (file->read(mark, got) != dos::kOk || got != 2) return -1;
      if (GetU16(mark, 0) == 0) break;
      if (GetU16(mark, 0) != 2) return -1;
      PackedMessage m;
      MessageText t(20000);
      bool complete = false;
      if (ReadPackedMessage(*file, TextReadLimits{}, m, t, complete) != status::kOk || !complete) {
        return -1;
      }
      ++messages;
    }
    std::array<std::uint8_t, 1> behind{};
    std::size_t got = 0;
    if (file->read(behind, got) != dos::kOk || got != 0) return -1;
    return messages;
  }

  // Everything the closing steps must have left on disk.
  void ExpectClosedProperly() {
    // Whole, and left in the outbound for the next run's bundling.
    EXPECT_EQ(MessagesInPacket(), 1) << packetPath;
    EXPECT_FALSE(dir.readFile("msgbase/LINKS.VMR").empty());
    // The attach message under way was finished.
    EXPECT_THAT(dir.readFile("netmail/1.MSG"), HasSubstr(bundle));
    // MSGINFO.BBS counts the stored message: written at the close.
    const std::string info = dir.readFile("msgbase/MSGINFO.BBS");
    ASSERT_EQ(info.size(), 406u);
    EXPECT_EQ(WordAt(info, 4), 1);  // active messages
    EXPECT_EQ(WordAt(info, 6), 1);  // of board 1
    EXPECT_TRUE(dir.exists("STATIST.LOG"));
  }

  static std::uint16_t WordAt(const std::string& bytes, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<std::uint8_t>(bytes[at]) |
                                      static_cast<std::uint8_t>(bytes[at + 1]) << 8);
  }
  bool worked = false;
  std::string packetPath;
};

TEST_F(StopTest, AStopBeforeTheWorkEndsWithoutIt) {
  host.stopSignal = SIGTERM;
  EXPECT_EQ(Run({"reattach"}), 128 + SIGTERM);
  EXPECT_THAT(screen.str(), HasSubstr("Run stopped by SIGTERM\a\n"));
  EXPECT_THAT(Log(), HasSubstr("- 07:02:09  Run stopped by SIGTERM\n"));
  EXPECT_FALSE(dir.exists("netmail/1.MSG"));
  EXPECT_FALSE(dir.exists("msgbase/MSGHDR.BBS"));
  EXPECT_FALSE(dir.exists("sema/FDRESCAN.NOW"));
}

TEST_F(StopTest, AStopDuringTheWorkFinishesAndClosesEverything) {
  StopWhileWriting([this] { host.stopSignal = SIGINT; });
  EXPECT_EQ(Run({"reattach"}), 128 + SIGINT);
  ExpectClosedProperly();
  EXPECT_THAT(Log(), HasSubstr("  1 file attaches for arcmail packets created\n"));
  EXPECT_THAT(Log(), HasSubstr("- 07:02:09  Run stopped by SIGINT\n"));
  // The attach was written for the mailer: it is told to rescan.
  EXPECT_TRUE(dir.exists("sema/FDRESCAN.NOW"));
}

TEST_F(StopTest, WithoutAStopThePacketIsBundled) {
  // The same run to its end: the packet is bundled and leaves the packet
  // directory, which shows that the stop above is what left it there.
  StopWhileWriting([] {});
  EXPECT_EQ(Run({"reattach"}), 8);
  ASSERT_FALSE(packetPath.empty());
  EXPECT_FALSE(host.fileExists(packetPath));
  EXPECT_THAT(Log(), Not(HasSubstr("Run stopped")));
}

// The same run in a child process that receives a real signal while it
// writes the attach message. The parent waits for the child to reach that
// point, sends the signal, and reads what the child left on disk.
TEST_F(StopTest, RealSignalsStopTheRunCleanly) {
  for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(StopSignalName(sig));
    // Each signal gets a fresh start: a new base, no links, no log.
    std::filesystem::remove_all(dir.path("msgbase"));
    dir.makeDir("msgbase");
    for (const char* name : {"netmail/1.MSG", "VELMOR.LOG"}) std::remove(dir.path(name).c_str());
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    std::fflush(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(ready[0]);
      CatchStopSignals();
      StopWhileWriting([&] {
        const char byte = 'r';
        if (write(ready[1], &byte, 1) != 1) _exit(3);
        // Blocks like a slow disk until the signal has been noted; the
        // bound keeps a lost signal from hanging the test.
        for (int i = 0; i < 1000 && StopSignalReceived() == 0; ++i) {
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
      });
      const int code = Run({"reattach"});
      // The files of the run are checked by the parent; only the exit code
      // and the packet's name travel back.
      const std::string name = packetPath + "\n";
      if (write(ready[1], name.data(), name.size()) < 0) _exit(4);
      _exit(code);
    }
    close(ready[1]);
    pollfd p{ready[0], POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 10000), 1) << "the child never reached the work";
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    ASSERT_EQ(kill(child, sig), 0);
    bool hung = false;
    const int status = testing::WaitBounded(child, 10000, hung);
    ASSERT_FALSE(hung) << "the child did not end after the signal";
    std::string name;
    char c = 0;
    while (read(ready[0], &c, 1) == 1 && c != '\n') name.push_back(c);
    close(ready[0]);
    packetPath = name;
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 128 + sig);
    ExpectClosedProperly();
    EXPECT_THAT(Log(), HasSubstr(std::string("  Run stopped by ") + StopSignalName(sig) + "\n"));
  }
}

// A file-size limit (ulimit -f) reached in the middle of an append: the
// write fails with EFBIG instead of the process being killed, and the
// append is rolled back. Two modes: normal and sharing, which flushes.
TEST(FileSizeLimit, AnAppendPastTheLimitIsRolledBack) {
  for (const BaseMode mode : {BaseMode::Normal, BaseMode::Sharing}) {
    testing::ScratchDir dir;
    const std::string base = dir.makeDir("msgbase");
    std::fflush(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      CatchStopSignals();
      LinuxHost host;
      HudsonBase b(host);
      if (b.create(base) != status::kOk || b.open(base, mode) != status::kOk) _exit(100);
      if (StoreMessage(b, 100) != status::kOk) _exit(101);
      // MSGTXT.BBS holds one block; a text of 2000 bytes would take eight.
      const rlimit limit{600, 600};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(102);
      const ErrorCode failed = StoreMessage(b, 2000);
      const ErrorCode closed = b.close();
      _exit(failed == status::kOk ? 103 : closed != status::kOk ? 104 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    ASSERT_EQ(WEXITSTATUS(status), 0);
    // One message of one block, nothing of the second.
    EXPECT_EQ(dir.readFile("msgbase/MSGHDR.BBS").size(), 187u);
    EXPECT_EQ(dir.readFile("msgbase/MSGTXT.BBS").size(), 256u);
    EXPECT_EQ(dir.readFile("msgbase/MSGIDX.BBS").size(), 3u);
    EXPECT_EQ(dir.readFile("msgbase/MSGTOIDX.BBS").size(), 36u);
    EXPECT_EQ(dir.readFile("msgbase/MSGINFO.BBS").substr(4, 2), std::string("\x01\x00", 2));
    // The base takes the next message as if nothing had happened.
    LinuxHost host;
    HudsonBase again(host);
    ASSERT_EQ(again.open(base, mode), status::kOk);
    std::int16_t number = 0;
    EXPECT_EQ(StoreMessage(again, 10, &number), status::kOk);
    EXPECT_GE(number, 2);
    EXPECT_EQ(again.close(), status::kOk);
  }
}

}  // namespace
}  // namespace vmr
