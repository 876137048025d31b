/*
 * Finds, starts and stops other programs for tests that talk to them over the loopback interface.
 * A Child owns one process: waitFor collects it, stop ends it if it still runs, and the destructor
 * calls stop, so no process outlives its object. In both, a pid_ of -1 marks that nothing is left
 * to collect.
 */
#include "support/peers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <thread>

extern char** environ;

namespace vmr::testing {

// PATH is searched first and the sbin directories after it, since a user's PATH often lacks them.
// Returns an empty string if nothing executable is found.
std::string FindProgram(const std::string& name) {
  std::string dirs = "/usr/sbin:/usr/local/sbin:/sbin";
  if (const char* path = std::getenv("PATH")) dirs = std::string(path) + ":" + dirs;
  std::stringstream in(dirs);
  std::string dir;
  while (std::getline(in, dir, ':')) {
    const std::string candidate = dir + "/" + name;
    if (!dir.empty() && ::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

// Port 0 lets the kernel choose. The socket is closed again, so the number is not reserved and
// should be used soon; 0 means failure.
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

// This makes a real connection and drops it at once, which the listening program sees as a caller.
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

Child::Child(const std::vector<std::string>& args, const std::string& outFile) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  // Must follow the opening of 1, so that errors land in the same file as the output.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  if (posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
}

Child::~Child() { stop(); }

// False means the limit passed or there is no child; status is set only when true is returned.
bool Child::waitFor(std::chrono::milliseconds limit, int& status) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (pid_ > 0) {
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return true;
    }
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

void Child::stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  int status = 0;
  if (!waitFor(std::chrono::seconds(3), status) && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }
}

// -1 stands for not started, out of time or ended by a signal. On a timeout the destructor stops
// the program.
int RunBounded(const std::vector<std::string>& args, const std::string& outFile, int seconds) {
  Child child(args, outFile);
  if (!child.started()) return -1;
  int status = 0;
  if (!child.waitFor(std::chrono::seconds(seconds), status)) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// home must end with '/', as names are appended directly, and a non-empty extra with a line end,
// as the node lines follow it.
std::string BinkdConfig(const std::string& home, const std::string& ourAddresses,
                        const std::vector<std::string>& nodeLines, int ourPort,
                        const std::string& extra) {
  std::string nodes;
  for (const std::string& line : nodeLines) nodes += "node " + line + " -\n";
  return "domain fidonet " + home + "outb 2\n"
         "address " + ourAddresses + "\n"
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
         "maxclients 1\n"
         "inbound " + home + "inb\n"
         "inbound-nonsecure " + home + "inb\n"
         "temp-inbound " + home + "tmp\n" + extra + nodes;
}

}  // namespace vmr::testing
