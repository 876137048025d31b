// `velmor PACK` killed before each of its writes in turn (SIGKILL through
// the preloaded kill library: no handler, nothing flushed). After every
// kill the netmail packet waiting for binkd is the old one or the old one
// with the new messages, never a mix or a cut one; no message is marked
// sent or erased without being in it; and the next run, once the busy flag
// the killed run left has gone stale, sends every message.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "datafiles/area_record.h"
#include "host/linux_host.h"
#include "import/packet_reader.h"
#include "import/packet_test_handler.h"
#include "msgbase/msg_dir.h"
#include "support/scratch_dir.h"

namespace vmr {
namespace {

using namespace vmr::testing;
namespace fs = std::filesystem;

const NetAddress kOurs{2, 201, 100, 0};
const NetAddress kPeer{2, 201, 300, 0};
const char kPacketName[] = "outbound/00C9012C.OUT";

void MakeSystem(const ScratchDir& dir) {
  dir.writeFile("VELMOR.CFG",
                "NODEADR 2:201/100\nMAILER BinkleyTerm\n"
                "MESSAGEBASE msgbase/\nNETMAIL netmail/\nFILES inbound/\nINPACKETS unpack/\n"
                "OUTPACKETS outpkt/\nOUTBOUND outbound/\nSEMAPHOREDIR sema/\n"
                "LOGFILE VELMOR.LOG\nMINIMPFREE 1\nMINEXPFREE 1\n");
  for (const char* d : {"msgbase", "netmail", "inbound", "unpack", "outpkt", "outbound", "sema"}) {
    dir.makeDir(d);
  }
  dir.writeFile("AREAS.VMR", std::string(500 * kAreaRecordSize, '\0'));
  dir.writeFile("NODE.VMR", "");
}

void WriteNetmail(const ScratchDir& dir, std::uint16_t number, const std::string& subject,
                  std::uint16_t attribute) {
  LinuxHost host;
  MsgDirStore store(host, MsgDirSettings{2, 16383});
  PackedMessage m;
  m.fromName = "Sysop";
  m.toName = "Peer";
  m.subject = subject;
  m.origNet = kOurs.net;
  m.origNode = kOurs.node;
  m.destNet = kPeer.net;
  m.destNode = kPeer.node;
  m.dateTime = {26, 12, 16, 13, 14, 15};
  m.attribute = static_cast<std::uint16_t>(fts_attr::kLocal | attribute);
  const std::string body = "Text of " + subject + ".\r";
  MessageText text(body.begin(), body.end());
  m.textLength = static_cast<std::uint16_t>(body.size());
  ASSERT_EQ(store.writeMsgFile(dir.path("netmail") + "/", m, text, number), status::kOk);
}

// Runs velmor PACK with the kill library; `killAt` 0 lets it end by
// itself. True when the process was killed.
bool RunPack(const ScratchDir& dir, long killAt, long* writes = nullptr) {
  std::string env = "env -u VELMOR -u RA ASAN_OPTIONS=verify_asan_link_order=0 "
                    "LD_PRELOAD='" + std::string(VMR_BINARY_DIR) +
                    "/libvmr_kill_before_write.so' VMR_WRITE_COUNT_FILE=writes.txt ";
  if (killAt > 0) env += "VMR_KILL_BEFORE_WRITE=" + std::to_string(killAt) + " ";
  const std::string command = "cd '" + dir.root() + "' && " + env + "'" +
                              std::string(VMR_BINARY_DIR) + "/velmor' PACK >screen.txt 2>&1";
  const int status = std::system(command.c_str());
  if (writes != nullptr) *writes = std::atol(dir.readFile("writes.txt").c_str());
  return WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGKILL;
}

// The subjects of the packet, read by our packet reader; `whole` tells
// whether it read to the packet's end without a fault.
std::vector<std::string> PacketSubjects(const ScratchDir& dir, bool& whole) {
  std::vector<std::string> subjects;
  whole = false;
  if (!dir.exists(kPacketName)) return subjects;
  dir.writeFile("unpack/check.PKT", dir.readFile(kPacketName));
  PacketTestRun reader;
  reader.config.mainAddress = kPeer;
  bool ok = false;
  whole = ImportPacket(reader.context, dir.path("unpack/check.PKT"), false, ok) == status::kOk && ok;
  for (const auto& r : reader.handler.received) subjects.push_back(r.message.subject);
  fs::remove(dir.path("unpack/check.PKT"));
  return subjects;
}

// What the folder says of message n: 0 waiting, 1 marked sent, 2 erased.
int FolderState(const ScratchDir& dir, std::uint16_t n) {
  LinuxHost host;
  MsgDirStore store(host, MsgDirSettings{2, 16383});
  PackedMessage m;
  if (store.readMsgHeader(dir.path("netmail") + "/", n, m) != status::kOk) return 2;
  return (m.attribute & fts_attr::kSent) != 0 ? 1 : 0;
}

// A flag the killed run left is dated three hours back, as if the sysop
// ran the next PACK that much later: stale, it is taken over.
void AgeBusyFlags(const ScratchDir& dir) {
  for (const auto& e : fs::directory_iterator(dir.path("outbound"))) {
    if (e.path().extension() == ".bsy") {
      fs::last_write_time(e.path(), fs::file_time_type::clock::now() - std::chrono::hours(3));
    }
  }
}

TEST(PackCrash, KilledBeforeEveryWriteLosesNoNetmail) {
  // How many writes a whole run makes, from the state every kill starts
  // from: one message already packed, two new ones (one kill/sent).
  const auto prepare = [](const ScratchDir& dir) {
    MakeSystem(dir);
    WriteNetmail(dir, 1, "Old", 0);
    ASSERT_FALSE(RunPack(dir, 0));
    WriteNetmail(dir, 2, "Two", 0);
    WriteNetmail(dir, 3, "Three", fts_attr::kKillSent);
  };
  long writes = 0;
  {
    ScratchDir dir;
    prepare(dir);
    ASSERT_FALSE(RunPack(dir, 0, &writes));
    bool whole = false;
    ASSERT_EQ(PacketSubjects(dir, whole), (std::vector<std::string>{"Old", "Two", "Three"}));
    ASSERT_TRUE(whole);
  }
  ASSERT_GT(writes, 3);
  int killed = 0;
  for (long n = 1; n <= writes; ++n) {
    SCOPED_TRACE("killed before write " + std::to_string(n));
    ScratchDir dir;
    prepare(dir);
    const std::string old = dir.readFile(kPacketName);
    if (RunPack(dir, n)) ++killed;
    bool whole = false;
    const auto subjects = PacketSubjects(dir, whole);
    EXPECT_TRUE(whole);
    if (dir.readFile(kPacketName) == old) {
      EXPECT_EQ(FolderState(dir, 2), 0);
      EXPECT_EQ(FolderState(dir, 3), 0);
    } else {
      EXPECT_EQ(subjects, (std::vector<std::string>{"Old", "Two", "Three"}));
    }
    // The next run sends what is not yet marked; nothing is lost.
    AgeBusyFlags(dir);
    ASSERT_FALSE(RunPack(dir, 0));
    const auto after = PacketSubjects(dir, whole);
    EXPECT_TRUE(whole);
    std::map<std::string, int> copies;
    for (const auto& s : after) ++copies[s];
    EXPECT_EQ(copies["Old"], 1);
    EXPECT_GE(copies["Two"], 1);
    EXPECT_GE(copies["Three"], 1);
    EXPECT_EQ(FolderState(dir, 2), 1);
    EXPECT_EQ(FolderState(dir, 3), 2);
    for (const auto& e : fs::directory_iterator(dir.path("outbound"))) {
      EXPECT_EQ(e.path().filename().string(), "00C9012C.OUT");
    }
  }
  // Every kill fell into the run.
  EXPECT_EQ(killed, writes);
}

}  // namespace
}  // namespace vmr
