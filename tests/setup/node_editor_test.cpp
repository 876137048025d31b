#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "datafiles/record_bytes.h"
#include "host/fake_host.h"
#include "setup/node_editor.h"
#include "setup/node_store.h"
#include "support/scratch_dir.h"

namespace vmr::setup {
namespace {

using testing::SetText;
using testing::SetWord;

// A record laid down by hand at the file's offsets.
NodeRecordBytes Record(const std::string& name, NetAddress a, std::uint8_t fill = 0) {
  // The address is written {zone, net, node, point} in the tests but lies in the record the other
  // way round, point first. The name is a length byte at 38 with its characters from 39 on.
  std::vector<std::uint8_t> b(kNodeRecordSize, fill);
  SetWord(b, 0, a.point);
  SetWord(b, 2, a.node);
  SetWord(b, 4, a.net);
  SetWord(b, 6, a.zone);
  SetText(b, 38, name);
  NodeRecordBytes r{};
  std::copy(b.begin(), b.end(), r.begin());
  return r;
}

// The prompt must match exactly, padding blanks included. A miss marks the test as failed but
// still returns field 0, so the checks after it then speak about the wrong field.
int FieldNamed(const NodeForm& form, const std::string& prompt) {
  for (int i = 0; i < form.fieldCount(); ++i) {
    if (form.field(i).prompt == prompt) return i;
  }
  ADD_FAILURE() << "no field " << prompt;
  return 0;
}

TEST(NodeList, SortedByAddressWithListLines) {
  const std::vector<NodeRecordBytes> records = {
      Record("Zed", {2, 240, 5, 0}), Record("Amy", {1, 2, 3, 4}), Record("Bob", {2, 240, 5, 0}),
      Record("Cid", {2, 100, 700, 0}), Record("Dee", {1, 65535, 1, 0})};
  const std::vector<NodeEntry> list = BuildNodeList(records, 0);
  std::vector<std::uint32_t> order;
  for (const auto& e : list) order.push_back(e.record);
  // Unsigned comparison (65535 after 2), equal addresses in file order.
  EXPECT_EQ(order, (std::vector<std::uint32_t>{1, 4, 3, 0, 2}));
  // The name is padded to 35 columns, here 3 letters and 32 blanks. The list line leaves out a
  // point of 0, while FullAddressText always writes it.
  EXPECT_EQ(NodeListLine(list[0]), "Amy" + std::string(32, ' ') + "1:2/3.4");
  EXPECT_EQ(NodeListLine(list[2]), "Cid" + std::string(32, ' ') + "2:100/700");
  EXPECT_EQ(FullAddressText(list[2].address), "2:100/700.0");
}

TEST(NodeList, LinkedFlagIsTheAreaByteBeingOne) {
  NodeRecordBytes a = Record("A", {1, 1, 1, 0});
  NodeRecordBytes b = Record("B", {1, 1, 2, 0});
  // The byte for an area is at 293 plus its number, so area 7 is at offset 300.
  a[293 + 7] = 1;
  b[293 + 7] = 5;  // only exactly 1 is a link
  const auto list = BuildNodeList({a, b}, 7);
  EXPECT_TRUE(list[0].linked);
  EXPECT_FALSE(list[1].linked);
}

TEST(NodeForm, FieldsReadTheRecordBytes) {
  NodeRecordBytes r = Record("Joe", {2, 240, 5, 1});
  r[122] = 7;   // passive: any non-zero byte is Yes
  r[90] = 7;    // ARJ
  r[113] = 2;   // Crash
  r[133] = 99;  // a byte no setup program wrote
  NodeForm form(r);
  EXPECT_EQ(form.fieldCount(), 27);
  EXPECT_EQ(form.text(FieldNamed(form, "Username")), "Joe");
  EXPECT_EQ(form.text(FieldNamed(form, "Net")), "240");
  EXPECT_EQ(form.text(FieldNamed(form, "Point")), "1");
  EXPECT_EQ(form.text(FieldNamed(form, "Node is Passive      ")), "Yes");
  EXPECT_EQ(form.text(FieldNamed(form, "Readdress            ")), "No ");
  EXPECT_EQ(form.text(FieldNamed(form, "Arc Program          ")), "ARJ   ");
  EXPECT_EQ(form.text(FieldNamed(form, "Arcmail Status       ")), "Crash ");
  // Only the width is checked here: the field keeps six characters, as "ARJ   " and "Crash " do.
  EXPECT_EQ(form.text(FieldNamed(form, "Netmail Arc Program  ")).size(), 6u);
  EXPECT_FALSE(form.changed());
}

TEST(NodeForm, HelpNumbersOfTheEntryScreen) {
  NodeForm form(NodeRecordBytes{});
  // The numbers stand in field order, so a field added or moved shifts the rest. Related fields
  // share a topic, such as 20 for four of them, and each number here is also in the list the
  // shipped help file is tested against.
  const int expected[] = {10, 60, 20, 20, 20, 20, 30, 40, 345, 150, 70, 80, 90, 108,
                          90, 100, 105, 106, 107, 110, 120, 130, 130, 130, 130, 140, 140};
  for (int i = 0; i < 27; ++i) EXPECT_EQ(form.field(i).helpNumber, expected[i]) << i;
}

TEST(NodeForm, ChoicesStepAsTheSysopSeesThem) {
  NodeRecordBytes r{};
  r[112] = 5;  // readdress: a switch byte of 5
  NodeForm form(r);
  const int readdress = FieldNamed(form, "Readdress            ");
  // A step sets the byte to 1 unless it is 1 already, so 5 needs two steps to reach 0.
  form.step(readdress);  // not 1 -> 1
  EXPECT_EQ(form.record()[112], 1);
  form.step(readdress);  // 1 -> 0
  EXPECT_EQ(form.record()[112], 0);
  EXPECT_TRUE(form.changed());

  const int arc = FieldNamed(form, "Arc Program          ");
  // From 0 the steps run through 1 to 15, and the sixteenth comes back to 0.
  for (int i = 1; i <= 16; ++i) {
    form.step(arc);
    EXPECT_EQ(form.record()[90], i % 16);
  }
  const int status = FieldNamed(form, "Netmail Status       ");
  std::vector<int> seen;
  for (int i = 0; i < 5; ++i) {
    form.step(status);
    seen.push_back(form.record()[134]);
  }
  EXPECT_EQ(seen, (std::vector<int>{1, 2, 3, 0, 1}));
}

TEST(NodeForm, TextsZeroTheirUnusedBytesAndKeepTheRest) {
  // A record whose unused bytes are all 0xEE: a shorter name zeroes the
  // rest of its field and leaves every other byte as it was.
  NodeRecordBytes r = Record("A long operator name", {1, 2, 3, 0}, 0xEE);
  NodeForm form(r);
  const int name = FieldNamed(form, "Username");
  EXPECT_TRUE(form.setText(name, "Al"));
  NodeRecordBytes expected = r;
  expected[38] = 2;
  expected[39] = 'A';
  expected[40] = 'l';
  for (std::size_t i = 41; i <= 38 + node_layout::kUserNameMax; ++i) expected[i] = 0;
  EXPECT_EQ(form.record(), expected);

  const int net = FieldNamed(form, "Net");
  EXPECT_TRUE(form.setText(net, "65535"));
  EXPECT_EQ(form.record()[4], 0xFF);
  EXPECT_EQ(form.record()[5], 0xFF);
  EXPECT_FALSE(form.setText(net, "65536"));  // out of range: refused
  EXPECT_EQ(form.text(net), "65535");
  EXPECT_TRUE(form.setText(net, ""));  // an empty word is 0
  EXPECT_EQ(form.text(net), "0");
}

TEST(NodeForm, PasswordsKeepTheCaseTypedAndNoOldLetters) {
  // Hubs hand out lower-case packet passwords; a corrected password must
  // leave nothing of the old one in NODE.VMR (it was "\x06SECRET70000").
  NodeRecordBytes r = Record("Hub", {2, 2, 2, 0});
  NodeForm form(r);
  const int pwd = FieldNamed(form, "Areafix Password     ");
  const int arcPwd = FieldNamed(form, "Arcmail Password     ");
  EXPECT_TRUE(form.setText(pwd, "secret70000"));
  EXPECT_TRUE(form.setText(pwd, "secret"));
  EXPECT_EQ(form.text(pwd), "secret");
  const std::size_t at = node_layout::kAreafixPassword;
  EXPECT_EQ(form.record()[at], 6);
  EXPECT_EQ(std::string(form.record().begin() + at + 1, form.record().begin() + at + 7), "secret");
  for (std::size_t i = at + 7; i <= at + node_layout::kAreafixPasswordMax; ++i) {
    EXPECT_EQ(form.record()[i], 0) << "byte " << i;
  }
  EXPECT_TRUE(form.setText(arcPwd, "MiXeDcAsE9"));
  EXPECT_EQ(form.text(arcPwd), "MiXeDcAs");  // cut to its 8 characters
  EXPECT_FALSE(form.field(pwd).upper);
  EXPECT_FALSE(form.field(arcPwd).upper);
}

TEST(NodeForm, UnchangedValuesDoNotMarkTheRecord) {
  // Setting a value equal to the present one must not count as a change, or merely walking through
  // the fields would bring up the save question.
  NodeForm form(Record("Joe", {1, 2, 3, 0}));
  form.setText(FieldNamed(form, "Username"), "Joe");
  form.setText(FieldNamed(form, "Zone"), "1");
  EXPECT_FALSE(form.changed());
}

TEST(NodeForm, ListTogglesMarkTheRecord) {
  NodeRecordBytes r{};
  r[293 + 500] = 9;  // area 500, a byte other than 0 and 1
  NodeForm form(r);
  // The form takes 9 as marked, though BuildNodeList counts only 1 as linked; the toggle therefore
  // clears it. Area 500 is at offset 793, the last byte of the 794-byte record.
  EXPECT_TRUE(form.echoMarked(500));
  form.toggleEcho(500);
  EXPECT_EQ(form.record()[793], 0);
  form.toggleEcho(1);
  EXPECT_EQ(form.record()[294], 1);
  // Conference n is at offset 15 + n, so 20 is at 35.
  form.toggleConference(20);
  EXPECT_EQ(form.record()[35], 1);
  form.toggleConference(0);  // no conference 0: offset 15 is senderPoint's
  // Area 501 would be at offset 794, one past the record, so the toggle has to ignore it.
  form.toggleEcho(501);
  EXPECT_EQ(form.record()[15], 0);
  EXPECT_TRUE(form.changed());
}

// Dialog answers given in advance; what was asked is recorded.
class ScriptedDialogs : public EditorDialogs {
 public:
  // The answers are taken from the front without a check for an empty queue, so a test has to
  // supply one for every question it brings up.
  std::deque<SaveAnswer> saves;
  std::deque<bool> aborts;
  std::vector<std::string> asked;
  SaveAnswer askSave() override {
    asked.push_back("save");
    const SaveAnswer a = saves.front();
    saves.pop_front();
    return a;
  }
  bool askAbort() override {
    asked.push_back("abort");
    const bool a = aborts.front();
    aborts.pop_front();
    return a;
  }
  // Notices go into the same log as the questions, so a test sees both in the order they came.
  void notice(const std::string& text) override { asked.push_back(text); }
};

class NodeSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    records = {Record("Cee", {2, 3, 3, 0}), Record("Aye", {2, 1, 1, 0}), Record("Bee", {2, 2, 2, 0})};
    std::string bytes;
    for (const auto& r : records) bytes.append(r.begin(), r.end());
    dir.writeFile("NODE.VMR", bytes);
    original = bytes;
    list = BuildNodeList(records, 0);  // Aye(1), Bee(2), Cee(0)
  }
  NodeEditSession Session(std::size_t position) {
    // position counts in the sorted list, while records is in file order; the entry's record
    // number leads from one to the other. Position 0 is Aye, which is record 1.
    return NodeEditSession(store, list, false, position, records[list[position].record]);
  }
  testing::ScratchDir dir;
  FakeHost host;
  // Members are built in the order they are declared, so dir and host have to stay above the store
  // that uses them.
  NodeStore store{host, dir.root() + "/"};
  std::vector<NodeRecordBytes> records;
  std::vector<NodeEntry> list;
  std::string original;
  ScriptedDialogs dialogs;
};

TEST_F(NodeSessionTest, DoneAndQuitAnswers) {
  struct Case {
    EditorCommand command;
    bool change;
    std::vector<SaveAnswer> saves;
    std::vector<bool> aborts;
    EditorOutcome outcome;
    std::vector<std::string> asked;
  };
  // Done asks about saving even when nothing was changed, whereas Quit asks only after a change.
  const Case cases[] = {
      {EditorCommand::kDone, false, {SaveAnswer::kYes}, {}, EditorOutcome::kLeaveSave, {"save"}},
      {EditorCommand::kDone, true, {SaveAnswer::kNo}, {}, EditorOutcome::kLeaveNoSave, {"save"}},
      {EditorCommand::kDone, true, {SaveAnswer::kGoOn}, {}, EditorOutcome::kGoOn, {"save"}},
      {EditorCommand::kQuit, false, {}, {}, EditorOutcome::kLeaveNoSave, {}},
      {EditorCommand::kQuit, true, {}, {true}, EditorOutcome::kLeaveNoSave, {"abort"}},
      {EditorCommand::kQuit, true, {}, {false}, EditorOutcome::kGoOn, {"abort"}},
  };
  for (const Case& c : cases) {
    NodeEditSession s = Session(0);
    if (c.change) s.form().toggleEcho(3);
    // Each case gets its own dialogs, so answers and log entries do not carry over to the next.
    ScriptedDialogs d;
    d.saves.assign(c.saves.begin(), c.saves.end());
    d.aborts.assign(c.aborts.begin(), c.aborts.end());
    EXPECT_EQ(s.handle(c.command, d), c.outcome);
    EXPECT_EQ(d.asked, c.asked);
  }
  EXPECT_EQ(dir.readFile("NODE.VMR"), original);  // the session itself wrote nothing
}

TEST_F(NodeSessionTest, PageDownWalksTheListAndStopsAtTheEnd) {
  NodeEditSession s = Session(0);
  EXPECT_EQ(s.handle(EditorCommand::kPageDown, dialogs), EditorOutcome::kGoOn);
  EXPECT_EQ(s.position(), 1u);
  EXPECT_EQ(NodeName(s.form().record()), "Bee");
  s.handle(EditorCommand::kPageDown, dialogs);
  EXPECT_EQ(NodeName(s.form().record()), "Cee");
  s.handle(EditorCommand::kPageDown, dialogs);  // past the last node
  EXPECT_EQ(s.position(), 2u);
  s.handle(EditorCommand::kPageUp, dialogs);
  s.handle(EditorCommand::kPageUp, dialogs);
  s.handle(EditorCommand::kPageUp, dialogs);  // before the first
  EXPECT_EQ(s.position(), 0u);
  // Paging away from an unchanged node asks nothing; the log holds just the two notices from the
  // ends of the list.
  EXPECT_EQ(dialogs.asked, (std::vector<std::string>{"End of File", "Top of File"}));
}

TEST_F(NodeSessionTest, EscInTheSaveQuestionKeepsTheNodeAndForgetsTheChange) {
  NodeEditSession s = Session(1);
  s.form().setText(node_field::kUserName, "Changed");
  dialogs.saves = {SaveAnswer::kGoOn};
  s.handle(EditorCommand::kPageDown, dialogs);
  EXPECT_EQ(s.position(), 1u);
  EXPECT_EQ(NodeName(s.form().record()), "Changed");
  // The flag is cleared although the form still holds the new name, so it does not tell whether
  // the record differs from the file.
  EXPECT_FALSE(s.form().changed());
  // So Esc now leaves without the "Abort ?" question.
  EXPECT_EQ(s.handle(EditorCommand::kQuit, dialogs), EditorOutcome::kLeaveNoSave);
  EXPECT_EQ(dialogs.asked, (std::vector<std::string>{"save"}));
  EXPECT_EQ(dir.readFile("NODE.VMR"), original);
}

TEST_F(NodeSessionTest, NoAtTheLastNodeShowsNothingAndStays) {
  NodeEditSession s = Session(2);
  s.form().toggleEcho(1);
  dialogs.saves = {SaveAnswer::kNo};
  s.handle(EditorCommand::kPageDown, dialogs);
  EXPECT_EQ(s.position(), 2u);
  // An unchanged last node would bring the "End of File" notice; after the answer No it is left
  // out.
  EXPECT_EQ(dialogs.asked, (std::vector<std::string>{"save"}));
  EXPECT_EQ(dir.readFile("NODE.VMR"), original);
}

TEST_F(NodeSessionTest, YesOnPageDownWritesTheRecordAndKeepsTheListOrder) {
  NodeEditSession s = Session(0);  // Aye, record 1
  s.form().setText(node_field::kUserName, "Zulu");
  s.form().setText(node_field::kZone, "9");  // would sort last
  dialogs.saves = {SaveAnswer::kYes};
  s.handle(EditorCommand::kPageDown, dialogs);
  EXPECT_EQ(s.position(), 1u);
  EXPECT_EQ(list[0].name, "Zulu");
  EXPECT_EQ(list[0].address.zone, 9);
  // The entry takes over the new name and address but keeps its place, so the position the session
  // holds still means the same node.
  EXPECT_EQ(list[0].record, 1u);  // still first: no re-sort until the rebuild
  // Record 1 changed in exactly its two fields, the others are as they were.
  const std::string now = dir.readFile("NODE.VMR");
  std::string expected = original;
  NodeRecordBytes changed = records[1];
  changed[6] = 9;
  changed[38] = 4;
  changed[39] = 'Z';
  changed[40] = 'u';
  changed[41] = 'l';
  changed[42] = 'u';
  // Record 1 begins at 1 * 794. Replacing exactly one record's length leaves its neighbours in the
  // comparison, which catches a write at the wrong offset.
  expected.replace(794, 794, std::string(changed.begin(), changed.end()));
  EXPECT_EQ(now, expected);
}

TEST_F(NodeSessionTest, AddingModeIgnoresPaging) {
  // The list has three nodes, so paging would have somewhere to go; in adding mode it neither
  // moves nor shows a notice.
  NodeEditSession s(store, list, true, 0, NewNodeBytes({2, 240, 5, 0}));
  EXPECT_EQ(s.handle(EditorCommand::kPageDown, dialogs), EditorOutcome::kGoOn);
  EXPECT_TRUE(dialogs.asked.empty());
  // A new record: all zero but our own address towards the system.
  NodeRecordBytes expected{};
  // This address is stored zone first, as words at 8, 10 and 12, the reverse of the node's own
  // address at offsets 0 to 6. The values all fit in the low byte.
  expected[8] = 2;
  expected[10] = 240;
  expected[12] = 5;
  EXPECT_EQ(s.form().record(), expected);
}

}  // namespace
}  // namespace vmr::setup
