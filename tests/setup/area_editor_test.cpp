// The area editor without a terminal: the entry form over the record's
// bytes, the answers to Done, Quit, PgDn and PgUp, and the operations of
// the Echos and Global menus, checked against files laid down byte by
// byte at the offsets of the area and node layouts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "datafiles/record_bytes.h"
#include "host/fake_host.h"
#include "setup/area_editor.h"
#include "support/scratch_dir.h"

namespace vmr::setup {
namespace {

using testing::SetText;
using testing::SetWord;
namespace al = area_layout;

constexpr std::size_t kAreaSize = 400;
constexpr std::size_t kNodeSize = 794;
// Area numbers start at 1, so the flags run from byte 294 for area 1 to byte 793 for area 500, the
// last byte of the 794.
constexpr std::size_t kLinks = 293;  // + area number

// Joins two bytes, low byte first: FF FF at 165 and 166 gives 65535.
unsigned Word(const AreaRecordBytes& r, std::size_t off) { return r[off] | (r[off + 1] << 8); }

// Builds the expected bytes of an area without the code under test. The name is at 0 and the
// description at 41, each led by its length byte, and what isn't set is zero.
std::vector<std::uint8_t> Area(const std::string& name) {
  std::vector<std::uint8_t> r(kAreaSize, 0);
  SetText(r, 0, name);
  SetText(r, 41, "about " + name);
  r[399] = 0x5A;  // a reserved byte another program wrote
  return r;
}

// Builds a node 2:240/node with the given areas linked: the words at 6, 4 and 2 hold zone, net and
// node.
std::vector<std::uint8_t> Node(unsigned node, const std::vector<int>& links) {
  std::vector<std::uint8_t> r(kNodeSize, 0);
  SetWord(r, 2, node);
  SetWord(r, 4, 240);
  SetWord(r, 6, 2);
  SetText(r, 38, "Sysop " + std::to_string(node));
  for (int a : links) r[kLinks + static_cast<std::size_t>(a)] = 1;
  return r;
}

// Stands in for the screen: it answers from a script and notes every question and message in seen,
// so a test can check both what was asked and in what order.
class ScriptedDialogs : public AreaDialogs {
 public:
  std::vector<SaveAnswer> saves;
  bool abortAnswer = true;
  std::vector<std::string> seen;
  SaveAnswer askSave() override {
    seen.push_back("save?");
    // Answers are used up from the front. With none left the answer is kGoOn, so a question the
    // test didn't plan for doesn't save anything.
    SaveAnswer a = saves.empty() ? SaveAnswer::kGoOn : saves.front();
    if (!saves.empty()) saves.erase(saves.begin());
    return a;
  }
  bool askAbort() override {
    seen.push_back("abort?");
    return abortAnswer;
  }
  void notice(const std::string& text) override { seen.push_back(text); }
  void duplicate(const std::string& name, int area) override {
    seen.push_back("Echo " + name + " already exists (#" + std::to_string(area) + ").");
  }
};

// areaFile and nodeFile hold what the test expects to be on disk. Put changes them and the name
// table in memory, and nothing reaches the stores until Write is called.
class AreaEditorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    areaFile.assign(500 * kAreaSize, 0);
    Put(5, Area("FIVE"));
    Put(7, Area("SEVEN"));
    Put(500, Area("LAST"));
    // Node 1 links areas 5 and 7, node 2 links 7 and 9. Area 9 is an empty slot, so links to areas
    // with and without a record are both present.
    nodeFile = Node(1, {5, 7});
    const auto second = Node(2, {7, 9});
    nodeFile.insert(nodeFile.end(), second.begin(), second.end());
    Write();
  }
  void Put(int area, const std::vector<std::uint8_t>& r) {
    // Area numbers start at 1 and offsets at 0: area 7 begins at 6 * 400 = 2400. The name table is
    // shifted the same way, so its name is names[6].
    std::copy(r.begin(), r.end(), areaFile.begin() + static_cast<std::ptrdiff_t>((area - 1) * kAreaSize));
    names[static_cast<std::size_t>(area - 1)] = GetPascalName(r);
  }
  static std::string GetPascalName(const std::vector<std::uint8_t>& r) {
    return std::string(r.begin() + 1, r.begin() + 1 + r[0]);
  }
  void Write() {
    dir.writeFile("AREAS.VMR", testing::AsString(areaFile));
    dir.writeFile("NODE.VMR", testing::AsString(nodeFile));
  }
  std::string AreaOnDisk(int area) const {
    return dir.readFile("AREAS.VMR").substr(static_cast<std::size_t>(area - 1) * kAreaSize, kAreaSize);
  }
  // Counts records from 0, unlike AreaOnDisk, which takes an area number from 1.
  std::string NodeOnDisk(int k) const {
    return dir.readFile("NODE.VMR").substr(static_cast<std::size_t>(k) * kNodeSize, kNodeSize);
  }
  AreaRecordBytes Record(int area) {
    AreaRecordBytes r{};
    EXPECT_EQ(areas.read(area, r), status::kOk);
    return r;
  }

  testing::ScratchDir dir;
  FakeHost host;
  // The stores are built from host and dir, so those two must be declared before them.
  AreaStore areas{host, dir.root() + "/"};
  NodeStore nodes{host, dir.root() + "/"};
  AreaNames names;
  std::vector<std::uint8_t> areaFile;
  std::vector<std::uint8_t> nodeFile;
  ScriptedDialogs dialogs;
};

TEST_F(AreaEditorTest, FormShowsAndEditsTheRecordBytes) {
  AreaForm form(Record(7));
  EXPECT_EQ(form.text(area_field::kEchoName), "SEVEN");
  EXPECT_EQ(form.text(area_field::kMailType), "Echomail");
  EXPECT_FALSE(form.changed());
  // Mailtype steps 0, 1, 2, 3, 0 with its texts.
  const char* const types[] = {"Netmail ", "Local", "Newmail", "Echomail"};
  for (const char* t : types) {
    form.step(area_field::kMailType);
    EXPECT_EQ(form.text(area_field::kMailType), t);
  }
  EXPECT_TRUE(form.changed());
  EXPECT_EQ(form.text(area_field::kExport), "No ");
  form.step(area_field::kExport);
  EXPECT_EQ(form.text(area_field::kExport), "Yes");
  // The conference is 0..20; a word field 0..65535.
  EXPECT_FALSE(form.setText(area_field::kConference, "21"));
  EXPECT_TRUE(form.setText(area_field::kConference, "20"));
  EXPECT_EQ(form.record()[259], 20);
  EXPECT_FALSE(form.setText(5, "65536"));
  EXPECT_TRUE(form.setText(5, "65535"));
  EXPECT_EQ(Word(form.record(), 165), 65535);
  // Names are upper case; the reserved bytes stay.
  EXPECT_TRUE(form.setText(area_field::kEchoName, "sevens"));
  EXPECT_EQ(form.echoName(), "SEVENS");
  EXPECT_EQ(form.record()[399], 0x5A);
  // The help line's hints.
  EXPECT_EQ(form.hint(area_field::kMailType).key, "SPACE");
  EXPECT_EQ(form.hint(area_field::kConference).key, "^F");
  EXPECT_TRUE(form.escapePrefix(area_field::kConference));
  EXPECT_FALSE(form.escapePrefix(area_field::kEchoName));
  EXPECT_EQ(form.hint(area_field::kEchoName).key, "");
}

TEST_F(AreaEditorTest, OpeningALowerCaseNameIsNoChangeAndPathsKeepTheirCase) {
  // What the FrontDoor import writes: a lower-case name and a Linux path.
  std::vector<std::uint8_t> bytes = Area("fsx_gen");
  SetText(bytes, al::kDirectoryPath, "/srv/fido/msg/fsx_gen");
  Put(9, bytes);
  Write();
  AreaForm form(Record(9));
  // The cursor passes every text field: each hands its text back as shown.
  for (int i = 0; i < form.fieldCount(); ++i) {
    if (form.field(i).kind == FieldKind::kText) {
      EXPECT_TRUE(form.setText(i, form.text(i)));
    }
  }
  EXPECT_FALSE(form.changed());
  EXPECT_EQ(std::string(form.record().begin(), form.record().end()), AreaOnDisk(9));
  // Edited, the name becomes upper case; a path keeps the case typed.
  EXPECT_TRUE(form.setText(area_field::kEchoName, "fsx_gen2"));
  EXPECT_EQ(form.echoName(), "FSX_GEN2");
  EXPECT_TRUE(form.setText(4, "/srv/fido/msg/Fsx"));
  EXPECT_EQ(form.text(4), "/srv/fido/msg/Fsx");
  EXPECT_FALSE(form.field(4).upper);
  // The shortened path leaves no bytes of the longer one behind.
  for (std::size_t i = al::kDirectoryPath + 1 + 17; i <= al::kDirectoryPath + al::kDirectoryPathMax; ++i) {
    EXPECT_EQ(form.record()[i], 0) << "byte " << i;
  }
  EXPECT_TRUE(form.changed());
}

TEST(AreaNodesRow, SaysHowManySystemsAndTheFirstAddressesThatFit) {
  std::vector<NodeRecordBytes> nodes;
  for (unsigned n = 1; n <= 9; ++n) {
    NodeRecordBytes r{};
    r[2] = static_cast<std::uint8_t>(n);
    r[4] = 240;
    r[6] = 2;
    if (n != 2) r[293 + 7] = 1;
    nodes.push_back(r);
  }
  EXPECT_EQ(LinkedNodesText(nodes, 5, 48), "none");
  EXPECT_EQ(LinkedNodesText(nodes, 7, 48), "8 systems: 2:240/1, 2:240/3, 2:240/4, ...");
  EXPECT_EQ(LinkedNodesText(nodes, 7, 50), "8 systems: 2:240/1, 2:240/3, 2:240/4, 2:240/5, ...");
  nodes.resize(1);
  EXPECT_EQ(LinkedNodesText(nodes, 7, 48), "1 system: 2:240/1");
}

TEST_F(AreaEditorTest, AFreeSlotOffersTheMainAddressAndDefaultOrigin) {
  SetupSettings settings;
  settings.mainAddress = {2, 240, 5, 1};
  settings.defaultOrigin = std::string(67, 'o');  // cut to the field's 60
  AreaForm free(Record(1));
  free.presetFreeSlot(settings);
  // The address fills four words from 230: zone, net, node and point.
  EXPECT_EQ(Word(free.record(), 230), 2);
  EXPECT_EQ(Word(free.record(), 232), 240);
  EXPECT_EQ(Word(free.record(), 234), 5);
  EXPECT_EQ(Word(free.record(), 236), 1);
  EXPECT_EQ(free.text(area_field::kOrigin), std::string(60, 'o'));
  // Filling in the preset isn't a change, so leaving a free slot nobody has typed in raises no
  // question about saving.
  EXPECT_FALSE(free.changed());
  AreaForm named(Record(5));
  named.presetFreeSlot(settings);
  // An area that has a name keeps all its bytes, including an address of zeros.
  EXPECT_EQ(std::string(named.record().begin(), named.record().end()), AreaOnDisk(5));
}

TEST(AreaDuplicates, ComparesExactNamesOfOtherAreas) {
  AreaNames names;
  // Index 4 is area 5. DuplicateArea returns area numbers, with 0 for no duplicate.
  names[4] = "FIVE";
  names[6] = "SEVEN";
  struct Case {
    std::string name;
    int area;
    int expected;
  } cases[] = {
      {"FIVE", 7, 5},   // another area has it
      {"FIVE", 5, 0},   // its own saved name
      {"FIVE ", 7, 0},  // exact comparison
      {"five", 7, 0},
      {"", 1, 0},       // an empty name never counts
  };
  for (const Case& c : cases) EXPECT_EQ(DuplicateArea(names, c.name, c.area), c.expected) << c.name;
}

TEST_F(AreaEditorTest, SwappingTwoNamesNeedsAnIntermediateName) {
  AreaEditSession a(areas, nodes, names, 5, Record(5));
  a.form().setText(area_field::kEchoName, "SEVEN");
  dialogs.saves = {SaveAnswer::kYes};
  EXPECT_EQ(a.handle(EditorCommand::kDone, dialogs), EditorOutcome::kGoOn);
  // The duplicate is the sole thing seen: the name is checked before the save question, so the
  // kYes in the script is still unused and answers the next Done.
  EXPECT_EQ(dialogs.seen, std::vector<std::string>{"Echo SEVEN already exists (#7)."});
  EXPECT_EQ(AreaOnDisk(5), testing::AsString(Area("FIVE")));
  a.form().setText(area_field::kEchoName, "TEMP");
  // A refused Done and a saved one both return kGoOn. The name table and the file tell them apart.
  EXPECT_EQ(a.handle(EditorCommand::kDone, dialogs), EditorOutcome::kGoOn);
  EXPECT_EQ(names[4], "TEMP");
  // FIVE is free now that area 5 is saved as TEMP, so area 7 can take it without a duplicate.
  AreaEditSession b(areas, nodes, names, 7, Record(7));
  b.form().setText(area_field::kEchoName, "FIVE");
  dialogs.saves = {SaveAnswer::kYes};
  b.handle(EditorCommand::kDone, dialogs);
  EXPECT_EQ(names[6], "FIVE");
  // The literal is split because F is a hex digit: written in one piece, the escape would read
  // \x04F.
  EXPECT_EQ(AreaOnDisk(7).substr(0, 5), std::string("\x04" "FIVE"));
}

TEST_F(AreaEditorTest, ABlankNameDeletesTheAreaAndEveryLinkToIt) {
  AreaEditSession s(areas, nodes, names, 7, Record(7));
  s.form().setText(area_field::kEchoName, "   ");
  dialogs.saves = {SaveAnswer::kYes};
  EXPECT_EQ(s.handle(EditorCommand::kDone, dialogs), EditorOutcome::kGoOn);
  // Deleting clears the whole record, with description and reserved byte. MoveArea below clears
  // just the name of the area it leaves.
  EXPECT_EQ(AreaOnDisk(7), std::string(400, '\0'));
  EXPECT_EQ(names[6], "");
  // Both nodes lose area 7 and keep their other links, byte for byte.
  const auto n1 = Node(1, {5});
  const auto n2 = Node(2, {9});
  EXPECT_EQ(dir.readFile("NODE.VMR"), testing::AsString(n1) + testing::AsString(n2));
  EXPECT_FALSE(s.form().changed());
  // Everything else in the area file is as it was.
  EXPECT_EQ(AreaOnDisk(5), testing::AsString(Area("FIVE")));
}

TEST_F(AreaEditorTest, DoneQuitAndTheirAnswers) {
  AreaEditSession s(areas, nodes, names, 5, Record(5));
  EXPECT_EQ(s.handle(EditorCommand::kQuit, dialogs), EditorOutcome::kLeaveNoSave);  // unchanged: no question
  EXPECT_TRUE(dialogs.seen.empty());
  s.form().setText(1, "new words");
  dialogs.abortAnswer = false;
  EXPECT_EQ(s.handle(EditorCommand::kQuit, dialogs), EditorOutcome::kGoOn);
  dialogs.saves = {SaveAnswer::kNo};
  EXPECT_EQ(s.handle(EditorCommand::kDone, dialogs), EditorOutcome::kLeaveNoSave);
  EXPECT_EQ(AreaOnDisk(5), testing::AsString(Area("FIVE")));
  dialogs.saves = {SaveAnswer::kYes};
  EXPECT_EQ(s.handle(EditorCommand::kDone, dialogs), EditorOutcome::kGoOn);
  EXPECT_FALSE(s.form().changed());
  auto expected = Area("FIVE");
  // The shorter text leaves none of the longer old one behind.
  std::fill_n(expected.begin() + 42, al::kDescriptionMax, std::uint8_t{0});
  SetText(expected, 41, "new words");
  EXPECT_EQ(AreaOnDisk(5).substr(0, 102), testing::AsString(expected).substr(0, 102));
  EXPECT_EQ(AreaOnDisk(5)[399], 0x5A);
}

TEST_F(AreaEditorTest, PageDownAndUpWalkTheNumbers) {
  AreaEditSession s(areas, nodes, names, 499, Record(499));
  s.handle(EditorCommand::kPageDown, dialogs);
  EXPECT_EQ(s.area(), 500);
  EXPECT_EQ(s.form().echoName(), "LAST");
  s.handle(EditorCommand::kPageDown, dialogs);
  EXPECT_EQ(s.area(), 500);
  // A single entry shows that the step from 499 to 500 asked nothing, as the form was unchanged,
  // and that the second PgDn gave this notice instead of moving.
  EXPECT_EQ(dialogs.seen, std::vector<std::string>{"End of File"});

  AreaEditSession top(areas, nodes, names, 1, Record(1));
  top.handle(EditorCommand::kPageUp, dialogs);
  EXPECT_EQ(top.area(), 1);
  EXPECT_EQ(dialogs.seen.back(), "Top of File");

  // A change: Esc in "Save changes ?" still moves on, without saving.
  AreaEditSession m(areas, nodes, names, 5, Record(5));
  m.form().setText(1, "changed");
  dialogs.saves = {SaveAnswer::kGoOn};
  m.handle(EditorCommand::kPageDown, dialogs);
  EXPECT_EQ(m.area(), 6);
  // form() now belongs to area 6, read fresh after the move. The dropped change to area 5 isn't
  // carried over.
  EXPECT_FALSE(m.form().changed());
  EXPECT_EQ(AreaOnDisk(5), testing::AsString(Area("FIVE")));
  // Yes saves before moving.
  m.form().setText(area_field::kEchoName, "SIX");
  dialogs.saves = {SaveAnswer::kYes};
  m.handle(EditorCommand::kPageDown, dialogs);
  EXPECT_EQ(m.area(), 7);
  // Slot 6 was empty, and saving it also updates the name table that the duplicate check below
  // relies on.
  EXPECT_EQ(names[5], "SIX");
  // A duplicate name stops PgUp where it is.
  m.form().setText(area_field::kEchoName, "SIX");
  m.handle(EditorCommand::kPageUp, dialogs);
  EXPECT_EQ(m.area(), 7);
  EXPECT_EQ(dialogs.seen.back(), "Echo SIX already exists (#6).");
}

TEST_F(AreaEditorTest, ASaveThatCannotBeWrittenLeavesTheFilesAndTheChange) {
  AreaEditSession s(areas, nodes, names, 5, Record(5));
  // A blank name means deleting area 5, which touches the area file and also node 1, linked to it.
  // So both files are at stake when the write fails.
  s.form().setText(area_field::kEchoName, "");
  host.failWriteNumber(1, true);
  dialogs.saves = {SaveAnswer::kYes};
  s.handle(EditorCommand::kPageDown, dialogs);
  EXPECT_NE(s.writeError(), status::kOk);
  // A failed save also cancels the move. Area and change stay as they were, so the user can try
  // again without typing anew.
  EXPECT_EQ(s.area(), 5);
  EXPECT_TRUE(s.form().changed());
  EXPECT_EQ(dir.readFile("AREAS.VMR"), testing::AsString(areaFile));
  EXPECT_EQ(dir.readFile("NODE.VMR"), testing::AsString(nodeFile));
  // The name table follows a successful write, so it must still agree with the file here.
  EXPECT_EQ(names[4], "FIVE");
}

TEST_F(AreaEditorTest, ToggleLinkWritesTheNodeAtOnce) {
  AreaEditSession s(areas, nodes, names, 9, Record(9));
  std::vector<NodeRecordBytes> all;
  ASSERT_EQ(nodes.load(all), status::kOk);
  // Builds the list as seen from area 9: node 2 has that link and node 1 doesn't.
  std::vector<NodeEntry> list = BuildNodeList(all, 9);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_FALSE(list[0].linked);
  EXPECT_TRUE(list[1].linked);
  ASSERT_EQ(s.toggleLink(list[0]), status::kOk);
  ASSERT_EQ(s.toggleLink(list[1]), status::kOk);
  // No Done came in between, so the toggles themselves wrote the file. Links to other areas stay.
  EXPECT_EQ(NodeOnDisk(0), testing::AsString(Node(1, {5, 7, 9})));
  EXPECT_EQ(NodeOnDisk(1), testing::AsString(Node(2, {7})));
  // toggleLink updates the entry as well as the file, so the lines show the new state: \x10 marks
  // a linked node, a blank one without the link. The seven characters of the name and 25 blanks
  // put the address at column 35, counted from 0.
  EXPECT_EQ(AreaNodeLine(list[0]), " \x10 Sysop 1" + std::string(25, ' ') + "2:240/1");
  EXPECT_EQ(AreaNodeLine(list[1]), "   Sysop 2" + std::string(25, ' ') + "2:240/2");
}

TEST_F(AreaEditorTest, MoveOverwritesTheTargetAndTakesTheLinksAlong) {
  ASSERT_EQ(MoveArea(areas, nodes, names, 5, 7), status::kOk);
  EXPECT_EQ(AreaOnDisk(7), testing::AsString(Area("FIVE")));
  auto emptied = Area("FIVE");
  std::fill_n(emptied.begin(), 41, 0);
  EXPECT_EQ(AreaOnDisk(5), testing::AsString(emptied));
  EXPECT_EQ(names[6], "FIVE");
  EXPECT_EQ(names[4], "");
  // Node 1 had 5 and 7: now only 7. Node 2 had 7, the echo SEVEN that is
  // gone: it loses that link and keeps 9.
  EXPECT_EQ(NodeOnDisk(0), testing::AsString(Node(1, {7})));
  EXPECT_EQ(NodeOnDisk(1), testing::AsString(Node(2, {9})));
  // Onto a free slot: the links there (none should be) are not touched.
  ASSERT_EQ(MoveArea(areas, nodes, names, 7, 8), status::kOk);
  EXPECT_EQ(NodeOnDisk(1), testing::AsString(Node(2, {9})));
  EXPECT_EQ(NodeOnDisk(0), testing::AsString(Node(1, {8})));
  // Onto itself: nothing.
  const std::string before = dir.readFile("AREAS.VMR");
  ASSERT_EQ(MoveArea(areas, nodes, names, 8, 8), status::kOk);
  EXPECT_EQ(dir.readFile("AREAS.VMR"), before);
}

TEST(EchosList, ColumnsOfNumberNameAndDescription) {
  std::vector<AreaRecordBytes> records(500);
  auto put = [&](int area, const std::string& name, const std::string& description) {
    std::vector<std::uint8_t> r(400, 0);
    SetText(r, 0, name);
    SetText(r, 41, description);
    std::copy(r.begin(), r.end(), records[static_cast<std::size_t>(area - 1)].begin());
  };
  put(7, "NEWSECHO", "The news");
  put(12, std::string(25, 'L'), "Long one");
  put(13, "   ", "blanks only: not listed");
  put(500, "LAST", "");
  // The number takes 4 columns and the name at least 21: NEWSECHO is 8 plus 13 blanks, LAST 4 plus
  // 17. A name of 25 isn't cut but pushes the description along, with no blank between them.
  EXPECT_EQ(EchosListText(records), "7   NEWSECHO" + std::string(13, ' ') + "The news\n" + "12  " +
                                        std::string(25, 'L') + "Long one\n" + "500 LAST" +
                                        std::string(17, ' ') + "\n");
}

TEST(PickLines, AreaAndConferenceLines) {
  // In both lines the mark follows 48 columns, whether the name is filled or empty.
  EXPECT_EQ(AreaListLine(200, "NET"), " NET" + std::string(44, ' ') + " .. 200");
  EXPECT_EQ(AreaListLine(201, ""), std::string(48, ' ') + " PT 201");
  // The text starts at column 4 for one-digit and two-digit numbers alike, and 60 characters are
  // cut to 55.
  EXPECT_EQ(ConferenceLine(7, std::string(60, 'd')), " 7  " + std::string(55, 'd'));
  EXPECT_EQ(ConferenceLine(20, "Twenty"), " 20 Twenty");
}

TEST_F(AreaEditorTest, GlobalChangesTouchTheirFieldsInTheRange) {
  SetupSettings settings;
  settings.mainAddress = {2, 240, 5, 0};
  settings.defaultOrigin = "Home";
  struct Case {
    GlobalChange kind;
    std::size_t offset;
    std::size_t size;
  } cases[] = {
      {GlobalChange::kSecurity, 165, 4},
      {GlobalChange::kOrigin, 169, 61},
      {GlobalChange::kAddress, 230, 29},
      {GlobalChange::kPurge, 260, 6},
  };
  for (const Case& c : cases) {
    std::vector<AreaRecordBytes> records(500);
    for (std::size_t k = 0; k < 500; ++k) {
      // Random bytes, with another seed for each record, make a write to a wrong place show up. In
      // zeroed records a stray zero would go unnoticed.
      const auto b = testing::RandomBytes(400, static_cast<std::uint32_t>(k));
      std::copy(b.begin(), b.end(), records[k].begin());
    }
    const auto before = records;
    GlobalChangeForm form(c.kind, settings);
    // The last two fields of each form are From and To. Areas 5 to 7 are records 4 to 6, the range
    // checked below.
    ASSERT_TRUE(form.setText(form.fieldCount() - 2, "5"));
    ASSERT_TRUE(form.setText(form.fieldCount() - 1, "7"));
    if (c.kind == GlobalChange::kSecurity) {
      ASSERT_TRUE(form.setText(0, "100"));
    }
    form.apply(records);
    for (std::size_t k = 0; k < 500; ++k) {
      for (std::size_t i = 0; i < 400; ++i) {
        const bool inField = i >= c.offset && i < c.offset + c.size;
        const bool inRange = k >= 4 && k <= 6;
        // Any byte outside the changed field or outside the range must be as before. This is
        // checked for all 500 * 400 bytes.
        if (!inField || !inRange) {
          ASSERT_EQ(records[k][i], before[k][i]) << k << " " << i;
        }
      }
    }
    // Record 5 is area 6, in the middle of the range.
    AreaRecordBytes& r = records[5];
    switch (c.kind) {
      case GlobalChange::kSecurity:
        EXPECT_EQ(Word(r, 165), 100);
        EXPECT_EQ(Word(r, 167), 0);
        break;
      case GlobalChange::kOrigin:
        EXPECT_EQ(std::string(r.begin() + 169, r.begin() + 174), std::string("\x04Home"));
        // The byte behind the text was random before, so a zero here shows that the rest of the
        // field is cleared and not just the text written.
        EXPECT_EQ(r[174], 0);
        break;
      case GlobalChange::kAddress:
        EXPECT_EQ(Word(r, 230), 2);
        EXPECT_EQ(Word(r, 232), 240);
        EXPECT_EQ(Word(r, 234), 5);
        EXPECT_EQ(Word(r, 236), 0);
        // The four address words take 8 of the 29 bytes, and the other 21 are set to zero.
        EXPECT_EQ(std::vector<std::uint8_t>(r.begin() + 238, r.begin() + 259), std::vector<std::uint8_t>(21, 0));
        break;
      case GlobalChange::kPurge:
        EXPECT_EQ(Word(r, 264), 0);
        break;
    }
  }
}

TEST(GlobalChangeRange, FromAboveToChangesNothingAndLimitsHold) {
  GlobalChangeForm form(GlobalChange::kPurge, SetupSettings{});
  EXPECT_FALSE(form.setText(2, "501"));  // Max. Count 1..500
  EXPECT_TRUE(form.setText(2, "0"));  // the preset passes untouched
  EXPECT_TRUE(form.setText(2, "500"));
  EXPECT_FALSE(form.setText(3, "0"));
  EXPECT_FALSE(form.setText(4, "501"));
  // 9 and 8 are both valid by themselves. A range that runs backwards is neither refused nor
  // turned round: apply simply finds no area in it.
  ASSERT_TRUE(form.setText(3, "9"));
  ASSERT_TRUE(form.setText(4, "8"));
  std::vector<AreaRecordBytes> records(500);
  const auto before = records;
  form.apply(records);
  EXPECT_EQ(records, before);
}

TEST_F(AreaEditorTest, DeletingAConferenceClearsNodesAndAreas) {
  auto n = Node(1, {});
  // The flag of conference c is at 15 + c, so 20 is byte 35, the one cleared again below.
  // Conference 3 is set as well to show that it survives.
  n[15 + 20] = 1;
  n[15 + 3] = 1;
  nodeFile = n;
  auto a = Area("CONF20");
  a[259] = 20;
  Put(1, a);
  auto b = Area("CONF3");
  b[259] = 3;
  Put(2, b);
  Write();
  ASSERT_EQ(DeleteConferenceEverywhere(areas, nodes, 20), status::kOk);
  n[35] = 0;
  EXPECT_EQ(NodeOnDisk(0), testing::AsString(n));
  // The area loses its conference number but keeps its name and all its other bytes.
  a[259] = 0;
  EXPECT_EQ(AreaOnDisk(1), testing::AsString(a));
  EXPECT_EQ(AreaOnDisk(2), testing::AsString(b));
}

TEST_F(AreaEditorTest, ConferenceTextIsWrittenWholeKeepingTheOthers) {
  ConferenceDescriptions d;
  d[0].text = "One";
  d[19].text = "Twenty";
  // Conferences count from 1 and the array from 0, so number 2 is d[1]. The call writes the whole
  // file from d, with One and Twenty in it.
  ASSERT_EQ(SaveConferenceText(host, dir.root() + "/", d, 2, "Two"), dos::kOk);
  const std::string file = dir.readFile("CONFNAME.VMR");
  // There are 20 records of 256 bytes, each starting with a length byte. Conference 2 starts at
  // 256 and conference 20 at 19 * 256 = 4864.
  ASSERT_EQ(file.size(), 20u * 256);
  EXPECT_EQ(file.substr(0, 4), std::string("\x03One"));
  EXPECT_EQ(file.substr(256, 4), std::string("\x03Two"));
  EXPECT_EQ(file.substr(19 * 256, 7), std::string("\x06Twenty"));
  host.failWriteNumber(1, true);
  EXPECT_NE(SaveConferenceText(host, dir.root() + "/", d, 2, ""), dos::kOk);
  EXPECT_EQ(dir.readFile("CONFNAME.VMR"), file);
  // The failed write leaves the text in memory alone too, so it still matches the file.
  EXPECT_EQ(d[1].text, "Two");
}

}  // namespace
}  // namespace vmr::setup
