// The fault handler in a real process: whatever its own work meets (a
// lock that the fault left taken, a second fault), the process ends with
// 255 and the "Runtime-Error" line is in the log.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "processor/run_test_support.h"

namespace vmr {
namespace {

using ::testing::HasSubstr;
using testing::RunTest;

TEST_F(RunTest, TheFaultHandlerEndsWith255WhateverItsWorkMeets) {
  struct Case {
    const char* what;
    std::function<void()> save;  // an emergency save that goes wrong
  };
  const Case cases[] = {
      {"a save that never returns", [] { for (;;) pause(); }},
      {"a fault inside the handler", [] { raise(SIGSEGV); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteConfig();
    std::remove(dir.path("VELMOR.LOG").c_str());
    std::fflush(nullptr);
    const auto started = std::chrono::steady_clock::now();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      run = std::make_unique<RunContext>(host, StandardProduct(), screen);
      InstallFaultHandlers(*run, 1);
      run->AddEmergencySave(c.save);
      // The fault strikes while the run reads its area file.
      host.beforeOpen = [](const std::string& path, OpenMode) {
        if (path.find("AREAS.VMR") != std::string::npos) raise(SIGSEGV);
      };
      run->Execute("velmor", {"import"});
      _exit(0);
    }
    bool hung = false;
    const int status = testing::WaitBounded(child, 10000, hung);
    ASSERT_FALSE(hung) << "the fault handler hung";
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), kExitFault);
    EXPECT_LT(took, std::chrono::seconds(5));
    EXPECT_THAT(dir.readFile("VELMOR.LOG"), HasSubstr("  Runtime-Error 216 at "));
  }
}

}  // namespace
}  // namespace vmr
