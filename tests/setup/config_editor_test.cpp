// The configuration editor without a terminal: the editing model's keys
// and size limit, reading VELMOR.CFG into the buffer with its four error
// boxes, and saving with VELMOR.BAK so that no failure leaves the
// processor without its configuration file. The function-key editor's
// file side is here too.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

#include "host/fake_host.h"
#include "setup/config_editor.h"
#include "setup/text_edit_model.h"
#include "setup/user_keys_editor.h"
#include "support/scratch_dir.h"

namespace vmr::setup {
namespace {

TEST(TextEditModel, LineEndsComeBackAsTheyWere) {
  struct Case {
    std::string text;
  } cases[] = {{""}, {"A\n"}, {"A\nB"}, {"A\r\nB\r\n"}, {"\n\n"}, {"ONE\nTWO\n"}};
  for (const Case& c : cases) {
    TextEditModel m(c.text, 1000);
    EXPECT_EQ(m.text(), c.text);
    EXPECT_EQ(m.size(), c.text.size());
  }
  // A new text gets its line end; CR LF is kept for new lines too.
  TextEditModel fresh("", 1000);
  fresh.type('X');
  EXPECT_EQ(fresh.text(), "X\n");
  TextEditModel dos("A\r\n", 1000);
  dos.end();
  dos.newLine();
  dos.type('B');
  EXPECT_EQ(dos.text(), "A\r\nB\r\n");
}

TEST(TextEditModel, TypingSplittingJoiningAndDeleting) {
  TextEditModel m("NODEADR 2:240/5\nORIGIN x\n", 1000);
  m.end();
  m.backspace();
  m.type('7');
  EXPECT_EQ(m.lines()[0], "NODEADR 2:240/7");
  m.home();
  m.toggleInsert();  // overwrite
  m.type('n');
  EXPECT_EQ(m.lines()[0], "nODEADR 2:240/7");
  m.toggleInsert();
  m.end();
  m.right();
  m.right();
  m.type(';');  // past the end: the gap is filled with blanks
  EXPECT_EQ(m.lines()[0], "nODEADR 2:240/7  ;");
  m.home();
  for (int i = 0; i < 7; ++i) m.right();
  m.newLine();  // split
  EXPECT_EQ(m.lines()[0], "nODEADR");
  EXPECT_EQ(m.lines()[1], " 2:240/7  ;");
  EXPECT_EQ(m.cursor(), (TextPos{1, 0}));
  m.backspace();  // join with the line above
  EXPECT_EQ(m.lines()[0], "nODEADR 2:240/7  ;");
  m.end();
  m.deleteChar();  // at the end: the next line is joined
  EXPECT_EQ(m.lines()[0], "nODEADR 2:240/7  ;ORIGIN x");
  EXPECT_EQ(m.lines().size(), 1u);
  m.deleteLine();
  EXPECT_EQ(m.text(), "");
  EXPECT_TRUE(m.changed());
}

TEST(TextEditModel, BlocksCopyMoveAndDelete) {
  TextEditModel m("aaa\nbbb\nccc\n", 1000);
  m.down();  // mark "bbb\n"
  m.markBegin();
  m.down();
  m.markEnd();
  ASSERT_TRUE(m.hasBlock());
  m.bottom();  // after "ccc"
  m.end();
  m.newLine();
  ASSERT_TRUE(m.copyBlock());
  EXPECT_EQ(m.text(), "aaa\nbbb\nccc\nbbb\n\n");
  // The copy is the block now; move it to the top.
  m.top();
  m.moveBlock();
  EXPECT_EQ(m.text(), "bbb\naaa\nbbb\nccc\n\n");
  m.deleteBlock();
  EXPECT_EQ(m.text(), "aaa\nbbb\nccc\n\n");
  EXPECT_FALSE(m.hasBlock());
  // A block within one line, moved into itself: nothing happens.
  TextEditModel one("abcdef\n", 1000);
  one.right();
  one.markBegin();
  for (int i = 0; i < 3; ++i) one.right();
  one.markEnd();
  one.left();
  one.moveBlock();
  EXPECT_EQ(one.text(), "abcdef\n");
  one.end();
  one.moveBlock();
  EXPECT_EQ(one.text(), "aefbcd\n");
  one.hideBlock();
  EXPECT_FALSE(one.hasBlock());
}

TEST(TextEditModel, TheTextNeverOutgrowsTheBuffer) {
  TextEditModel m("12345\n", 8);  // 6 bytes now
  m.end();
  EXPECT_TRUE(m.type('6'));
  EXPECT_TRUE(m.type('7'));
  EXPECT_FALSE(m.type('8'));
  EXPECT_FALSE(m.newLine());
  m.home();
  m.toggleInsert();
  EXPECT_TRUE(m.type('x'));  // overwriting does not grow it
  EXPECT_EQ(m.text(), "x234567\n");
  m.toggleInsert();
  m.markBegin();
  m.right();
  m.markEnd();
  EXPECT_FALSE(m.copyBlock());
  EXPECT_EQ(m.size(), 8u);
}

// Random key sequences over random texts: what is saved is always as
// long as the model says, never longer than the buffer allows, a block
// stays inside the text, and moving a block keeps every byte.
TEST(TextEditModel, RandomEditsKeepItsPromises) {
  for (unsigned seed = 0; seed < 400; ++seed) {
    std::mt19937 g(seed);
    std::string init;
    const int n = static_cast<int>(g() % 40);
    for (int i = 0; i < n; ++i) {
      const auto c = g() % 6;
      init += c == 0 ? '\n' : c == 1 ? '\r' : static_cast<char>('a' + c);
    }
    const std::size_t cap = init.size() + g() % 30;
    TextEditModel m(init, cap);
    const std::size_t limit = std::max(cap, m.size());  // mixed line ends are made alike
    for (int op = 0; op < 200; ++op) {
      switch (g() % 22) {
        case 0: m.left(); break;
        case 1: m.right(); break;
        case 2: m.up(); break;
        case 3: m.down(); break;
        case 4: m.home(); break;
        case 5: m.end(); break;
        case 6: m.pageUp(3); break;
        case 7: m.pageDown(3); break;
        case 8: m.type('x'); break;
        case 9: m.toggleInsert(); break;
        case 10: m.newLine(); break;
        case 11: m.deleteChar(); break;
        case 12: m.backspace(); break;
        case 13: m.deleteLine(); break;
        case 14: m.markBegin(); break;
        case 15: m.markEnd(); break;
        case 16: m.copyBlock(); break;
        case 17: {
          std::string before = m.text();
          m.moveBlock();
          std::string after = m.text();
          std::sort(before.begin(), before.end());
          std::sort(after.begin(), after.end());
          ASSERT_EQ(before, after) << seed << " " << op;
          break;
        }
        case 18: m.deleteBlock(); break;
        case 19: m.hideBlock(); break;
        case 20: m.top(); break;
        default: m.bottom(); break;
      }
      ASSERT_EQ(m.size(), m.text().size()) << seed << " " << op;
      ASSERT_LE(m.size(), limit) << seed << " " << op;
      ASSERT_LT(m.cursor().line, m.lines().size());
      if (m.hasBlock()) {
        ASSERT_LE(m.blockEnd().col, m.lines().at(m.blockEnd().line).size()) << seed << " " << op;
        ASSERT_LE(m.blockBegin().col, m.lines().at(m.blockBegin().line).size()) << seed << " " << op;
      }
    }
  }
}

class ConfigFileTest : public ::testing::Test {
 protected:
  std::string path() const { return dir.path("VELMOR.CFG"); }
  testing::ScratchDir dir;
  FakeHost host;
};

TEST_F(ConfigFileTest, ReadingAndTheBufferLimit) {
  std::string text;
  // A file that is not there yet: an empty text.
  EXPECT_EQ(LoadConfigText(host, path(), 65521, text), ConfigOpen::kOk);
  EXPECT_EQ(text, "");
  EXPECT_EQ(LoadConfigText(host, dir.path("NOWHERE/VELMOR.CFG"), 65521, text), ConfigOpen::kInvalidPath);
  dir.writeFile("VELMOR.CFG", std::string(65519, 'x'));
  EXPECT_EQ(LoadConfigText(host, path(), 65521, text), ConfigOpen::kTooLarge);
  dir.writeFile("VELMOR.CFG", std::string(65518, 'x'));
  EXPECT_EQ(LoadConfigText(host, path(), 65521, text), ConfigOpen::kOk);
  EXPECT_EQ(text.size(), 65518u);
  // The buffer is the largest free block, at most 65521 bytes.
  host.memoryLargestBlock = 1000;
  EXPECT_EQ(ConfigBufferSize(host), 1000u);
  EXPECT_EQ(LoadConfigText(host, path(), ConfigBufferSize(host), text), ConfigOpen::kTooLarge);
  host.memoryLargestBlock = 1u << 30;
  EXPECT_EQ(ConfigBufferSize(host), 65521u);
  EXPECT_EQ(ConfigOpenMessage(ConfigOpen::kTooLarge, "/d/VELMOR.CFG").second, "/d/VELMOR.CFG is too large to edit");
  EXPECT_EQ(ConfigOpenMessage(ConfigOpen::kInvalidPath, "X").first, " ERROR ! ");
}

// A file that cannot be read, or whose close fails, is not edited: the
// editor would save a text that is not the file's.
TEST_F(ConfigFileTest, ReadAndCloseFailuresAndTheirBoxes) {
  dir.writeFile("VELMOR.CFG", "NODEADR 2:240/5\r\n");
  std::string text = "left over";
  host.readError = dos::kReadFault;
  EXPECT_EQ(LoadConfigText(host, path(), 65521, text), ConfigOpen::kReadError);
  EXPECT_EQ(text, "");
  host.readError = dos::kOk;
  host.closeError = dos::kWriteFault;
  EXPECT_EQ(LoadConfigText(host, path(), 65521, text), ConfigOpen::kCloseError);
  EXPECT_EQ(text, "");
  host.closeError = dos::kOk;
  EXPECT_EQ(LoadConfigText(host, path(), 65521, text), ConfigOpen::kOk);
  EXPECT_EQ(text, "NODEADR 2:240/5\r\n");
  const auto reading = ConfigOpenMessage(ConfigOpen::kReadError, "/d/VELMOR.CFG");
  EXPECT_EQ(reading.first, " Error ! ");
  EXPECT_EQ(reading.second, "Error reading /d/VELMOR.CFG");
  const auto closing = ConfigOpenMessage(ConfigOpen::kCloseError, "/d/VELMOR.CFG");
  EXPECT_EQ(closing.first, " Error ! ");
  EXPECT_EQ(closing.second, "Error closing /d/VELMOR.CFG");
}

TEST_F(ConfigFileTest, SavesMakeTheBackupOfTheTextBefore) {
  // A new file: no backup.
  ASSERT_EQ(SaveConfigText(host, path(), "ONE\n"), ConfigSave::kOk);
  EXPECT_EQ(dir.readFile("VELMOR.CFG"), "ONE\n");
  EXPECT_FALSE(dir.exists("VELMOR.BAK"));
  ASSERT_EQ(SaveConfigText(host, path(), "TWO\n"), ConfigSave::kOk);
  EXPECT_EQ(dir.readFile("VELMOR.BAK"), "ONE\n");
  // The second save replaces the first one's backup.
  ASSERT_EQ(SaveConfigText(host, path(), "THREE\n"), ConfigSave::kOk);
  EXPECT_EQ(dir.readFile("VELMOR.CFG"), "THREE\n");
  EXPECT_EQ(dir.readFile("VELMOR.BAK"), "TWO\n");
  EXPECT_EQ(BackupName("/a.b/VELMOR.CFG"), "/a.b/VELMOR.BAK");
  EXPECT_EQ(BackupName("/a.b/VELMOR"), "/a.b/VELMOR.BAK");
}

TEST_F(ConfigFileTest, AFailingSaveAtAnyWriteLeavesAWholeConfiguration) {
  // Every write of a save, made to fail in turn: VELMOR.CFG is always
  // there, old or new, never short.
  for (std::uint64_t n = 1;; ++n) {
    dir.writeFile("VELMOR.CFG", "OLD TEXT\n");
    dir.writeFile("VELMOR.BAK", "OLDER\n");
    FakeHost failing;
    failing.failWriteNumber(n, true);
    const ConfigSave r = SaveConfigText(failing, path(), "NEW TEXT\n");
    const std::string now = dir.readFile("VELMOR.CFG");
    if (r == ConfigSave::kOk) {
      EXPECT_EQ(now, "NEW TEXT\n");
      EXPECT_GT(n, 1u);
      break;
    }
    EXPECT_EQ(now, "OLD TEXT\n") << n;
    const std::string bak = dir.readFile("VELMOR.BAK");
    EXPECT_TRUE(bak == "OLD TEXT\n" || bak == "OLDER\n") << n;
    EXPECT_FALSE(ConfigSaveMessage(r, path()).empty());
    ASSERT_LT(n, 20u);
  }
  // A rename that fails at the last step: the old text stays.
  dir.writeFile("VELMOR.CFG", "OLD TEXT\n");
  host.replaceError = dos::kAccessDenied;
  EXPECT_EQ(SaveConfigText(host, path(), "NEW TEXT\n"), ConfigSave::kCreate);
  EXPECT_EQ(dir.readFile("VELMOR.CFG"), "OLD TEXT\n");
}

TEST(UserKeysEditor, OpenCreateAndSaveWhole) {
  testing::ScratchDir dir;
  FakeHost host;
  const std::string path = dir.path("USERKEYS.VMR");
  UserKeyTable table;
  table[0].text = "left from before";
  bool creating = false;
  ASSERT_EQ(OpenUserKeys(host, path, table, creating), UserKeysOpen::kOk);
  EXPECT_TRUE(creating);
  EXPECT_EQ(dir.readFile("USERKEYS.VMR"), std::string(9 * 256, '\0'));
  EXPECT_EQ(table[0].text, "");
  UserKeysForm form(table);
  ASSERT_TRUE(form.setText(8, "dir"));
  EXPECT_TRUE(form.changed());
  EXPECT_EQ(table[8].text, "dir");  // in place: active at once
  ASSERT_EQ(SaveUserKeys(host, path, table), dos::kOk);
  const std::string file = dir.readFile("USERKEYS.VMR");
  EXPECT_EQ(file.substr(8 * 256, 4), std::string("\x03" "dir"));
  // Eight or ten records: refused, the file stays.
  for (std::size_t records : {8u, 10u}) {
    dir.writeFile("USERKEYS.VMR", std::string(records * 256, '\0'));
    EXPECT_EQ(OpenUserKeys(host, path, table, creating), UserKeysOpen::kWrongSize);
    EXPECT_EQ(dir.readFile("USERKEYS.VMR").size(), records * 256);
    EXPECT_EQ(table[8].text, "dir");
  }
  EXPECT_EQ(UserKeysOpenMessage(UserKeysOpen::kWrongSize, path), "Error in File " + path);
}

}  // namespace
}  // namespace vmr::setup

namespace vmr::setup {
namespace {

TEST(ConfigKeyword, TheFirstWordAsTheProcessorReadsIt) {
  const std::pair<const char*, const char*> cases[] = {
      {"NODEADR 2:2/2", "NODEADR"},     {"  nodeadr\t2:2/2", "NODEADR"}, {"origin;comment", "ORIGIN"},
      {"; NODEADR 1:1/1", ""},          {"# comment", ""},               {"", ""},
      {"   ", ""},                      {"MaxMsgSize 64\r", "MAXMSGSIZE"},
  };
  for (const auto& [line, keyword] : cases) EXPECT_EQ(ConfigKeywordOf(line), keyword) << line;
}

TEST(ConfigKeyword, F1FindsTheKeywordsTopicInTheHelpFile) {
  FakeHost host;
  HelpFile help;
  ASSERT_EQ(help.load(host, std::string(VMR_SOURCE_DIR) + "/data/VMRSETUP.HLP"), help_result::kOk);
  const HelpTopic* t = ConfigKeywordHelp(help, "NODEADR");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->title, "NODEADR");
  ASSERT_FALSE(t->lines.empty());
  EXPECT_EQ(t->lines[0], "Sets mainAddress. Without the line: 0:0/0.");
  // Eight characters are the keyword, as the processor's table stores it.
  t = ConfigKeywordHelp(help, "MAXMSGSI");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->title.substr(0, 8), "MAXMSGSI");
  // No keyword (a comment) or an unknown one: the topic on the file.
  for (const char* k : {"", "FOOBAR"}) {
    t = ConfigKeywordHelp(help, k);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->number, kConfigHelpTopic) << k;
  }
  // Every keyword the processor knows has its topic.
  for (const std::string& k : OwnConfigKeywords()) {
    t = ConfigKeywordHelp(help, k);
    ASSERT_NE(t, nullptr);
    EXPECT_NE(t->number, kConfigHelpTopic) << k;
  }
}

TEST(ConfigKeyword, TheCheckAfterASaveNamesFileAndLine) {
  testing::ScratchDir dir;
  FakeHost host;
  dir.writeFile("VELMOR.CFG", "NODEADR 2:2/2\nFOOBAR 1\nNODEADR x\n; fine\n");
  const std::vector<ConfigProblem> problems = CheckConfigFile(host, dir.path("VELMOR.CFG"));
  ASSERT_EQ(problems.size(), 2u);
  EXPECT_EQ(problems[0].line, 2);
  EXPECT_EQ(problems[1].line, 3);
  EXPECT_NE(problems[0].text().find("VELMOR.CFG line 2: unknown keyword"), std::string::npos) << problems[0].text();
  dir.writeFile("VELMOR.CFG", "NODEADR\t2:2/2 ; ours\n");
  EXPECT_TRUE(CheckConfigFile(host, dir.path("VELMOR.CFG")).empty());
}

}  // namespace
}  // namespace vmr::setup
