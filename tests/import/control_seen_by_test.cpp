// SEEN-BY and PATH of echomail: the insertion rule, adding this system and
// its links, writing SEEN-BY lines for one zone, and the PATH with its
// zone-crossing form.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "import/control_lines.h"

namespace vmr {
namespace {

constexpr std::uint16_t kPointNet = 9999;

std::vector<SeenByEntry> TableOf(const PackedMessage& m) {
  return std::vector<SeenByEntry>(m.seenBy.begin(), m.seenBy.begin() + m.seenByCount);
}

void SetTable(PackedMessage& m, const std::vector<SeenByEntry>& entries) {
  for (std::size_t i = 0; i < entries.size(); ++i) m.seenBy[i] = entries[i];
  m.seenByCount = static_cast<std::uint16_t>(entries.size());
}

std::string TextOf(const PackedMessage& m, const MessageText& text) {
  return std::string(text.begin(), text.begin() + m.textLength);
}

// A linked system of the area: its address and whether it is marked.
struct LinkAt {
  NetAddress address;
  bool seenMark = false;
};

// ---- the insertion rule ----

TEST(SeenByTableTest, InsertKeepsZoneNetNodeOrder) {
  struct Case {
    const char* name;
    std::vector<SeenByEntry> before;
    SeenByEntry entry;
    SeenByTable::Insert result;
    std::vector<SeenByEntry> after;
  };
  const std::vector<Case> cases = {
      {"into empty", {}, {2, 250, 1}, SeenByTable::Insert::kInserted, {{2, 250, 1}}},
      {"between", {{2, 250, 1}, {2, 250, 9}}, {2, 250, 5}, SeenByTable::Insert::kInserted,
       {{2, 250, 1}, {2, 250, 5}, {2, 250, 9}}},
      {"found", {{2, 250, 1}, {2, 250, 9}}, {2, 250, 9}, SeenByTable::Insert::kFound,
       {{2, 250, 1}, {2, 250, 9}}},
      {"zone before net", {{1, 999, 999}, {3, 1, 1}}, {2, 1, 1}, SeenByTable::Insert::kInserted,
       {{1, 999, 999}, {2, 1, 1}, {3, 1, 1}}},
      {"unsigned nets", {{2, 100, 1}}, {2, 40000, 1}, SeenByTable::Insert::kInserted,
       {{2, 100, 1}, {2, 40000, 1}}},
      // A table read from a text is in any order: the first entry that is
      // not smaller decides.
      {"unsorted table", {{2, 300, 1}, {2, 100, 1}}, {2, 200, 1},
       SeenByTable::Insert::kInserted, {{2, 200, 1}, {2, 300, 1}, {2, 100, 1}}},
      {"same net and node, other zone", {{2, 250, 1}}, {1, 250, 1},
       SeenByTable::Insert::kInserted, {{1, 250, 1}, {2, 250, 1}}},
  };
  for (const Case& c : cases) {
    PackedMessage m;
    SetTable(m, c.before);
    SeenByTable table(m);
    EXPECT_EQ(c.result, table.insert(c.entry)) << c.name;
    EXPECT_EQ(c.after, TableOf(m)) << c.name;
  }
}

TEST(SeenByTableTest, FullTableTakesNothingButStillFinds) {
  PackedMessage m;
  std::vector<SeenByEntry> entries;
  for (std::uint16_t node = 1; node <= 100; ++node) entries.push_back({2, 250, node});
  SetTable(m, entries);
  SeenByTable table(m);
  EXPECT_TRUE(table.full());
  EXPECT_EQ(SeenByTable::Insert::kFull, table.insert({2, 250, 101}));
  EXPECT_EQ(SeenByTable::Insert::kFull, table.insert({1, 1, 1}));
  EXPECT_EQ(SeenByTable::Insert::kFound, table.insert({2, 250, 50}));
  EXPECT_EQ(entries, TableOf(m));
}

// ---- AddSeenBy ----

class AddSeenByTest : public ::testing::Test {
 protected:
  AddSeenByTest() {
    settings.pointNet = kPointNet;
    settings.akas = {
        {{2, 250, 1, 0}, "", false},   // the area's own address again
        {{2, 250, 25, 0}, "", false},  // a second node of ours in the zone
        {{1, 100, 1, 0}, "", false},   // another zone
        {{2, 250, 99, 0}, "", true},   // excluded
        {{2, 250, 1, 5}, "", false},   // a point
        {{2, kPointNet, 3, 0}, "", false},
    };
    area.originAddress = {2, 250, 1, 0};
  }

  // Links the area to systems at these addresses, in this order.
  void Link(const std::vector<LinkAt>& links) {
    nodes.clear();
    area.links.clear();
    for (const LinkAt& l : links) {
      NodeLink link;
      link.address = l.address;
      link.seenMark = l.seenMark;
      nodes.push_back(std::move(link));
      area.links.push_back(nodes.size() - 1);
    }
  }

  ControlLineSettings settings;
  AreaEntry area;
  NodeList nodes;
  PackedMessage message;
};

TEST_F(AddSeenByTest, AddsOwnAddressAkasAndLinksAndMarksThoseAlreadyNamed) {
  SetTable(message, {{2, 250, 10}, {2, 250, 30}});
  Link({LinkAt{{2, 250, 10, 0}},           // named: marked
        LinkAt{{2, 250, 40, 0}},           // new: added, not marked
        LinkAt{{2, 250, 2, 1}},            // a point: neither
        LinkAt{{2, kPointNet, 7, 0}},      // point net: neither
        LinkAt{{2, 250, 50, 0}, true},     // marked before: not added
        LinkAt{{1, 100, 7, 0}}});          // another zone: added
  AddSeenBy(message, area, nodes, settings);

  const std::vector<SeenByEntry> want = {{1, 100, 7},  {2, 250, 1},  {2, 250, 10},
                                         {2, 250, 25}, {2, 250, 30}, {2, 250, 40}};
  EXPECT_EQ(want, TableOf(message));
  const std::vector<bool> marks = {true, false, false, false, true, false};
  for (std::size_t i = 0; i < nodes.size(); ++i) EXPECT_EQ(marks[i], nodes[i].seenMark) << i;
}

TEST_F(AddSeenByTest, OwnPointOrPointNetAddressIsNotAdded) {
  for (const NetAddress& own : {NetAddress{2, 250, 1, 4}, NetAddress{2, kPointNet, 4, 0}}) {
    PackedMessage m;
    area.originAddress = own;
    settings.akas.clear();
    Link({});
    AddSeenBy(m, area, nodes, settings);
    EXPECT_EQ(0, m.seenByCount) << own.net << "/" << own.node << "." << own.point;
  }
}

TEST_F(AddSeenByTest, NetmailIsLeftAlone) {
  message.isNetmail = true;
  Link({LinkAt{{2, 250, 10, 0}}});
  AddSeenBy(message, area, nodes, settings);
  EXPECT_EQ(0, message.seenByCount);
  EXPECT_FALSE(nodes[0].seenMark);
}

std::vector<SeenByEntry> HundredEntries() {
  std::vector<SeenByEntry> entries;
  for (std::uint16_t node = 100; node < 200; ++node) entries.push_back({2, 300, node});
  return entries;
}

TEST_F(AddSeenByTest, FullTableWithoutOwnAddressLeavesTheLinksAlone) {
  settings.akas.clear();
  SetTable(message, HundredEntries());
  Link({LinkAt{{2, 300, 150, 0}},   // named in the table, yet not marked
        LinkAt{{2, 300, 500, 0}}});
  AddSeenBy(message, area, nodes, settings);
  EXPECT_EQ(HundredEntries(), TableOf(message));
  EXPECT_FALSE(nodes[0].seenMark);
  EXPECT_FALSE(nodes[1].seenMark);
}

TEST_F(AddSeenByTest, FullTableStopsTheLinksAtTheFirstThatDoesNotFit) {
  settings.akas.clear();
  area.originAddress = {2, 300, 100, 0};  // already in the table: found
  SetTable(message, HundredEntries());
  Link({LinkAt{{2, 300, 150, 0}},   // found: marked
        LinkAt{{2, 300, 500, 0}},   // does not fit: the walk ends
        LinkAt{{2, 300, 160, 0}}});  // named, but never reached
  AddSeenBy(message, area, nodes, settings);
  EXPECT_EQ(HundredEntries(), TableOf(message));
  EXPECT_TRUE(nodes[0].seenMark);
  EXPECT_FALSE(nodes[1].seenMark);
  EXPECT_FALSE(nodes[2].seenMark);
}

// ---- WriteSeenBy ----

struct WriteCase {
  const char* name;
  std::vector<SeenByEntry> table;
  std::uint16_t zone;
  bool zoneLimited;
  std::string lines;
};

TEST(WriteSeenByTest, Lines) {
  const std::vector<WriteCase> cases = {
      {"zone limited", {{1, 100, 1}, {2, 200, 1}}, 2, true, "SEEN-BY: 200/1 \r\n"},
      {"all zones", {{1, 100, 1}, {2, 200, 1}}, 2, false, "SEEN-BY: 100/1 200/1 \r\n"},
      {"2D form", {{2, 250, 1}, {2, 250, 2}, {2, 251, 3}, {2, 251, 4}}, 2, true,
       "SEEN-BY: 250/1 2 251/3 4 \r\n"},
      {"point net left out, 2D goes on",
       {{2, 250, 1}, {2, kPointNet, 5}, {2, 250, 2}}, 2, true, "SEEN-BY: 250/1 2 \r\n"},
      {"net of a left-out entry does not count",
       {{2, 250, 1}, {1, 251, 5}, {2, 251, 6}}, 2, true, "SEEN-BY: 250/1 251/6 \r\n"},
      {"nothing for the zone", {{1, 100, 1}}, 2, true, ""},
      {"empty table", {}, 2, true, ""},
  };
  for (const WriteCase& c : cases) {
    ControlLineSettings settings;
    settings.pointNet = kPointNet;
    settings.zoneLimitedSeenBy = c.zoneLimited;
    PackedMessage m;
    SetTable(m, c.table);
    MessageText text;
    WriteSeenBy(c.zone, m, text, settings);
    EXPECT_EQ(c.lines, TextOf(m, text)) << c.name;
  }
}

std::vector<SeenByEntry> FifteenNodes() {
  std::vector<SeenByEntry> entries;
  for (std::uint16_t node = 1000; node < 1015; ++node) entries.push_back({2, 250, node});
  return entries;
}

const char* const kFirstLine =
    "SEEN-BY: 250/1000 1001 1002 1003 1004 1005 1006 1007 1008 1009 1010 1011 \r\n";
const char* const kSecondLine = "SEEN-BY: 250/1012 1013 1014 \r\n";

TEST(WriteSeenByTest, LineIsFinishedPastSixtyCharacters) {
  ControlLineSettings settings;
  PackedMessage m;
  SetTable(m, FifteenNodes());
  const std::string body = "Text\r";
  MessageText text(body.begin(), body.end());
  m.textLength = static_cast<std::uint16_t>(body.size());
  WriteSeenBy(2, m, text, settings);
  EXPECT_EQ(body + kFirstLine + kSecondLine, TextOf(m, text));
}

TEST(WriteSeenByTest, LinesStopAtTheMessageSizeLimit) {
  const std::size_t first = std::string(kFirstLine).size();
  const std::size_t second = std::string(kSecondLine).size();
  struct Case {
    std::size_t maxSize;
    std::string lines;
  };
  const std::vector<Case> cases = {
      {100 + first + second + 1, std::string(kFirstLine) + kSecondLine},
      {100 + first + second, kFirstLine},  // reaching the limit is too much
      {100 + first + 1, kFirstLine},
      {100 + first, ""},  // no first line, and then no second one either
  };
  for (const Case& c : cases) {
    ControlLineSettings settings;
    settings.maxMessageSize = static_cast<std::uint16_t>(c.maxSize);
    PackedMessage m;
    SetTable(m, FifteenNodes());
    MessageText text(100, 'x');
    m.textLength = 100;
    WriteSeenBy(2, m, text, settings);
    EXPECT_EQ(std::string(100, 'x') + c.lines, TextOf(m, text)) << c.maxSize;
  }
}

TEST(WriteSeenByTest, NetmailGetsNone) {
  ControlLineSettings settings;
  PackedMessage m;
  m.isNetmail = true;
  SetTable(m, {{2, 250, 1}});
  MessageText text;
  WriteSeenBy(2, m, text, settings);
  EXPECT_EQ(0, m.textLength);
}

// ---- AddOwnPath ----

TEST(AddOwnPathTest, AppendsInTwoDimensionalForm) {
  struct Case {
    const char* name;
    std::string path;
    NetAddress own;
    std::uint16_t pointNet;
    std::string result;
  };
  const std::string long254(254, '1');
  const std::vector<Case> cases = {
      {"empty path stays empty", "", {2, 250, 1, 0}, 0, ""},
      {"other net", "240/5 7", {2, 250, 1, 0}, 0, "240/5 7 250/1"},
      {"same net", "250/5", {2, 250, 1, 0}, 0, "250/5 1"},
      {"already last", "250/1", {2, 250, 1, 0}, 0, "250/1"},
      {"already last behind another", "240/5 250/1", {2, 250, 1, 0}, 0, "240/5 250/1"},
      {"last written as node alone", "250/1 5", {2, 250, 5, 0}, 0, "250/1 5"},
      {"named before, not last", "250/1 5", {2, 250, 1, 0}, 0, "250/1 5 1"},
      {"path without slash", "7", {2, 250, 1, 0}, 0, "7 250/1"},
      {"point area, no point net", "240/5", {2, 250, 1, 3}, 0, "240/5"},
      {"point area with point net", "240/5", {2, 250, 1, 3}, kPointNet, "240/5 9999/3"},
      {"point net already last", "9999/3", {2, 250, 1, 3}, kPointNet, "9999/3"},
      {"no room for a whole entry", long254, {2, 250, 1, 0}, 0, long254},
  };
  for (const Case& c : cases) {
    ControlLineSettings settings;
    settings.pointNet = c.pointNet;
    AreaEntry area;
    area.originAddress = c.own;
    PackedMessage m;
    m.path = c.path;
    AddOwnPath(m, area, settings);
    EXPECT_EQ(c.result, m.path) << c.name;
  }
}

TEST(AddOwnPathTest, NetmailIsLeftAlone) {
  ControlLineSettings settings;
  AreaEntry area;
  area.originAddress = {2, 250, 1, 0};
  PackedMessage m;
  m.isNetmail = true;
  m.path = "240/5";
  AddOwnPath(m, area, settings);
  EXPECT_EQ("240/5", m.path);
}

// ---- WritePath ----

struct PathCase {
  const char* name;
  std::string path;
  std::uint16_t origZone;
  std::uint16_t origPoint;
  std::uint16_t zone;
  bool zoneLimited;
  bool pointInZonePath;
  std::uint16_t pointNet;
  std::string lines;
};

TEST(WritePathTest, Lines) {
  const std::vector<PathCase> cases = {
      {"same zone", "240/5 250/1", 2, 0, 2, true, false, 0, "\x01PATH: 240/5 250/1 \r"},
      {"same zone, empty path", "", 2, 0, 2, true, false, 0, "\x01PATH: 100/7 \r"},
      {"other zone", "100/7 250/1", 1, 0, 2, true, false, 0,
       "\x01ZPTH: 1:100/7 250/1 \r\x01PATH: 100/7 \r"},
      {"other zone, empty path", "", 1, 0, 2, true, false, 0, "\x01PATH: 100/7 \r"},
      {"other zone, zones not limited", "100/7 250/1", 1, 0, 2, false, false, 0,
       "\x01PATH: 100/7 250/1 \r"},
      {"point in the path", "", 2, 3, 2, true, true, kPointNet, "\x01PATH: 100/7.3 \r"},
      {"point as point net", "", 2, 3, 2, true, false, kPointNet, "\x01PATH: 9999/3 \r"},
      {"point without point net", "", 2, 3, 2, true, false, 0, "\x01PATH: 100/7 \r"},
      {"point, other zone", "9999/3 250/1", 1, 3, 2, true, false, kPointNet,
       "\x01ZPTH: 1:9999/3 250/1 \r\x01PATH: 9999/3 \r"},
  };
  for (const PathCase& c : cases) {
    ControlLineSettings settings;
    settings.zoneLimitedSeenBy = c.zoneLimited;
    settings.pointInZonePath = c.pointInZonePath;
    settings.pointNet = c.pointNet;
    PackedMessage m;
    m.origZone = c.origZone;
    m.origNet = 100;
    m.origNode = 7;
    m.origPoint = c.origPoint;
    m.path = c.path;
    MessageText text;
    WritePath(c.zone, m, text, settings);
    EXPECT_EQ(c.lines, TextOf(m, text)) << c.name;
  }
}

TEST(WritePathTest, NeverWrapped) {
  ControlLineSettings settings;
  PackedMessage m;
  m.origZone = 2;
  m.path = "240/5";
  for (int node = 1; node <= 60; ++node) m.path += " " + std::to_string(node);
  MessageText text;
  WritePath(2, m, text, settings);
  EXPECT_EQ("\x01PATH: " + m.path + " \r", TextOf(m, text));
}

TEST(WritePathTest, BothLinesOrNoneAtTheLimit) {
  const std::string both = "\x01ZPTH: 1:100/7 \r\x01PATH: 100/7 \r";
  for (std::size_t maxSize : {both.size() + 11, both.size() + 10}) {
    ControlLineSettings settings;
    settings.maxMessageSize = static_cast<std::uint16_t>(maxSize);
    PackedMessage m;
    m.origZone = 1;
    m.origNet = 100;
    m.origNode = 7;
    m.path = "100/7";
    MessageText text(10, 'x');
    m.textLength = 10;
    WritePath(2, m, text, settings);
    const std::string want = maxSize > both.size() + 10 ? both : "";
    EXPECT_EQ(std::string(10, 'x') + want, TextOf(m, text)) << maxSize;
  }
}

TEST(WritePathTest, NetmailGetsNone) {
  ControlLineSettings settings;
  PackedMessage m;
  m.isNetmail = true;
  MessageText text;
  WritePath(2, m, text, settings);
  EXPECT_EQ(0, m.textLength);
}

}  // namespace
}  // namespace vmr
