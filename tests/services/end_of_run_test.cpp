/*
 * Checks how the message counts of a run are added to the totals that NODE.VMR keeps for the
 * linked systems, and how the run's figures are logged. The fixture writes three records and
 * builds a matching node list; a test sets counts in that list, calls EndOfRunService and reads
 * the file back. The position in nodes is also the position in the file.
 */
#include "services/end_of_run.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "datafiles/node_file.h"
#include "host/fake_host.h"
#include "support/scratch_dir.h"

namespace vmr {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

class EndOfRunTest : public ::testing::Test {
 protected:
  // Writes the file and opens the log before a test begins, so a test has only counts to set.
  EndOfRunTest() {
    SetDefaults(host, config);
    config.systemDir = dir.makeDir("system") + "/";
    config.mainAddress = {2, 201, 100, 0};
    for (const std::uint16_t node : {std::uint16_t{300}, std::uint16_t{400}, std::uint16_t{500}}) {
      NodeRecord r = NewNodeRecord(config.mainAddress);
      r.address = {2, 201, node, 0};
      r.userName = "Sysop " + std::to_string(node);
      records.push_back(r);
      nodes.push_back(MakeNodeLink(r, static_cast<std::uint32_t>(nodes.size()), config, {}));
    }
    // Set after the links were made from the records, so the service can get this total only from
    // the file.
    records[0].totalImport = 65530;  // wraps
    records[1].totalExport = 7;
    std::string image;
    for (const NodeRecord& r : records) {
      NodeRecordBytes bytes{};
      r.encode(bytes);
      image.append(bytes.begin(), bytes.end());
    }
    dir.writeFile("system/NODE.VMR", image);
    log.Open(dir.path("VELMOR.LOG"), "Velmor");
  }

  std::vector<NodeRecord> OnDisk() {
    std::vector<NodeRecord> all;
    EXPECT_EQ(LoadNodeFile(host, NodeFilePath(config.systemDir), all), status::kOk);
    return all;
  }
  // Flushes first, as lines may still be waiting in the writer.
  std::string Log() {
    log.Flush();
    return dir.readFile("VELMOR.LOG");
  }

  // Members are destroyed in reverse order: the log goes before the host it writes through, and
  // the directory goes last.
  testing::ScratchDir dir;
  FakeHost host;
  ProcessorConfig config;
  std::vector<NodeRecord> records;
  NodeList nodes;
  LogWriter log{host};
};

TEST_F(EndOfRunTest, TheRunsCountsGoIntoTheSystemsTotals) {
  nodes[0].importCount = 10;
  nodes[0].messageCount = 2;
  nodes[2].messageCount = 5;
  ASSERT_EQ(EndOfRunService(host, config, nodes, log), status::kOk);
  const auto all = OnDisk();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].totalImport, 4);  // 65530 + 10 wraps at 65536
  EXPECT_EQ(all[0].totalExport, 2);
  EXPECT_EQ(all[1].totalExport, 7);  // no traffic: untouched
  EXPECT_EQ(all[2].totalExport, 5);
  EXPECT_EQ(all[1].userName, "Sysop 400");
  const std::string text = Log();
  EXPECT_THAT(text, HasSubstr("  2:201/300: 10 received, 2 sent\n"));
  EXPECT_THAT(text, HasSubstr("  2:201/500: 0 received, 5 sent\n"));
  EXPECT_THAT(text, Not(HasSubstr("2:201/400:")));
  const auto rows = LinkFiguresOf(nodes);
  // The system without traffic gets no row, so rows[1] is the third system, 2:201/500.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].address, "2:201/300");
  EXPECT_EQ(rows[1].sent, 5u);
}

TEST_F(EndOfRunTest, NothingIsWrittenWithoutTrafficAndAFailureKeepsTheOldTotals) {
  const std::string before = dir.readFile("system/NODE.VMR");
  const std::uint64_t writes = host.writesSeen();
  ASSERT_EQ(EndOfRunService(host, config, nodes, log), status::kOk);
  EXPECT_EQ(host.writesSeen(), writes);

  // Traffic is needed here, since without it the service writes nothing that could fail.
  nodes[1].importCount = 3;
  host.failWriteNumber(2);  // the log line goes through, the node file does not
  EXPECT_EQ(EndOfRunService(host, config, nodes, log), 74);
  host.failWriteNumber(0);
  // Compared inside EXPECT_TRUE, which keeps the binary records out of a failure message.
  EXPECT_TRUE(dir.readFile("system/NODE.VMR") == before);
  EXPECT_THAT(Log(), HasSubstr("Can't save the totals of the linked systems: NODE.VMR: Write fault"));
}

}  // namespace
}  // namespace vmr
