// A bundle announced for a BinkleyTerm system is sent by binkd: one binkd
// calls a second one on 127.0.0.1, the bundle arrives whole and is
// truncated afterwards, as its "#" line asks. Skipped when binkd is not
// installed (Debian package binkd).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/fake_host.h"
#include "outbound/mailer.h"
#include "support/scratch_dir.h"

extern char** environ;

namespace vmr {
namespace {

using testing::ScratchDir;

std::string FindBinkd() {
  std::string dirs = "/usr/sbin:/usr/local/sbin:/sbin";
  if (const char* path = std::getenv("PATH")) dirs = std::string(path) + ":" + dirs;
  std::stringstream in(dirs);
  std::string dir;
  while (std::getline(in, dir, ':')) {
    const std::string candidate = dir + "/binkd";
    if (!dir.empty() && ::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

// A port that was free a moment ago.
int FreePort() {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  socklen_t len = sizeof a;
  int port = 0;
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
    port = ntohs(a.sin_port);
  }
  ::close(s);
  return port;
}

bool Listening(int port) {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(s);
  return ok;
}

// A started program, ended by its id when the test is done with it.
class Child {
 public:
  Child(const std::vector<std::string>& args, const std::string& outFile) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Child() { stop(); }
  bool started() const { return pid_ > 0; }
  // Waits up to `limit` for the program to end; true when it did.
  bool waitFor(std::chrono::milliseconds limit, int& status) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (pid_ > 0) {
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return true;
      }
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    if (!waitFor(std::chrono::seconds(3), status) && pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      pid_ = -1;
    }
  }

 private:
  pid_t pid_ = -1;
};

std::string Config(const std::string& home, const std::string& ourAddress,
                   const std::string& peerAddress, int ourPort, const std::string& peerHost) {
  return "domain fidonet " + home + "outb 2\n"
         "address " + ourAddress + "@fidonet\n"
         "sysname \"Velmor peer test\"\n"
         "sysop \"Test\"\n"
         "location \"Loopback\"\n"
         "nodeinfo 115200,TCP,BINKP\n"
         "log " + home + "binkd.log\n"
         "loglevel 6\n"
         "conlog 0\n"
         "iport " + std::to_string(ourPort) + "\n"
         "call-delay 1\n"
         "rescan-delay 1\n"
         "try 1\n"
         "inbound " + home + "inb\n"
         "inbound-nonsecure " + home + "inb\n"
         "temp-inbound " + home + "tmp\n"
         "node " + peerAddress + "@fidonet " + peerHost + " -\n";
}

TEST(BinkdPeerTest, AnnouncedBundleArrivesWholeAndIsTruncated) {
  const std::string binkd = FindBinkd();
  if (binkd.empty()) GTEST_SKIP() << "binkd is not installed (Debian package binkd)";

  ScratchDir scratch;
  const std::string a = scratch.makeDir("a");
  const std::string b = scratch.makeDir("b");
  for (const char* d : {"a/outb", "a/inb", "a/tmp", "b/outb", "b/inb", "b/tmp"}) {
    scratch.makeDir(d);
  }
  const int portA = FreePort();
  const int portB = FreePort();
  ASSERT_NE(portA, 0);
  ASSERT_NE(portB, 0);
  ASSERT_NE(portA, portB);
  scratch.writeFile("a/binkd.cfg", Config(a, "2:250/100", "2:250/106", portA,
                                          "127.0.0.1:" + std::to_string(portB)));
  scratch.writeFile("b/binkd.cfg", Config(b, "2:250/106", "2:250/100", portB, "-"));

  // The bundle and its announcement, as a run makes them.
  std::string bundle;
  for (int i = 0; i < 20000; ++i) bundle += static_cast<char>('A' + (i * 7) % 26);
  scratch.writeFile("a/outb/0000FFFA.MO1", bundle);
  FakeHost host;
  ProcessorConfig config;
  config.mailerKind = kMailerBinkley;
  config.mainAddress = NetAddress{2, 250, 100, 0};
  config.outboundDir = a + "outb/";
  MsgDirStore store(host, MsgDirSettings{});
  MsgFolders folders(store);
  ControlLineSettings lines;
  MessageSerials serials;
  std::ostringstream screen;
  Mailer mailer(MailerRun{host, config, store, folders, lines, serials, screen, nullptr, {}});
  const NetAddress dest{2, 250, 106, 0};
  {
    BusyFlag flag = mailer.busyFlagFor(dest);
    ASSERT_EQ(flag.take(), BusyFlag::Take::kTaken);
    bool listed = false;
    ASSERT_EQ(mailer.addFlowEntry(a + "outb/0000FFFA.MO1", dest, MailStatus::kCrash,
                                  SendAction::kTruncate, listed),
              0);
  }
  ASSERT_TRUE(scratch.exists("a/outb/00FA006A.CLO"));
  ASSERT_TRUE(host.findFiles(a + "outb/", "*.BSY").empty());

  Child receiver({binkd, "-s", b + "binkd.cfg"}, b + "console.txt");
  ASSERT_TRUE(receiver.started());
  for (int i = 0; i < 50 && !Listening(portB); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(Listening(portB)) << scratch.readFile("b/console.txt");

  Child sender({binkd, "-c", "-p", a + "binkd.cfg"}, a + "console.txt");
  ASSERT_TRUE(sender.started());
  int status = 0;
  const bool ended = sender.waitFor(std::chrono::seconds(30), status);
  sender.stop();
  receiver.stop();
  ASSERT_TRUE(ended) << "the calling binkd did not finish in 30 s";

  ASSERT_TRUE(scratch.exists("b/inb/0000FFFA.MO1"))
      << (scratch.exists("a/binkd.log") ? scratch.readFile("a/binkd.log") : "");
  EXPECT_EQ(scratch.readFile("b/inb/0000FFFA.MO1"), bundle);
  EXPECT_TRUE(scratch.exists("a/outb/0000FFFA.MO1"));
  EXPECT_EQ(scratch.readFile("a/outb/0000FFFA.MO1"), "");  // truncated, not deleted
  // Sent lines are marked or the flow file is gone; the "#" line is not pending.
  if (scratch.exists("a/outb/00FA006A.CLO")) {
    EXPECT_EQ(scratch.readFile("a/outb/00FA006A.CLO").find('#'), std::string::npos);
  }
}

}  // namespace
}  // namespace vmr
