// Peers the tests run for real: binkd, CrashMail II and our own programs,
// each started as a process of its own, given a bounded time, and ended by
// its id when the test is done with it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace vmr::testing {

// The program's path when it is installed (PATH, then the sbin
// directories, where Debian puts binkd); empty otherwise.
std::string FindProgram(const std::string& name);

// A loopback port that was free a moment ago; 0 when none was found.
int FreePort();
// Whether something listens on the loopback port.
bool Listening(int port);

// A started program, ended by its id when the test is done with it; its
// standard output and error go to `outFile`.
class Child {
 public:
  Child(const std::vector<std::string>& args, const std::string& outFile);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  bool started() const { return pid_ > 0; }
  // Waits up to `limit` for the program to end; true when it did.
  bool waitFor(std::chrono::milliseconds limit, int& status);
  // SIGTERM, then SIGKILL after three seconds.
  void stop();

 private:
  pid_t pid_ = -1;
};

// Runs a program to its end, for at most `seconds`; the exit code, or -1
// when it could not start, was killed or had to be stopped.
int RunBounded(const std::vector<std::string>& args, const std::string& outFile, int seconds);

// A binkd configuration for a home directory `home` (ending in '/') with
// outb/, inb/ and tmp/ below it: our addresses, the port it listens on,
// and its nodes as "address host" lines ("-" for a node that only calls
// in). One call at a time: a node and its point answer as one system, and
// two sessions at once would race for its busy flags.
std::string BinkdConfig(const std::string& home, const std::string& ourAddresses,
                        const std::vector<std::string>& nodeLines, int ourPort,
                        const std::string& extra = "");

}  // namespace vmr::testing
