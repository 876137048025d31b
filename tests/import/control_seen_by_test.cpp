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

// The net whose node numbers stand for points. AddSeenBy and WriteSeenBy leave its entries out,
// while in a PATH point 3 can appear as 9999/3.
constexpr std::uint16_t kPointNet = 9999;

// The vector may hold more entries than are in use, so seenByCount and not its size marks the end
// of the table.
std::vector<SeenByEntry> TableOf(const PackedMessage& m) {
  return std::vector<SeenByEntry>(m.seenBy.begin(), m.seenBy.begin() + m.seenByCount);
}

// Grows the storage when needed but does not shrink it; entries behind the new count are left over
// and mean nothing.
void SetTable(PackedMessage& m, const std::vector<SeenByEntry>& entries) {
  if (m.seenBy.size() < entries.size()) m.seenBy.resize(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) m.seenBy[i] = entries[i];
  m.seenByCount = static_cast<std::uint16_t>(entries.size());
}

std::string TextOf(const PackedMessage& m, const MessageText& text) {
  return std::string(text.begin(), text.begin() + m.textLength);
}

// A linked system of the area: its address and whether it is marked.
struct LinkAt {
  // The point in the address matters to the tests: a system with a point other than 0 is passed
  // over by AddSeenBy.
  NetAddress address;
  bool seenMark = false;
};

// ---- the insertion rule ----

TEST(SeenByTableTest, InsertKeepsZoneNetNodeOrder) {
  // The whole table is compared after each insert, so a case shows both the place taken and that
  // no other entry was lost or moved out of order.
  struct Case {
    const char* name;
    std::vector<SeenByEntry> before;
    SeenByEntry entry;
    SeenByTable::Insert result;
    std::vector<SeenByEntry> after;
  };
  // Zone is compared first, then net, then node, so 2:1/1 goes behind 1:999/999 although its net
  // is smaller. Net 40000 must go behind net 100; read as a signed 16-bit number it would be
  // negative and land in front.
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
    // The table works on the message it is given and has no entries of its own, which is why the
    // result is read from m afterwards.
    SeenByTable table(m);
    EXPECT_EQ(c.result, table.insert(c.entry)) << c.name;
    EXPECT_EQ(c.after, TableOf(m)) << c.name;
  }
}

// A table as full as the bound allows: zone 2, net 300, nodes from 100 on.
std::vector<SeenByEntry> FullTable() {
  // The nodes rise without gaps, so the tests below can count on 100, 150 and 160 being named,
  // while node 1 and everything in net 301 are missing.
  std::vector<SeenByEntry> entries;
  for (std::size_t i = 0; i < message_limits::kMaxSeenBy; ++i) {
    entries.push_back({2, 300, static_cast<std::uint16_t>(100 + i)});
  }
  return entries;
}

TEST(SeenByTableTest, GrowsPastItsFirstRoomUntilFull) {
  PackedMessage m;
  SeenByTable table(m);
  // Appending puts entries at the end without looking for a place. The nodes rise, so the table
  // stays in order for the inserts that follow.
  for (std::uint16_t node = 1; node <= 500; ++node) {
    ASSERT_TRUE(table.append({2, 250, node})) << node;
  }
  EXPECT_EQ(SeenByTable::Insert::kInserted, table.insert({2, 250, 1000}));
  EXPECT_EQ(SeenByTable::Insert::kFound, table.insert({2, 250, 450}));
  EXPECT_EQ(501u, table.size());
  EXPECT_FALSE(table.full());
  // Index 500 is the entry behind the 500 appended ones: node 1000 is larger than them all and
  // goes last.
  EXPECT_EQ((SeenByEntry{2, 250, 1000}), table[500]);
}

// The search comes before the check for room. A new entry is refused wherever it would go, even in
// front of the first, but an entry that is already there is still reported as found. A refusal
// leaves the table unchanged.
TEST(SeenByTableTest, FullTableTakesNothingButStillFinds) {
  PackedMessage m;
  const std::vector<SeenByEntry> entries = FullTable();
  SetTable(m, entries);
  SeenByTable table(m);
  EXPECT_TRUE(table.full());
  EXPECT_EQ(SeenByTable::Insert::kFull, table.insert({2, 300, 1}));
  EXPECT_EQ(SeenByTable::Insert::kFull, table.insert({1, 1, 1}));
  EXPECT_FALSE(table.append({3, 1, 1}));
  EXPECT_EQ(SeenByTable::Insert::kFound, table.insert({2, 300, 150}));
  EXPECT_EQ(entries, TableOf(m));
}

// ---- AddSeenBy ----

class AddSeenByTest : public ::testing::Test {
 protected:
  AddSeenByTest() {
    settings.pointNet = kPointNet;
    // The last field excludes an AKA. Of these six, 2:250/25 is the one that can add an entry: the
    // first repeats the area's own address and the others fail on zone, exclusion, point or point
    // net.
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
    // The area refers to its systems by index into the node list, so both lists are cleared and
    // filled together. nodes[i] is then the i-th link of the test, which the checks on the marks
    // rely on.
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

// The zone test holds for our AKAs but not for the links: 1:100/1 is left out although link
// 1:100/7 goes in. Our own address is entered once, though it is also listed as an AKA.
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
  // A mark means that the message had already named the system. The links entered by this call,
  // 2:250/40 and 1:100/7, stay unmarked, so that they can be told from those that have the
  // message.
  const std::vector<bool> marks = {true, false, false, false, true, false};
  for (std::size_t i = 0; i < nodes.size(); ++i) EXPECT_EQ(marks[i], nodes[i].seenMark) << i;
}

TEST_F(AddSeenByTest, OwnPointOrPointNetAddressIsNotAdded) {
  for (const NetAddress& own : {NetAddress{2, 250, 1, 4}, NetAddress{2, kPointNet, 4, 0}}) {
    PackedMessage m;
    area.originAddress = own;
    // Without AKAs and links the own address is the one possible entry, so an empty table proves
    // that it was refused.
    settings.akas.clear();
    Link({});
    AddSeenBy(m, area, nodes, settings);
    EXPECT_EQ(0, m.seenByCount) << own.net << "/" << own.node << "." << own.point;
  }
}

// Neither the own address nor the AKAs enter the table, and the link keeps its mark as it was.
TEST_F(AddSeenByTest, NetmailIsLeftAlone) {
  message.isNetmail = true;
  Link({LinkAt{{2, 250, 10, 0}}});
  AddSeenBy(message, area, nodes, settings);
  EXPECT_EQ(0, message.seenByCount);
  EXPECT_FALSE(nodes[0].seenMark);
}

TEST_F(AddSeenByTest, LinksNamedDeepInARealTableAreMarked) {
  // The corpus carries up to 402 entries; a link named at entry 350 has
  // seen the message and must not be sent it again.
  std::vector<SeenByEntry> entries;
  for (std::uint16_t node = 1; node <= 400; ++node) entries.push_back({2, 300, node});
  SetTable(message, entries);
  // Node 350 lies inside the table, node 401 is the first number behind its end.
  Link({LinkAt{{2, 300, 350, 0}}, LinkAt{{2, 300, 401, 0}}});
  AddSeenBy(message, area, nodes, settings);
  EXPECT_TRUE(nodes[0].seenMark);
  EXPECT_FALSE(nodes[1].seenMark);
  // 400 entries, our own address and our AKA, the new link.
  EXPECT_EQ(403, message.seenByCount);
}

// When the own address finds no room, the call ends before it comes to the links. That is why
// 2:300/150 stays unmarked although the table names it.
TEST_F(AddSeenByTest, FullTableWithoutOwnAddressLeavesTheLinksAlone) {
  settings.akas.clear();
  SetTable(message, FullTable());
  Link({LinkAt{{2, 300, 150, 0}},   // named in the table, yet not marked
        LinkAt{{2, 301, 500, 0}}});
  AddSeenBy(message, area, nodes, settings);
  EXPECT_EQ(FullTable(), TableOf(message));
  EXPECT_FALSE(nodes[0].seenMark);
  EXPECT_FALSE(nodes[1].seenMark);
}

TEST_F(AddSeenByTest, FullTableStopsTheLinksAtTheFirstThatDoesNotFit) {
  settings.akas.clear();
  // Node 100 is the first entry of the full table, so inserting the own address reports it as
  // found and not as full. This is what lets the call go on to the links, unlike in the test
  // above.
  area.originAddress = {2, 300, 100, 0};  // already in the table: found
  SetTable(message, FullTable());
  Link({LinkAt{{2, 300, 150, 0}},   // found: marked
        LinkAt{{2, 301, 500, 0}},   // does not fit: the walk ends
        LinkAt{{2, 300, 160, 0}}});  // named, but never reached
  AddSeenBy(message, area, nodes, settings);
  EXPECT_EQ(FullTable(), TableOf(message));
  EXPECT_TRUE(nodes[0].seenMark);
  EXPECT_FALSE(nodes[1].seenMark);
  EXPECT_FALSE(nodes[2].seenMark);
}

// ---- WriteSeenBy ----

struct WriteCase {
  const char* name;
  std::vector<SeenByEntry> table;
  // The zone the lines are written for. It filters entries only with zoneLimited set; otherwise
  // entries of every zone are written, without their zone.
  std::uint16_t zone;
  bool zoneLimited;
  std::string lines;
};

TEST(WriteSeenByTest, Lines) {
  const std::vector<WriteCase> cases = {
      {"zone limited", {{1, 100, 1}, {2, 200, 1}}, 2, true, "SEEN-BY: 200/1 \r"},
      {"all zones", {{1, 100, 1}, {2, 200, 1}}, 2, false, "SEEN-BY: 100/1 200/1 \r"},
      {"2D form", {{2, 250, 1}, {2, 250, 2}, {2, 251, 3}, {2, 251, 4}}, 2, true,
       "SEEN-BY: 250/1 2 251/3 4 \r"},
      {"point net left out, 2D goes on",
       {{2, 250, 1}, {2, kPointNet, 5}, {2, 250, 2}}, 2, true, "SEEN-BY: 250/1 2 \r"},
      {"net of a left-out entry does not count",
       {{2, 250, 1}, {1, 251, 5}, {2, 251, 6}}, 2, true, "SEEN-BY: 250/1 251/6 \r"},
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
    "SEEN-BY: 250/1000 1001 1002 1003 1004 1005 1006 1007 1008 1009 1010 1011 \r";
const char* const kSecondLine = "SEEN-BY: 250/1012 1013 1014 \r";

TEST(WriteSeenByTest, LineIsFinishedPastSixtyCharacters) {
  ControlLineSettings settings;
  PackedMessage m;
  SetTable(m, FifteenNodes());
  // The lines must go behind a text that is already there: writing begins at textLength and moves
  // it on.
  const std::string body = "Text\r";
  MessageText text(body.begin(), body.end());
  m.textLength = static_cast<std::uint16_t>(body.size());
  WriteSeenBy(2, m, text, settings);
  EXPECT_EQ(body + kFirstLine + kSecondLine, TextOf(m, text));
}

// The lines of a text (split at CR, the LF behind it dropped).
std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\r', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line[0] == '\n') line.erase(0, 1);
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

TEST(WriteSeenByTest, NoLineReachesEightyCharactersAndEveryEntryReadsBack) {
  struct Case {
    const char* name;
    std::vector<SeenByEntry> table;
  };
  // Every entry has another net, so none can be shortened: each takes 12 characters with its
  // blank, the longest form there is.
  std::vector<SeenByEntry> fiveDigitNets;
  for (std::uint16_t i = 0; i < 60; ++i) {
    fiveDigitNets.push_back({2, static_cast<std::uint16_t>(10000 + i), 65000});
  }
  std::vector<SeenByEntry> realMix;  // 400 entries, nets of 1 to 5 digits
  for (std::uint16_t i = 0; i < 400; ++i) {
    // Neighbours differ in net, so these too are written in full, but with lengths that change
    // from entry to entry and make the lines break at different places.
    const std::uint16_t nets[] = {1, 25, 250, 2500, 25000};
    realMix.push_back({2, nets[i % 5], static_cast<std::uint16_t>(1 + i * 37)});
  }
  std::vector<SeenByEntry> longNodes;  // 2D entries of five digits
  for (std::uint16_t i = 0; i < 40; ++i) {
    longNodes.push_back({2, 65535, static_cast<std::uint16_t>(60000 + i)});
  }
  const std::vector<Case> cases = {
      {"five-digit nets and nodes", fiveDigitNets},
      {"400 mixed entries", realMix},
      {"long 2D runs", longNodes},
  };
  for (const Case& c : cases) {
    ControlLineSettings settings;
    PackedMessage m;
    SetTable(m, c.table);
    MessageText text;
    WriteSeenBy(2, m, text, settings);
    // ClassifyLine adds the entries of each SEEN-BY line to this message, so after the loop it
    // holds the table of all lines together.
    PackedMessage back;
    back.lineCount = 5;
    for (const std::string& line : LinesOf(TextOf(m, text))) {
      if (line.empty()) continue;  // behind the last CR LF
      // The length is that of the line without its CR LF, which LinesOf has taken off.
      EXPECT_LT(line.size(), 80u) << c.name << ": " << line;
      EXPECT_EQ((LineClass{LineKind::kSeenByLine, false}), ClassifyLine(line, back))
          << c.name << ": " << line;
    }
    back.origZone = 2;
    EXPECT_EQ(c.table.size(), back.seenByCount) << c.name;
    std::vector<SeenByEntry> read = TableOf(back);
    // A SEEN-BY line carries no zone, so the zone is set by hand before the comparison; net, node
    // and order must come back by themselves.
    for (SeenByEntry& e : read) e.zone = 2;
    EXPECT_EQ(c.table, read) << c.name;
  }
}

TEST(WriteSeenByTest, LinesStopAtTheMessageSizeLimit) {
  const std::size_t first = std::string(kFirstLine).size();
  const std::size_t second = std::string(kSecondLine).size();
  struct Case {
    std::size_t maxSize;
    std::string lines;
  };
  // The two lines are 75 and 30 bytes long, behind 100 bytes of text. Both need 205 bytes, so a
  // limit of 206 takes them and 205 drops the second. At 175 the first is refused, and the second
  // is not tried although 130 bytes would fit.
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
    // The buffer and textLength are set together, since the size test goes by the length of the
    // message.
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
  // One character below the bound, so " 250/1" cannot fit. The path must then stay as it is and
  // not end in half an entry.
  const std::string nearlyFull(message_limits::kMaxPath - 1, '1');
  // Only the last entry is compared with our own: "250/1 5" gains a 1 although 250/1 is in it,
  // while for node 5 it stays, since the bare 5 means 250/5. An empty path is left to WritePath,
  // which then writes the address the message comes from. A point is entered as a node of the
  // point net, or not at all when none is set.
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
      {"no room for a whole entry", nearlyFull, {2, 250, 1, 0}, 0, nearlyFull},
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
  // The zone the message comes from. When it differs from zone below and zoneLimited is set, the
  // path is moved into a ZPTH line.
  std::uint16_t origZone;
  std::uint16_t origPoint;
  std::uint16_t zone;
  bool zoneLimited;
  // Chooses how a point is written where the path starts with the message's own address: 100/7.3
  // when set, 9999/3 by the point net when not.
  bool pointInZonePath;
  std::uint16_t pointNet;
  std::string lines;
};

TEST(WritePathTest, Lines) {
  // Across zones the old path goes into ZPTH with the origin zone in front, and PATH starts again
  // with the origin address, here 100/7. An empty path leaves nothing for ZPTH, so PATH stands
  // alone. These lines end with a bare CR, unlike those of SEEN-BY.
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
    // Every case comes from 100/7, so an entry 100/7 that is not in the path of the case was taken
    // from these fields.
    m.origNet = 100;
    m.origNode = 7;
    m.origPoint = c.origPoint;
    m.path = c.path;
    MessageText text;
    WritePath(c.zone, m, text, settings);
    EXPECT_EQ(c.lines, TextOf(m, text)) << c.name;
  }
}

TEST(WritePathTest, WrappedAsSeenByLinesAndReadBackWhole) {
  struct Case {
    const char* name;
    std::string path;
    std::uint16_t zone;  // 1: across zones, the path into ZPTH lines
  };
  std::string hops = "240/5";
  // Gives "240/5 1 2 3" and so on up to 60: a single net at the start on which all 61 entries
  // depend. Each line break has to name it again.
  for (int node = 1; node <= 60; ++node) hops += " " + std::to_string(node);
  std::string fiveDigits;
  for (int net = 10000; net < 10040; ++net) {
    fiveDigits += (fiveDigits.empty() ? "" : " ") + std::to_string(net) + "/65000";
  }
  const std::vector<Case> cases = {
      {"60 nodes of one net", hops, 2},
      {"five-digit nets", fiveDigits, 2},
      {"into another zone", hops, 1},
  };
  for (const Case& c : cases) {
    ControlLineSettings settings;
    PackedMessage m;
    m.origZone = 2;
    m.origNet = 240;
    m.origNode = 5;
    m.path = c.path;
    MessageText text;
    WritePath(c.zone, m, text, settings);
    const std::vector<std::string> lines = LinesOf(TextOf(m, text));
    // With a single line nothing would have been wrapped, and the checks below would prove
    // nothing.
    ASSERT_GT(lines.size(), 1u) << c.name;
    PackedMessage back;
    back.lineCount = 5;
    std::string zonePath;
    for (const std::string& line : lines) {
      EXPECT_LT(line.size(), 80u) << c.name << ": " << line;
      // Each line names its first entry in full, so that it stands alone.
      const std::size_t first = line.find(' ') + 1;
      const std::size_t blank = line.find(' ', first);
      EXPECT_NE(std::string::npos, line.substr(first, blank - first).find('/'))
          << c.name << ": " << line;
      // ZPTH lines are put together by hand. The first 9 characters are the control character,
      // "ZPTH: " and "2:"; taking 10 off the length also drops the blank at the end of the line.
      if (line.rfind("\x01ZPTH: 2:", 0) == 0) {
        zonePath += (zonePath.empty() ? "" : " ") + line.substr(9, line.size() - 10);
        continue;
      }
      EXPECT_EQ((LineClass{LineKind::kPathLine, false}), ClassifyLine(line, back)) << c.name;
    }
    // The entries read back are those written, each with its net.
    auto expand = [](const std::string& path) {
      // Writes each entry with its net, so "240/5 1" becomes "240/5" and "240/1". Wrapping repeats
      // the net at the start of a line, so the path read back differs from the one written as
      // text, and only this full form can be compared.
      std::vector<std::string> out;
      std::string net;
      std::size_t pos = 0;
      while ((pos = path.find_first_not_of(' ', pos)) != std::string::npos) {
        // find gives npos for the last word, which min turns into the end of the path.
        const std::size_t end = std::min(path.find(' ', pos), path.size());
        std::string word = path.substr(pos, end - pos);
        pos = end;
        const std::size_t slash = word.find('/');
        if (slash != std::string::npos) {
          net = word.substr(0, slash);
        } else {
          word = net + "/" + word;
        }
        out.push_back(word);
      }
      return out;
    };
    // Within the zone the whole path comes back from the PATH lines; across zones it is in the
    // ZPTH lines, and PATH holds just the new start, 240/5.
    EXPECT_EQ(expand(c.path), expand(c.zone == 2 ? back.path : zonePath)) << c.name;
    if (c.zone == 1) {
      EXPECT_EQ("240/5", back.path) << c.name;
    }
  }
}

TEST(WritePathTest, BothLinesOrNoneAtTheLimit) {
  const std::string both = "\x01ZPTH: 1:100/7 \r\x01PATH: 100/7 \r";
  // The two lines are 16 and 14 bytes long, behind 10 bytes of text, 40 in all. A limit of 41
  // takes both, and 40 takes neither, since reaching the limit is too much. The ZPTH line alone
  // would end at 26 and fit, but it is not written without its PATH.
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
