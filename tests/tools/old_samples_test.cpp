// The previous-version sample files of examples/old/ (written by
// scripts/make_old_samples.py from its own tables) converted and exported
// as a sysop would: the converted records must carry what the script put
// into the old ones, read back through today's record layouts.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "datafiles/area_file.h"
#include "datafiles/area_table.h"
#include "datafiles/node_file.h"
#include "host/fake_host.h"
#include "support/scratch_dir.h"
#include "tools/data_converter.h"
#include "tools/folder_export.h"
#include "tools/tool_bytes.h"

namespace vmr {
namespace {

using testing::PutLongAt;
using testing::PutWordAt;

// Each fixture test converts fresh copies of the old NODE.VMR and AREAS.VMR with RunDataConverter,
// then compares the result with values written out in the test. Nodes are read back through
// LoadNodeFile, areas through AreaFile, and the folder test feeds the converted files to
// RunFolderExport and compares the output byte by byte. SetUp must succeed first, since the test
// bodies rely on both converted files lying in the scratch directory. The last test stands outside
// the fixture because it needs AREAS.VMR as it was before conversion.
class OldSamplesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"NODE.VMR", "AREAS.VMR"}) {
      const std::string bytes =
          testing::ReadWholeFile(std::string(VMR_SOURCE_DIR) + "/examples/old/" + name);
      // A fatal failure in SetUp makes gtest skip the test body, so an unreadable sample is
      // reported here and not as wrong records later.
      ASSERT_FALSE(bytes.empty()) << name;
      dir.writeFile(name, bytes);
    }
    std::ostringstream screen;
    ASSERT_EQ(RunDataConverter(host, here(), screen), 0);
    // The exit code alone is not enough: a run that returns 0 but prints an error must fail too.
    ASSERT_EQ(screen.str().find("Error"), std::string::npos) << screen.str();
  }
  // The slash is needed because callers append the file name directly, as in here() + "NODE.VMR".
  std::string here() const { return dir.root() + "/"; }

  // gtest builds a new fixture object for each test, so one test's converted files never reach
  // another.
  testing::ScratchDir dir;
  FakeHost host;
};

TEST_F(OldSamplesTest, NodesKeepTheirSettingsAndLinks) {
  std::vector<NodeRecord> nodes;
  ASSERT_EQ(LoadNodeFile(host, here() + "NODE.VMR", nodes), status::kOk);
  // Must stay an ASSERT: the loop below runs to nodes.size() and indexes expected, which has three
  // entries.
  ASSERT_EQ(nodes.size(), 3u);

  // links and conferences hold numbers counted from 1; a number that is not listed is expected to
  // be off.
  struct Expected {
    NetAddress address;
    NetAddress sender;
    std::string userName;
    std::string areafixPassword;
    ArchiverCode arcProgram;
    MailStatus netmailStatus;
    std::uint16_t totalImport;
    std::vector<int> links;
    std::vector<int> conferences;
  };
  const Expected expected[] = {
      {{2, 292, 100, 0}, {2, 292, 854, 0}, "Harald Hub", "SECRET", ArchiverCode::kPkzip,
       MailStatus::kCrash, 1234, {2, 5, 201}, {1}},
      {{2, 292, 854, 1}, {2, 292, 854, 0}, "Jane Sysop", "POINTPW", ArchiverCode::kNoArc,
       MailStatus::kHold, 12, {2, 4}, {}},
      {{21, 1, 100, 0}, {21, 1, 854, 0}, "Fsx Hub", "FSXPW", ArchiverCode::kArj,
       MailStatus::kNone, 0, {4}, {2}},
  };
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const NodeRecord& n = nodes[i];
    const Expected& e = expected[i];
    EXPECT_EQ(n.address, e.address) << i;
    EXPECT_EQ(n.senderAddress(), e.sender) << i;
    EXPECT_EQ(n.userName, e.userName) << i;
    EXPECT_EQ(n.areafixPassword, e.areafixPassword) << i;
    EXPECT_EQ(n.arcProgram, e.arcProgram) << i;
    EXPECT_EQ(n.netmailStatus, e.netmailStatus) << i;
    EXPECT_EQ(n.totalImport, e.totalImport) << i;
    // Each area is checked both ways, so a stray link fails as well as a lost one: for the first
    // node 2, 5 and 201 must be linked and 3 must not.
    for (int a = 1; a <= kNodeAreaCount; ++a) {
      const bool linked = std::find(e.links.begin(), e.links.end(), a) != e.links.end();
      EXPECT_EQ(n.linkedTo(a), linked) << i << " area " << a;
    }
    // An empty list, as for the second node, demands that every conference is off.
    for (int c = 1; c <= kConferenceCount; ++c) {
      const bool on = std::find(e.conferences.begin(), e.conferences.end(), c) != e.conferences.end();
      EXPECT_EQ(n.conference(c), on) << i << " conference " << c;
    }
  }
}

TEST_F(OldSamplesTest, AreasKeepTheirSettingsAndGetZeroTotals) {
  ASSERT_EQ(TestAreaFileVersion(host, here() + "AREAS.VMR", AreaFileCheck::kAllSlots), status::kOk);
  AreaFile file(host);
  ASSERT_EQ(file.open(here() + "AREAS.VMR", OpenMode::Read), status::kOk);
  struct Expected {
    std::uint32_t number;
    std::string echoName;
    MailType mailType;
    bool exportToDirectory;
    std::string directoryPath;
    NetAddress origin;
    std::string domain;
  };
  const Expected expected[] = {
      {1, "NETMAIL", MailType::kNetmail, false, "", {2, 292, 854, 0}, "fidonet"},
      {2, "FIDO.TEST", MailType::kEchomail, false, "", {2, 292, 854, 0}, "fidonet"},
      {3, "SYSOP.LOCAL", MailType::kLocal, false, "", {2, 292, 854, 0}, ""},
      {4, "FSX_GEN", MailType::kEchomail, false, "", {21, 1, 854, 0}, "fsxnet"},
      {5, "FIDO.FILES", MailType::kEchomail, true, "SAMPLE/DIRAREA/", {2, 292, 854, 0}, ""},
      {201, "PASS.THRU.ECHO", MailType::kEchomail, false, "", {2, 292, 854, 0}, ""},
  };
  for (const Expected& e : expected) {
    AreaRecord a;
    // Area numbers count from 1 and record indexes from 0, so area 201 is read at index 200.
    ASSERT_EQ(file.read(e.number - 1, a), status::kOk) << e.number;
    EXPECT_EQ(a.echoName, e.echoName);
    EXPECT_EQ(a.mailType, e.mailType) << e.number;
    EXPECT_EQ(a.exportToDirectory, e.exportToDirectory) << e.number;
    EXPECT_EQ(a.directoryPath, e.directoryPath) << e.number;
    EXPECT_EQ(a.originAddress(), e.origin) << e.number;
    EXPECT_EQ(a.originDomain, e.domain) << e.number;
    EXPECT_EQ(a.maxDays + a.maxReceived + a.maxCount + a.totalImport + a.totalExport, 0)
        << e.number;
  }
  AreaRecord a;
  // Index 3 is area 4, FSX_GEN.
  ASSERT_EQ(file.read(3, a), status::kOk);
  EXPECT_EQ(a.originLine, "Velmor sample system on fsxNet");
  EXPECT_EQ(a.conference, 2);
  // Index 5 is area 6, which lies in the gap between areas 5 and 201 of the table and must come
  // out free.
  ASSERT_EQ(file.read(5, a), status::kOk);
  EXPECT_TRUE(a.isFree());
}

TEST_F(OldSamplesTest, ConvertedAreasExportFiveFolders) {
  std::ostringstream screen;
  ASSERT_EQ(RunFolderExport(host, here(), {}, screen), 0);
  // Builds one expected 122-byte record: path at 0, title at 65, flags at 107 and board at 120.
  // Numbers go in low byte first, so 0x90000006 becomes 06 00 00 90. Each replace swaps equal
  // lengths, which keeps the later offsets right, and bytes not written stay zero.
  auto folder = [](const std::string& path, const std::string& title, std::uint32_t flags,
                   std::uint16_t board) {
    std::string b(122, '\0');
    b.replace(0, path.size(), path);
    b.replace(65, title.size(), title);
    PutLongAt(b, 107, flags);
    PutWordAt(b, 120, board);
    return b;
  };
  // Records must follow each other in area order with boards 1 to 5. Area 201 is in the converted
  // file but gets no folder, hence five records from six areas.
  EXPECT_TRUE(dir.readFile("FOLDER.FD") ==
              folder("", "NETMAIL", 0x10000004u, 1) + folder("", "FIDO.TEST", 0x90000006u, 2) +
                  folder("", "SYSOP.LOCAL", 0x50000000u, 3) +
                  folder("", "FSX_GEN", 0x90000006u, 4) +
                  folder("SAMPLE/DIRAREA/", "FIDO.FILES", 0x80000006u, 5));
}

// The previous version's sample of 500 records is 130000 bytes, 325
// records of this version by its size: before it is converted, VMRTOFD and
// the processor's area table refuse it for what its records hold.
TEST(UnconvertedOldSample, IsRefusedDespiteItsSize) {
  testing::ScratchDir dir;
  const std::string old =
      testing::ReadWholeFile(std::string(VMR_SOURCE_DIR) + "/examples/old/AREAS.VMR");
  // Guards the premise of the test: 325 * 400 is 130000, so the size divides evenly into present
  // records and only the contents can give the file away.
  ASSERT_EQ(old.size(), 325u * 400u);
  dir.writeFile("AREAS.VMR", old);
  FakeHost host;
  std::ostringstream screen;
  EXPECT_EQ(RunFolderExport(host, dir.root() + "/", {}, screen), 2);
  EXPECT_NE(screen.str().find("Wrong version of AREAS.VMR"), std::string::npos) << screen.str();
  EXPECT_NE(screen.str().find("vmrconv"), std::string::npos) << screen.str();
  // The refusal has to come before any output is left behind.
  EXPECT_FALSE(dir.exists("FOLDER.FD"));
  EXPECT_EQ(TestAreaFileContents(host, dir.path("AREAS.VMR")), 69);

  AreaTable areas;
  // The root is passed without a trailing slash here, unlike in the RunFolderExport call above.
  // The result must be the same 69 that the contents check gives.
  EXPECT_EQ(areas.load(host, dir.root(), "origin"), 69);
  // The table must still answer lookups after a refused load.
  EXPECT_EQ(areas.findByName("NOTHING"), kNoArea);
  EXPECT_EQ(dir.readFile("AREAS.VMR"), old);  // refused, not touched
}

}  // namespace
}  // namespace vmr
