// A real `velmor AREAFIX` killed (SIGKILL) before each of its writes while
// it answers a request that changes NODE.VMR. Whatever the moment, the node
// file is the old one or the new one, whole; every *.MSG file in the
// netmail folder is a whole message; and the next run finishes the work:
// the links are the new ones, the request is marked received, and an
// answer is there.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "datafiles/area_record.h"
#include "datafiles/node_record.h"
#include "host/fake_host.h"
#include "msgbase/msg_dir.h"
#include "apps/areafix_system.h"
#include "support/scratch_dir.h"

namespace vmr::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

bool RunAreafix(const ScratchDir& dir, long killAt, long* writes = nullptr);

// The system after a first run (message base, dupe files and folder
// records made), with the request waiting in the netmail folder.
void WriteSystem(const ScratchDir& dir) {
  WriteAreafixSystemFiles(dir);
  ASSERT_FALSE(RunAreafix(dir, 0));
  FakeHost host;
  MsgDirStore store(host, MsgDirSettings{2, 16383});
  PackedMessage request;
  request.isNetmail = true;
  request.fromName = "John Doe";
  request.toName = "AREAFIX";
  request.subject = "secret";
  request.origZone = request.destZone = 2;
  request.origNet = request.destNet = 201;
  request.origNode = 300;
  request.destNode = 100;
  const std::string body = "+FIDO.SYSOP\r-FIDO.CHAT\r";
  MessageText text(body.begin(), body.end());
  request.textLength = static_cast<std::uint16_t>(body.size());
  ASSERT_EQ(0, store.writeMsgFile(dir.path("netmail"), request, text, 1));
}

// velmor AREAFIX with the kill library; `killAt` 0 runs to the end.
bool RunAreafix(const ScratchDir& dir, long killAt, long* writes) {
  std::string env = "env -u VELMOR -u RA VELMOR_NOSHARE=1 ASAN_OPTIONS=verify_asan_link_order=0 "
                    "LD_PRELOAD='" + std::string(VMR_BINARY_DIR) +
                    "/libvmr_kill_before_write.so' VMR_WRITE_COUNT_FILE=writes.txt ";
  if (killAt > 0) env += "VMR_KILL_BEFORE_WRITE=" + std::to_string(killAt) + " ";
  const std::string command = "cd '" + dir.root() + "' && " + env + "'" +
                              std::string(VMR_BINARY_DIR) + "/velmor' AREAFIX >screen.txt 2>&1";
  const int status = std::system(command.c_str());
  if (writes != nullptr) *writes = std::atol(dir.readFile("writes.txt").c_str());
  return WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGKILL;
}

// Every *.MSG file of the folder read whole; the texts of those for
// 2:201/300, and whether 1.MSG is marked received.
struct Folder {
  std::vector<std::string> answers;
  bool requestReceived = false;
  std::string problems;
};

Folder ReadFolder(const ScratchDir& dir) {
  Folder f;
  FakeHost host;
  MsgDirStore store(host, MsgDirSettings{2, 16383});
  for (const auto& entry : fs::directory_iterator(dir.path("netmail"))) {
    const std::string name = entry.path().filename().string();
    const std::uint16_t n = MsgNumberOfName(name);
    if (n == 0 || entry.path().extension() != ".MSG") continue;
    PackedMessage m;
    MessageText text(20000);
    if (store.readMsgHeader(dir.path("netmail"), n, m) != 0 ||
        store.readMsgText(dir.path("netmail"), n, false, nullptr, m, text) != 0) {
      f.problems += name + " cannot be read\n";
      continue;
    }
    if (n == 1) {
      f.requestReceived = (m.attribute & fts_attr::kReceived) != 0;
    } else if (m.destNode == 300) {
      f.answers.emplace_back(text.begin(), text.begin() + m.textLength);
    }
  }
  return f;
}

TEST(AreafixKilled, EveryWriteOfAnAnsweredRequest) {
  long writes = 0;
  {
    ScratchDir dir;
    WriteSystem(dir);
    ASSERT_FALSE(RunAreafix(dir, 0, &writes));
    ASSERT_EQ(dir.readFile("NODE.VMR"), AreafixRequesterRecord(true)) << dir.readFile("VELMOR.LOG");
  }
  ASSERT_GT(writes, 3);
  const std::string before = AreafixRequesterRecord(false);
  const std::string after = AreafixRequesterRecord(true);
  int killed = 0;
  for (long at = 1; at <= writes; ++at) {
    ScratchDir dir;
    WriteSystem(dir);
    if (!RunAreafix(dir, at)) continue;
    ++killed;
    const std::string node = dir.readFile("NODE.VMR");
    EXPECT_TRUE(node == before || node == after) << "killed before write " << at;
    EXPECT_EQ(ReadFolder(dir).problems, "") << "killed before write " << at;

    ASSERT_FALSE(RunAreafix(dir, 0)) << at;
    EXPECT_EQ(dir.readFile("NODE.VMR"), after) << "after the run that followed kill " << at;
    const Folder folder = ReadFolder(dir);
    EXPECT_EQ(folder.problems, "") << at;
    EXPECT_TRUE(folder.requestReceived) << at;
    ASSERT_FALSE(folder.answers.empty()) << at << dir.readFile("VELMOR.LOG");
    // The last answer tells the present state: linked now or already.
    EXPECT_THAT(folder.answers.back(), HasSubstr("+FIDO.SYSOP")) << at;
  }
  EXPECT_GT(killed, 0);
}

}  // namespace
}  // namespace vmr::testing
