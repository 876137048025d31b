/*
 * Checks how the list of linked systems is built from the node file, the configuration and the
 * settings. The fixture sets up our addresses and three areas, writes a node file and calls
 * read(), which fills both the node list and the links of each area. Those links are indexes into
 * the node list, so the two belong together and are renewed or emptied together. Rules that need
 * no file are tested on single records through MakeNodeLink.
 */
#include "datafiles/node_list.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "host/fake_host.h"
#include "support/scratch_dir.h"

namespace vmr {
namespace {

constexpr ErrorCode kOpenError = 71;
constexpr ErrorCode kFormatError = 79;

// Built from the iterator range, so zero bytes inside the record are kept and records can be
// joined into a file.
std::string Bytes(const NodeRecord& r) {
  const NodeRecordBytes b = r.encode();
  return std::string(b.begin(), b.end());
}

class NodeListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    config.systemDir = dir.root() + "/";
    config.mainAddress = {2, 240, 1, 0};
    // One address in zone 2 and one in zone 21, none in zone 1: the zone 1 system below therefore
    // gets no domain.
    config.akas = {{{2, 240, 1, 0}, "fidonet", false}, {{21, 1, 100, 0}, "fsxnet", false}};
    // Area 2 is left out on purpose, so that a link flag for a missing area can be tried.
    for (const int n : {1, 3, 250}) {
      AreaRecord r;
      r.echoName = "AREA" + std::to_string(n);
      ASSERT_EQ(areas.insert(host, r, static_cast<std::uint16_t>(n)), status::kOk);
    }
  }

  // Three systems: two in zone 2 around one in zone 1.
  void writeThreeSystems() {
    NodeRecord a = NewNodeRecord({2, 240, 1, 0});
    a.address = {2, 240, 5, 0};
    a.userName = "J\x81rgen Schmidt";  // u umlaut
    a.arcmailPassword = "SECRET";
    a.arcProgram = ArchiverCode::kArj;
    a.netmailArcProgram = ArchiverCode::kPkzip;
    a.arcmailStatus = MailStatus::kHold;
    a.netmailStatus = MailStatus::kCrash;
    a.appendArcmail = true;
    a.exportByName = true;
    a.setLinked(1, true);
    a.setLinked(2, true);  // area 2 is free: the flag is ignored
    a.setLinked(3, true);
    a.setLinked(250, true);

    NodeRecord b = NewNodeRecord({1, 100, 50, 0});
    b.address = {1, 100, 7, 2};
    b.userName = "Point Seven";
    b.passive = true;
    b.setLinked(1, true);

    NodeRecord c = NewNodeRecord({2, 240, 1, 0});
    c.address = {2, 240, 9, 0};
    c.userName = "Third";
    c.setLinked(1, true);
    c.setLinked(250, true);
    NodeRecordBytes cb = c.encode();
    // Patched in the encoded bytes because setLinked takes a bool and cannot produce a 2.
    cb[node_layout::kActiveEchosBase + 3] = 2;  // not exactly 1: not linked
    dir.writeFile("NODE.VMR", Bytes(a) + Bytes(b) + std::string(cb.begin(), cb.end()));
  }

  ErrorCode read() { return ReadNodeFile(host, config, settings, nodes, areas); }

  testing::ScratchDir dir;
  FakeHost host;
  ProcessorConfig config;
  NodeListSettings settings;
  NodeList nodes;
  AreaTable areas;
};

TEST_F(NodeListTest, SystemsInFileOrderAndAreaLinksFromTheFlags) {
  writeThreeSystems();
  ASSERT_EQ(read(), status::kOk);
  ASSERT_EQ(nodes.size(), 3u);
  EXPECT_EQ(nodes[0].address, (NetAddress{2, 240, 5, 0}));
  EXPECT_EQ(nodes[1].address, (NetAddress{1, 100, 7, 2}));
  EXPECT_EQ(nodes[2].address, (NetAddress{2, 240, 9, 0}));
  // The list keeps the file order, so index and record number agree; the zone order applies to the
  // area links alone.
  for (std::uint32_t k = 0; k < 3; ++k) EXPECT_EQ(nodes[k].recordNumber, k);

  // Area 1: zone 1 first, then zone 2 in file order.
  EXPECT_EQ(areas.entry(1)->links, (std::vector<std::size_t>{1, 0, 2}));
  // Index 2 is absent because its flag byte is 2, not 1.
  EXPECT_EQ(areas.entry(3)->links, (std::vector<std::size_t>{0}));
  EXPECT_EQ(areas.entry(250)->links, (std::vector<std::size_t>{0, 2}));
}

TEST_F(NodeListTest, LinkFieldsComeFromTheRecordAndTheConfiguration) {
  writeThreeSystems();
  ASSERT_EQ(read(), status::kOk);
  const NodeLink& a = nodes[0];
  // Taken from the sender address in the system's own record, which here is also the main address.
  EXPECT_EQ(a.ourAddress, (NetAddress{2, 240, 1, 0}));
  EXPECT_EQ(a.ourDomain, "fidonet");
  EXPECT_EQ(a.domain, "fidonet");
  EXPECT_EQ(a.altAddress, a.address);
  // The name is folded to upper case in the DOS character set, where 0x81 becomes 0x9A. The record
  // inside the link keeps the name as it was written, which the last check on this link confirms.
  EXPECT_EQ(a.sysopName, "J\x9ARGEN SCHMIDT");
  EXPECT_EQ(a.packetPassword, "SECRET");
  EXPECT_EQ(a.echoArcCode, ArchiverCode::kArj);
  EXPECT_EQ(a.netmailArcCode, ArchiverCode::kPkzip);
  EXPECT_EQ(a.arcmailStatus, MailStatus::kHold);
  EXPECT_EQ(a.netmailStatus, MailStatus::kCrash);
  EXPECT_TRUE(a.appendArcmail);
  EXPECT_TRUE(a.exportByName);
  EXPECT_FALSE(a.passive);
  EXPECT_TRUE(a.exportAllowed);
  EXPECT_EQ(a.record.userName, "J\x81rgen Schmidt");

  const NodeLink& b = nodes[1];
  EXPECT_EQ(b.ourAddress, (NetAddress{1, 100, 50, 0}));
  // A sender address that is not among our AKAs is still used as it stands; it just has no domain.
  EXPECT_EQ(b.ourDomain, "");  // not one of our AKAs
  EXPECT_TRUE(b.passive);
  EXPECT_FALSE(b.exportAllowed);
  EXPECT_FALSE(b.appendArcmail);

  // The run's state starts empty for every system.
  for (const NodeLink& link : nodes) {
    EXPECT_FALSE(link.seenMark);
    EXPECT_FALSE(link.gotThisMessage);
    EXPECT_EQ(link.packetFile, nullptr);
    EXPECT_EQ(link.packetName, "");
    EXPECT_EQ(link.bundleName, "");
    EXPECT_FALSE(link.isEchoPacket);
    EXPECT_FALSE(link.packetExists);
    EXPECT_FALSE(link.packetOpen);
    EXPECT_EQ(link.packetBytes, 0u);
    EXPECT_EQ(link.messageCount, 0);
    EXPECT_EQ(link.importCount, 0);
    EXPECT_FALSE(link.needsAttach);
    EXPECT_EQ(link.maxBundleKB, 0);
    EXPECT_EQ(link.maxBundleAgeDays, 0);
  }
}

TEST_F(NodeListTest, OurAddressAndWhoMayBeSentMail) {
  struct Case {
    const char* what;
    NetAddress address;
    NetAddress sender;
    bool passive;
    NetAddress ourAddress;
    bool exportAllowed;
  };
  // Sending is refused for a passive link and for an address with net 0 and node 0. Net 0 alone is
  // not enough: 2:0/240 is allowed. The sender address decides ourAddress, and an all-zero one
  // falls back to the main address.
  const Case cases[] = {
      {"an ordinary link", {2, 240, 5, 0}, {2, 240, 1, 0}, false, {2, 240, 1, 0}, true},
      {"a passive link", {2, 240, 5, 0}, {2, 240, 1, 0}, true, {2, 240, 1, 0}, false},
      {"our AKA towards it", {21, 1, 2, 0}, {21, 1, 100, 0}, false, {21, 1, 100, 0}, true},
      {"no sender address: the main one", {2, 240, 5, 0}, {0, 0, 0, 0}, false,
       {2, 240, 1, 0}, true},
      {"a point of ours", {2, 240, 1, 7}, {2, 240, 1, 0}, false, {2, 240, 1, 0}, true},
      {"net 0 node 0 is no address", {2, 0, 0, 0}, {2, 240, 1, 0}, false, {2, 240, 1, 0},
       false},
      {"net 0 with a node is a zone gate", {2, 0, 240, 0}, {2, 240, 1, 0}, false,
       {2, 240, 1, 0}, true},
  };
  for (const Case& c : cases) {
    // A default record with just these three values set, so the result cannot depend on anything
    // else in it.
    NodeRecord r;
    r.address = c.address;
    r.setSenderAddress(c.sender);
    r.passive = c.passive;
    const NodeLink link = MakeNodeLink(r, 0, config, settings);
    EXPECT_EQ(link.ourAddress, c.ourAddress) << c.what;
    EXPECT_EQ(link.exportAllowed, c.exportAllowed) << c.what;
    EXPECT_EQ(link.passive, c.passive) << c.what;
  }
}

TEST_F(NodeListTest, BundleLimitsFromTheFirstMatchingRule) {
  // -1 matches any value in its place, and order matters because the first match ends the search.
  // 2:240/5 fits both rules but takes 100 KB and 0 days from the first; the 7 days of the second
  // are not merged in. 2:240/6 falls through to 500 and 7, and zone 1 matches neither and gets
  // zeros.
  settings.bundleLimits = {
      {{2, 240, 5, -1}, 100, 0},
      {{2, -1, -1, -1}, 500, 7},
  };
  struct Case {
    NetAddress address;
    std::uint16_t kb, days;
  };
  const Case cases[] = {
      {{2, 240, 5, 0}, 100, 0},
      {{2, 240, 6, 0}, 500, 7},
      {{1, 240, 5, 0}, 0, 0},
  };
  for (const Case& c : cases) {
    NodeRecord r;
    r.address = c.address;
    const NodeLink link = MakeNodeLink(r, 0, config, settings);
    EXPECT_EQ(link.maxBundleKB, c.kb) << FormatAddress(c.address);
    EXPECT_EQ(link.maxBundleAgeDays, c.days) << FormatAddress(c.address);
  }
}

TEST_F(NodeListTest, FileFaults) {
  writeThreeSystems();
  ASSERT_EQ(read(), status::kOk);
  // Makes sure there are links to lose; otherwise the check for empty links below would prove
  // nothing.
  ASSERT_FALSE(areas.entry(1)->links.empty());

  // Two records and one byte: the whole file is refused, links included.
  dir.writeFile("NODE.VMR", std::string(794 * 2 + 1, '\0'));
  EXPECT_EQ(read(), kFormatError);
  // Results of the earlier good read must not survive a refused file, or the area links would
  // point at systems no longer in the list.
  EXPECT_TRUE(nodes.empty());
  EXPECT_TRUE(areas.entry(1)->links.empty());

  dir.writeFile("NODE.VMR", std::string(641, '\0'));  // the previous version
  EXPECT_EQ(read(), kFormatError);

  // The good and bad reads above used this file, so it has to be removed before a missing one can
  // be tested.
  std::remove(dir.path("NODE.VMR").c_str());
  EXPECT_EQ(read(), kOpenError);
  EXPECT_TRUE(nodes.empty());

  // An empty file: no systems, and that is fine.
  dir.writeFile("NODE.VMR", "");
  EXPECT_EQ(read(), status::kOk);
  EXPECT_TRUE(nodes.empty());
}

TEST_F(NodeListTest, TheFileNameIsFoundInAnyLetterCase) {
  NodeRecord r;
  r.address = {2, 240, 5, 0};
  r.setLinked(3, true);
  // read() is given no file name, so the lower-case file has to be found by a search that ignores
  // case, even on a file system that does not.
  dir.writeFile("node.vmr", Bytes(r));
  ASSERT_EQ(read(), status::kOk);
  ASSERT_EQ(nodes.size(), 1u);
  EXPECT_EQ(areas.entry(3)->links, (std::vector<std::size_t>{0}));
}

}  // namespace
}  // namespace vmr
