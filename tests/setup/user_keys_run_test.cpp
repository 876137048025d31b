/*
 * Checks which command RunUserKey starts for a key number and that the terminal is handed over
 * around it. The handover and the fake host's program handler write into one log, so a single
 * comparison proves the order leave, run, back.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/fake_host.h"
#include "setup/user_keys_run.h"

namespace vmr::setup {
namespace {

// Records the order of what happens around a command.
class RecordingHandover : public TerminalHandover {
 public:
  explicit RecordingHandover(std::vector<std::string>& log) : log_(log) {}
  void leave() override { log_.push_back("leave"); }
  void back() override { log_.push_back("back"); }

 private:
  std::vector<std::string>& log_;
};

TEST(UserKeys, CommandRunsThroughTheShellBetweenLeaveAndBack) {
  FakeHost host;
  std::vector<std::string> log;
  host.programHandler = [&](const std::string& command) {
    log.push_back("run " + command);
    return ProgramResult{};
  };
  RecordingHandover handover(log);
  UserKeyTable table{};
  const std::string fifty(50, 'x');
  table[0].text = "ls -l";
  table[8].text = fifty;

  // Key number n runs table[n - 1], so 9 reaches index 8. An empty entry and the numbers 0 and 10
  // add nothing to the log, not even a leave.
  EXPECT_EQ(RunUserKey(host, handover, table, 1), UserKeyRun::kRan);
  EXPECT_EQ(RunUserKey(host, handover, table, 9), UserKeyRun::kRan);  // F10, 50 characters
  EXPECT_EQ(RunUserKey(host, handover, table, 2), UserKeyRun::kNothing);  // empty
  EXPECT_EQ(RunUserKey(host, handover, table, 0), UserKeyRun::kNothing);
  EXPECT_EQ(RunUserKey(host, handover, table, 10), UserKeyRun::kNothing);
  EXPECT_EQ(log, (std::vector<std::string>{"leave", "run ls -l", "back", "leave", "run " + fifty,
                                           "back"}));
}

TEST(UserKeys, AFailedStartIsReportedAndTheScreenComesBack) {
  FakeHost host;
  host.programHandler = [](const std::string&) {
    ProgramResult r;
    r.startError = dos::kNotEnoughMemory;
    return r;
  };
  std::vector<std::string> log;
  RecordingHandover handover(log);
  UserKeyTable table{};
  table[3].text = "mc";
  EXPECT_EQ(RunUserKey(host, handover, table, 4), UserKeyRun::kCantStart);
  // back() must follow even when the command could not start, or the screen would stay handed
  // over. This handler logs nothing, so no run entry appears.
  EXPECT_EQ(log, (std::vector<std::string>{"leave", "back"}));
}

}  // namespace
}  // namespace vmr::setup
