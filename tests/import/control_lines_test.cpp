// Reading control lines: ClassifyLine over the whole table of line kinds,
// the numbers and zones it reads, and ParseSeenBy.
#include "import/control_lines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vmr {
namespace {

using Field = std::string PackedMessage::*;

// One line with what ClassifyLine must make of it. A row with a `field` but an empty `value`
// checks that the line did not fill that field, as for an AREA line that is not the first.
struct ClassifyCase {
  const char* name;
  std::string line;
  std::uint16_t lineCount;  // 1 = the first line of the text
  LineKind kind;
  bool stays;
  Field field;  // the text field the line fills, nullptr when none
  std::string value;
};

TEST(ClassifyLineTest, EveryKindOfLine) {
  // The blank behind the keyword is dropped for PATH and MSGID but kept as part of the value for
  // EID, PID and AREA. A tear line is "---" alone or followed by a blank; "---x" and a longer row
  // of dashes are plain text. Keywords count only in upper case.
  const std::vector<ClassifyCase> cases = {
      {"path", "\x01PATH: 2/100 200", 2, LineKind::kPathLine, false, &PackedMessage::path,
       "2/100 200"},
      {"kludge area on line 1", "\x01" "AREA:FIDO.TEST", 1, LineKind::kAreaLine, false,
       &PackedMessage::areaTag, "FIDO.TEST"},
      {"kludge area on line 2", "\x01" "AREA:FIDO.TEST", 2, LineKind::kOrdinary, true,
       &PackedMessage::areaTag, ""},
      {"eid", "\x01" "EID: 1a2b 0000abcd", 3, LineKind::kEidLine, true, &PackedMessage::eid,
       " 1a2b 0000abcd"},
      {"pid", "\x01PID: Other 2.0", 3, LineKind::kPidLine, true, &PackedMessage::pid,
       " Other 2.0"},
      {"msgid", "\x01MSGID: 2:250/1 12345678", 1, LineKind::kMsgidLine, true,
       &PackedMessage::msgid, "2:250/1 12345678"},
      {"topt", "\x01TOPT 5", 2, LineKind::kToptLine, false, nullptr, ""},
      {"*2pt", "\x01*2PT 5", 2, LineKind::kToptLine, false, nullptr, ""},
      {"fmpt", "\x01" "FMPT 3", 2, LineKind::kFmptLine, false, nullptr, ""},
      {"intl", "\x01INTL 2:250/1 1:123/4", 1, LineKind::kIntlLine, false,
       &PackedMessage::intlText, "2:250/1 1:123/4"},
      {"flags", "\x01" "FLAGS DIR KFS", 2, LineKind::kOrdinary, true, nullptr, ""},
      {"other kludge", "\x01" "CHRS: IBMPC 2", 2, LineKind::kOrdinary, true, nullptr, ""},
      {"kludge that looks like a tear line", "\x01--- x", 2, LineKind::kOrdinary, true,
       &PackedMessage::tearLine, ""},
      {"kludge that looks like an origin", "\x01* Origin: x", 2, LineKind::kOrdinary, true,
       &PackedMessage::originLine, ""},
      {"area on line 1", "AREA:FIDO.TEST", 1, LineKind::kAreaLine, false,
       &PackedMessage::areaTag, "FIDO.TEST"},
      {"area on line 2", "AREA:FIDO.TEST", 2, LineKind::kOrdinary, true,
       &PackedMessage::areaTag, ""},
      {"area with blank", "AREA: FIDO.TEST", 1, LineKind::kAreaLine, false,
       &PackedMessage::areaTag, " FIDO.TEST"},
      {"tear line with product", "--- Editor 1.0", 5, LineKind::kTearLine, true,
       &PackedMessage::tearLine, "--- Editor 1.0"},
      {"bare tear line", "---", 5, LineKind::kTearLine, true, &PackedMessage::tearLine, "---"},
      {"dashes", "----------", 5, LineKind::kOrdinary, true, &PackedMessage::tearLine, ""},
      {"dashes and letter", "---x", 5, LineKind::kOrdinary, true, &PackedMessage::tearLine, ""},
      {"origin", "* Origin: Home (2:250/1)", 6, LineKind::kOriginLine, true,
       &PackedMessage::originLine, "* Origin: Home (2:250/1)"},
      {"seen-by", "SEEN-BY: 2/100", 7, LineKind::kSeenByLine, false, nullptr, ""},
      {"kludge seen-by", "\x01SEEN-BY: 2/100", 7, LineKind::kSeenByLine, false, nullptr, ""},
      {"lower case keyword", "seen-by: 2/100", 7, LineKind::kOrdinary, true, nullptr, ""},
      {"text", "Hello world", 1, LineKind::kOrdinary, true, nullptr, ""},
      {"two characters", "\x01P", 1, LineKind::kOrdinary, true, nullptr, ""},
  };
  for (const ClassifyCase& c : cases) {
    PackedMessage m;
    // Must be set before the call: an AREA line is accepted only when this is 1.
    m.lineCount = c.lineCount;
    const LineClass got = ClassifyLine(c.line, m);
    EXPECT_EQ(c.kind, got.kind) << c.name;
    EXPECT_EQ(c.stays, got.stays) << c.name;
    if (c.field != nullptr) {
      EXPECT_EQ(c.value, m.*c.field) << c.name;
    }
  }
}

// The lines name only net and node, so the zone comes from origZone, which has to be set before
// they are read. The second line, with ^A in front, adds to the same table: two entries and one
// make three.
TEST(ClassifyLineTest, SeenByEntriesTakeTheOriginZone) {
  PackedMessage m;
  m.origZone = 3;
  m.lineCount = 4;
  ClassifyLine("SEEN-BY: 2/100 200", m);
  ClassifyLine("\x01SEEN-BY: 5/6", m);
  ASSERT_EQ(3, m.seenByCount);
  EXPECT_EQ((SeenByEntry{3, 2, 100}), m.seenBy[0]);
  EXPECT_EQ((SeenByEntry{3, 2, 200}), m.seenBy[1]);
  EXPECT_EQ((SeenByEntry{3, 5, 6}), m.seenBy[2]);
}

// Builds "SEEN-BY: 2/<net digits>" followed by sixteen " 101" entries.
std::string SeenByLineOf(const std::string& firstNode) {
  // The start has 11 characters and the sixteen entries 64, so a node of four digits gives a line
  // of 79 and one of five digits a line of 80.
  std::string line = "SEEN-BY: 2/" + firstNode;
  for (int i = 0; i < 16; ++i) line += " 101";
  return line;
}

TEST(ClassifyLineTest, LaxPathAndSeenByLinesAreRead) {
  const std::string line79 = SeenByLineOf("1000");
  const std::string line80 = SeenByLineOf("10000");
  // These guard the test itself: the cases below are meant to stand on both sides of the step from
  // 79 to 80 characters.
  ASSERT_EQ(79u, line79.size());
  ASSERT_EQ(80u, line80.size());
  std::string path = "\x01PATH:";
  for (int net = 1000; net < 1030; ++net) path += " " + std::to_string(net) + "/1";
  std::string longSeenBy = "SEEN-BY:";
  // The net is repeated in front of each node, so the line runs to hundreds of characters and
  // still yields 80 different entries.
  for (int node = 1; node <= 80; ++node) longSeenBy += " 10000/" + std::to_string(node);

  struct Case {
    const char* name;
    std::string line;
    LineClass result;
    std::uint16_t entries;
    std::string path;
  };
  // SEEN-BY lines of addresses and PATH lines are taken at these lengths, while a MSGID of 88
  // characters or an origin of 90 stays in the text as an ordinary line and fills no field. The 79
  // and 80 character lines give two entries, 2/1000 or 2/10000 and then 2/101, because the other
  // fifteen 101s are repeats in a row. substr(7) drops ^A, "PATH:" and one blank.
  const std::vector<Case> cases = {
      {"79 characters", line79, {LineKind::kSeenByLine, false}, 2, ""},
      // A lax writer's SEEN-BY line of addresses only is still SEEN-BY.
      {"80 characters of addresses", line80, {LineKind::kSeenByLine, false}, 2, ""},
      {"hundreds of characters of addresses", longSeenBy, {LineKind::kSeenByLine, false}, 80,
       ""},
      {"^A SEEN-BY of addresses", "\x01" + longSeenBy, {LineKind::kSeenByLine, false}, 80, ""},
      // Prose that happens to begin with the word stays the writer's text.
      {"long prose", "SEEN-BY: " + std::string(40, 'x') + " shows who has seen 250/1 so far",
       {LineKind::kOrdinary, true}, 0, ""},
      {"long prose without colon", "SEEN-BY " + std::string(80, '1'),
       {LineKind::kOrdinary, true}, 0, ""},
      {"PATH of any length", path, {LineKind::kPathLine, false}, 0, path.substr(7)},
      {"no blank behind the colon", "SEEN-BY:1/100 101", {LineKind::kSeenByLine, false}, 2, ""},
      {"^A, no blank behind the colon", "\x01SEEN-BY:1/100 101",
       {LineKind::kSeenByLine, false}, 2, ""},
      {"long MSGID", "\x01MSGID: " + std::string(80, 'a'), {LineKind::kOrdinary, true}, 0, ""},
      {"long origin", "* Origin: " + std::string(80, 'o'), {LineKind::kOrdinary, true}, 0, ""},
  };
  for (const Case& c : cases) {
    PackedMessage m;
    m.origZone = 2;
    m.lineCount = 5;
    EXPECT_EQ(c.result, ClassifyLine(c.line, m)) << c.name;
    EXPECT_EQ(c.entries, m.seenByCount) << c.name;
    EXPECT_EQ(c.path, m.path) << c.name;
    // Checked for each row, so the two overlong lines are shown to leave their fields empty.
    EXPECT_EQ("", m.originLine) << c.name;
    EXPECT_EQ("", m.msgid) << c.name;
  }
}

// ClassifyCutLine is given no message, so it can fill no field: the last number of a cut line may
// be only half there. SEEN-BY and PATH are still recognised and do not stay, while a cut MSGID or
// AREA line counts as ordinary text and stays.
TEST(ClassifyLineTest, CutLinesAreNotRead) {
  struct Case {
    const char* name;
    std::string line;
    LineClass result;
  };
  const std::vector<Case> cases = {
      {"SEEN-BY", "SEEN-BY: 250/1 2", {LineKind::kSeenByLine, false}},
      {"^A SEEN-BY", "\x01SEEN-BY: 250/1 2", {LineKind::kSeenByLine, false}},
      {"PATH", "\x01PATH: 250/1 2", {LineKind::kPathLine, false}},
      {"MSGID", "\x01MSGID: 2:250/1 1234", {LineKind::kOrdinary, true}},
      {"AREA", "AREA:FOO", {LineKind::kOrdinary, true}},
      {"text", "Hello wor", {LineKind::kOrdinary, true}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.result, ClassifyCutLine(c.line)) << c.name;
}

TEST(ClassifyLineTest, PointNumbers) {
  struct Case {
    std::string rest;
    std::uint16_t point;
  };
  // Leading blanks are skipped, but anything behind the digits, even one blank, makes the number
  // 0. 65535 is the largest value the field holds.
  const std::vector<Case> cases = {
      {"3", 3}, {"   12", 12}, {"3x", 0}, {"x", 0}, {"3 ", 0}, {"", 0}, {"65535", 65535},
  };
  for (const Case& c : cases) {
    PackedMessage m;
    m.lineCount = 2;
    // Neither 99 is an expected result, so a 0 below proves that an unreadable number was written
    // as 0 and did not leave the old point in place.
    m.origPoint = 99;
    m.destPoint = 99;
    EXPECT_EQ(LineKind::kFmptLine, ClassifyLine("\x01" "FMPT " + c.rest, m).kind) << c.rest;
    EXPECT_EQ(c.point, m.origPoint) << "FMPT " << c.rest;
    // FMPT sets only the origin's point; the TOPT line that follows sets the other one.
    EXPECT_EQ(99, m.destPoint);
    EXPECT_EQ(LineKind::kToptLine, ClassifyLine("\x01TOPT " + c.rest, m).kind) << c.rest;
    EXPECT_EQ(c.point, m.destPoint) << "TOPT " << c.rest;
  }
}

TEST(ClassifyLineTest, IntlGivesBothZones) {
  struct Case {
    std::string line;
    std::string intl;
    std::uint16_t destZone;
    std::uint16_t origZone;
  };
  // The first address is the destination's, the second the origin's. One blank behind INTL is
  // dropped and further ones stay in the text. A zone that is missing or not a number becomes 0.
  // In the last row the cut takes only the second node number, so both zones are still read whole.
  const std::vector<Case> cases = {
      {"\x01INTL 2:250/1 1:123/4", "2:250/1 1:123/4", 2, 1},
      {"\x01INTL   3:1/1    21:4/5", "  3:1/1    21:4/5", 3, 21},
      {"\x01INTL :1/1 x:2/2", ":1/1 x:2/2", 0, 0},
      {"\x01INTL 4:1/1", "4:1/1", 4, 0},
      // The text is cut to 30 characters before the zones are read.
      {"\x01INTL 32767:32767/32767 32766:32767/32767", "32767:32767/32767 32766:32767/",
       32767, 32766},
  };
  for (const Case& c : cases) {
    PackedMessage m;
    m.lineCount = 1;
    // Set to 77 so that the zeros expected below must come from the line and not from a fresh
    // message.
    m.origZone = 77;
    m.destZone = 77;
    ClassifyLine(c.line, m);
    EXPECT_EQ(c.intl, m.intlText) << c.line;
    EXPECT_EQ(c.destZone, m.destZone) << c.line;
    EXPECT_EQ(c.origZone, m.origZone) << c.line;
  }
}

TEST(ClassifyLineTest, FlagsLine) {
  struct Case {
    std::string line;
    bool dir;
    bool kfs;
    bool tfs;
  };
  // FLAGS words count only in upper case, and unknown ones such as IMM set nothing. In "FLAGSDIR"
  // the seven characters are ^A, FLAGS and the D, so "IR" is left and no flag is found.
  const std::vector<Case> cases = {
      {"\x01" "FLAGS DIR", true, false, false},
      {"\x01" "FLAGS KFS TFS", false, true, true},
      {"\x01" "FLAGS IMM", false, false, false},
      {"\x01" "FLAGS dir", false, false, false},
      // The first seven characters go, whatever they are.
      {"\x01" "FLAGSDIR", false, false, false},
  };
  for (const Case& c : cases) {
    PackedMessage m;
    m.lineCount = 2;
    // All three start as true, so a row that expects false shows that a FLAGS line clears the
    // flags it does not name.
    m.flagDIR = m.flagKFS = m.flagTFS = true;
    EXPECT_EQ((LineClass{LineKind::kOrdinary, true}), ClassifyLine(c.line, m)) << c.line;
    EXPECT_EQ(c.dir, m.flagDIR) << c.line;
    EXPECT_EQ(c.kfs, m.flagKFS) << c.line;
    EXPECT_EQ(c.tfs, m.flagTFS) << c.line;
  }
}

TEST(ClassifyLineTest, PathLinesAddUp) {
  PackedMessage m;
  m.lineCount = 9;
  // This line ends with a blank and the next has doubled ones, so joining the two texts as they
  // stand would leave gaps in the path.
  ClassifyLine("\x01PATH: 2/100 200 ", m);
  ClassifyLine("\x01PATH:  250/1  7 ", m);
  // One blank between any two entries, whatever the lines carried.
  EXPECT_EQ("2/100 200 250/1 7", m.path);

  // At the maximum an entry is left out whole, never cut.
  PackedMessage full;
  full.lineCount = 9;
  // Leaves room for exactly six characters, the length of " 250/1". That entry fills the path to
  // its maximum, and " 7" no longer fits.
  const std::string base(message_limits::kMaxPath - 6, '1');
  full.path = base;
  ClassifyLine("\x01PATH: 250/1 7", full);
  EXPECT_EQ(base + " 250/1", full.path);
}

// A tag of 40 characters is shortened to 36; the line is still taken as the AREA line.
TEST(ClassifyLineTest, TextFieldsAreCut) {
  PackedMessage m;
  m.lineCount = 1;
  const std::string tag(40, 'T');
  ClassifyLine("AREA:" + tag, m);
  EXPECT_EQ(std::string(36, 'T'), m.areaTag);
}

struct ParseCase {
  const char* name;
  std::string text;
  std::vector<SeenByEntry> entries;
};

// A node without a net takes the last net given; before any net it is skipped. Node 0 makes no
// entry but still sets the net, so "2/0 5" gives 2/5. A repeat is dropped only directly behind its
// equal. Zones and points in the text are ignored, and the first character that fits none of this
// ends the reading, so 3/4 behind the x is lost.
TEST(ParseSeenByTest, Forms) {
  const std::vector<ParseCase> cases = {
      {"net carried over", "2/100 200 300/5", {{1, 2, 100}, {1, 2, 200}, {1, 300, 5}}},
      {"node 0", "2/0", {}},
      {"net given before node 0", "2/0 5", {{1, 2, 5}}},
      {"repeat in a row", "2/100 2/100", {{1, 2, 100}}},
      {"repeat as node alone", "2/100 100", {{1, 2, 100}}},
      {"repeat not in a row", "2/100 3/100 2/100", {{1, 2, 100}, {1, 3, 100}, {1, 2, 100}}},
      {"node without any net", "200 2/5", {{1, 2, 5}}},
      {"zone and point ignored", "3:2/100.7 4:5/6", {{1, 2, 100}, {1, 5, 6}}},
      {"leading blanks", "   2/100", {{1, 2, 100}}},
      {"stops at other character", "2/100 x 3/4", {{1, 2, 100}}},
      {"stops at comma", "2/100,3/4", {{1, 2, 100}}},
      {"empty", "", {}},
      {"unsigned numbers", "65535/65535", {{1, 65535, 65535}}},
  };
  for (const ParseCase& c : cases) {
    PackedMessage m;
    // The 1 is the zone given to the entries, also where the text names another zone, as in
    // "3:2/100.7".
    ParseSeenBy(c.text, 1, m);
    // Must stop the test on a mismatch, because the loop below reads as many entries as are
    // expected.
    ASSERT_EQ(c.entries.size(), m.seenByCount) << c.name;
    for (std::size_t i = 0; i < c.entries.size(); ++i) {
      EXPECT_EQ(c.entries[i], m.seenBy[i]) << c.name << " entry " << i;
    }
  }
}

TEST(ParseSeenByTest, AppendsWithoutSortingAndStopsWhenFull) {
  PackedMessage m;
  // The nets come in falling order on purpose: 300 stays in front of 100, and the second call adds
  // 200 behind both.
  ParseSeenBy("300/1 100/1", 2, m);
  ParseSeenBy("200/1", 2, m);
  ASSERT_EQ(3, m.seenByCount);
  EXPECT_EQ((SeenByEntry{2, 300, 1}), m.seenBy[0]);
  EXPECT_EQ((SeenByEntry{2, 100, 1}), m.seenBy[1]);
  EXPECT_EQ((SeenByEntry{2, 200, 1}), m.seenBy[2]);

  // Real echomail names hundreds of systems: every one is kept.
  std::string many = "5/1";
  // Only the first entry names net 5; the other 449 rely on it being carried along.
  for (int node = 2; node <= 450; ++node) many += " " + std::to_string(node);
  PackedMessage real;
  ParseSeenBy(many, 2, real);
  ASSERT_EQ(450, real.seenByCount);
  EXPECT_EQ((SeenByEntry{2, 5, 450}), real.seenBy[449]);

  // The table's bound is more than a text can name; past it nothing goes.
  const std::size_t max = message_limits::kMaxSeenBy;
  std::string most = "5/1";
  // Makes five entries more than the table holds. The nodes count up from 1, so the last one kept,
  // at index max - 1, must be node max. This needs a maximum that fits in 16 bits, as the cast
  // below would otherwise change the number.
  for (std::size_t node = 2; node <= max + 5; ++node) most += " " + std::to_string(node);
  PackedMessage full;
  ParseSeenBy(most, 2, full);
  ASSERT_EQ(max, full.seenByCount);
  EXPECT_EQ((SeenByEntry{2, 5, static_cast<std::uint16_t>(max)}), full.seenBy[max - 1]);
  // The net is a new one, so this entry is no repeat: only the full table can keep it out.
  ParseSeenBy("6/1", 2, full);
  EXPECT_EQ(max, full.seenByCount);
}

}  // namespace
}  // namespace vmr
