// The fixtures of the run driver's tests: one processor run in a scratch
// data directory on a fake host, and the same with a linked system whose
// bundle waits in the outbound.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "datafiles/area_record.h"
#include "datafiles/node_record.h"
#include "host/fake_host.h"
#include "outbound/bundle_names.h"
#include "processor/run_driver.h"
#include "support/scratch_dir.h"

namespace vmr::testing {

// Waits for `child` at most `limitMs` milliseconds; a child still running
// then is killed (SIGKILL) and `hung` set. Answers the wait status.
inline int WaitBounded(pid_t child, int limitMs, bool& hung) {
  int status = 0;
  hung = false;
  for (int waited = 0; waited < limitMs; waited += 10) {
    if (waitpid(child, &status, WNOHANG) == child) return status;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (waitpid(child, &status, WNOHANG) == child) return status;
  hung = true;
  kill(child, SIGKILL);
  waitpid(child, &status, 0);
  return status;
}

// One processor run in a scratch data directory (VELMOR points at it), with
// a configuration that keeps the log inside the directory.
class RunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host.sharing = false;
    host.environment["VELMOR"] = dir.root();
    host.clock.year = 2000;
    host.clock.month = 1;
    host.clock.day = 5;
    host.clock.hour = 7;
    host.clock.minute = 2;
    host.clock.second = 9;
    host.clock.dayOfWeek = 3;
  }

  // An area file as the setup program creates it (500 free records) with
  // `named` areas filled in, and a node file without systems.
  void WriteDataFiles(const std::vector<std::pair<int, AreaRecord>>& named = {}) {
    std::string areasFile(500 * kAreaRecordSize, '\0');
    for (const auto& [number, record] : named) {
      const auto bytes = record.encode();
      areasFile.replace(static_cast<std::size_t>(number - 1) * kAreaRecordSize, kAreaRecordSize,
                        reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
    dir.writeFile("AREAS.VMR", areasFile);
    dir.writeFile("NODE.VMR", "");
  }

  void WriteConfig(const std::string& extraLines = "") {
    if (!dir.exists("AREAS.VMR")) WriteDataFiles();
    dir.writeFile("VELMOR.CFG", "; test system\n"
                                "NODEADR 2:292/854\n"
                                "LOGFILE " + dir.path("VELMOR.LOG") + "\n"
                                "STATLOG " + dir.path("STATIST.LOG") + "\n"
                                "NETMAIL " + dir.makeDir("netmail") + "\n"
                                "MESSAGEBASE " + dir.makeDir("msgbase") + "\n"
                                "FILES " + dir.makeDir("inbound") + "\n"
                                "INPACKETS " + dir.makeDir("unpack") + "\n"
                                "OUTPACKETS " + dir.makeDir("outpkt") + "\n" +
                                (extraLines.find("OUTBOUND ") == std::string::npos
                                     ? "OUTBOUND " + dir.makeDir("outbound") + "\n"
                                     : std::string()) +
                                extraLines);
  }

  int Run(std::vector<std::string> args, Product product = StandardProduct()) {
    screen.str("");
    run = std::make_unique<RunContext>(host, product, screen);
    return run->Execute("velmor", args);
  }

  std::string Log() const { return dir.readFile("VELMOR.LOG"); }

  ScratchDir dir;
  FakeHost host;
  std::ostringstream screen;
  std::unique_ptr<RunContext> run;
};

// Reattach on a prepared outbound: one linked system 2:292/100 with a
// waiting bundle.
class ReattachTest : public RunTest {
 protected:
  void Prepare(const char* mailer) {
    WriteDataFiles();
    NodeRecord node = NewNodeRecord({2, 292, 854, 0});
    node.address = {2, 292, 100, 0};
    const auto bytes = node.encode();
    dir.writeFile("NODE.VMR", std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    WriteConfig(std::string("MAILER ") + mailer + "\nOUTBOUND " + dir.makeDir("out") +
                "\nSEMAPHOREDIR " + dir.makeDir("sema") + "\n");
    bundle = BundleBaseName({2, 292, 854, 0}, {2, 292, 100, 0}, false) + ".MO0";
    dir.writeFile("out/" + bundle, "PK\x03\x04 bundle bytes");
  }
  std::string bundle;
};

}  // namespace vmr::testing
