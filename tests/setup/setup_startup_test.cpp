#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "datafiles/data_file_pair.h"
#include "datafiles/record_bytes.h"
#include "host/fake_host.h"
#include "setup/setup_startup.h"
#include "support/scratch_dir.h"

namespace vmr::setup {
namespace {

// Both kinds of output go into one string in call order; the square brackets tell progress() texts
// from write() texts.
class ScriptedConsole : public StartupConsole {
 public:
  std::deque<int> keys;
  std::string screen;
  void write(const std::string& text) override { screen += text; }
  int readKey() override {
    // An unexpected question fails the test but still gets an answer: 27 is Esc, which RunStartup
    // takes as a refusal, so the run ends instead of reading from an empty deque.
    if (keys.empty()) {
      ADD_FAILURE() << "a key was asked for that the test did not give";
      return 27;
    }
    const int k = keys.front();
    keys.pop_front();
    return k;
  }
  void progress(const std::string& text) override { screen += "[" + text + "]"; }
};

std::string HelpText() {
  return std::string(kHelpMark) + "\n@10 Username\nThe name.\n@end\n";
}

class StartupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host.environment["VELMOR"] = dir.root();
    d = dir.root() + "/";
    dir.writeFile("VELMOR.CFG", "NODEADR 2:240/5\n");
    dir.writeFile("VMRSETUP.HLP", HelpText());
  }
  // A complete set of data files as a previous run left them.
  void Complete(std::uint32_t nodes) {
    std::string node;
    for (std::uint32_t i = 0; i < nodes; ++i) {
      std::vector<std::uint8_t> r(kNodeRecordSize, 0);
      testing::SetWord(r, 6, 2);
      // Node numbers run downwards, so file order is the reverse of address order: with three
      // nodes, Sysop 0 gets node 3 and Sysop 2 gets node 1, which puts Sysop 2 first once sorted.
      testing::SetWord(r, 2, static_cast<unsigned>(nodes - i));
      testing::SetText(r, 38, "Sysop " + std::to_string(i));
      node.append(r.begin(), r.end());
    }
    dir.writeFile("NODE.VMR", node);
    std::vector<std::uint8_t> areas(400 * 500, 0);
    testing::SetText(areas, 400 * 4, "FIDO.TECH");
    dir.writeFile("AREAS.VMR", std::string(areas.begin(), areas.end()));
    std::vector<std::uint8_t> conf(256 * 20, 0);
    testing::SetText(conf, 256 * 19, "Twentieth");
    dir.writeFile("CONFNAME.VMR", std::string(conf.begin(), conf.end()));
  }
  int Run() { return RunStartup(host, console, places, state); }

  testing::ScratchDir dir;
  std::string d;
  FakeHost host;
  ScriptedConsole console;
  HelpPlaces places;
  SetupState state;
};

TEST_F(StartupTest, EmptyDirectoryWithYesCreatesTheFiles) {
  console.keys = {'y', 'Y'};
  ASSERT_EQ(Run(), 0) << console.screen;
  EXPECT_EQ(console.screen, "[Creating " + d + "CONFNAME.VMR...]" + "\n\a" + d +
                                "NODE.VMR does not exist! Create (Y/N) ? \n" + "\n\a" + d +
                                "AREAS.VMR does not exist! Create (Y/N) ? \n" + "[Creating " + d +
                                "AREAS.VMR...][Reading configuration files...]");
  // An empty node file is valid and means no nodes, whereas the other two are made at full size:
  // 500 * 400 = 200000 and 20 * 256 = 5120 zero bytes.
  EXPECT_EQ(dir.readFile("NODE.VMR"), "");
  EXPECT_EQ(dir.readFile("AREAS.VMR"), std::string(200000, '\0'));
  EXPECT_EQ(dir.readFile("CONFNAME.VMR"), std::string(5120, '\0'));
  EXPECT_EQ(state.settings.mainAddress, (NetAddress{2, 240, 5, 0}));
  EXPECT_TRUE(state.nodes.empty());
  EXPECT_FALSE(dir.exists("USERKEYS.VMR"));
}

TEST_F(StartupTest, AnythingButYesEndsWithoutCreating) {
  for (int key : {int{'n'}, int{'N'}, 27, int{' '}}) {
    ScriptedConsole c;
    c.keys = {key};
    SetupState s;
    EXPECT_EQ(RunStartup(host, c, places, s), 2);
    EXPECT_FALSE(dir.exists("NODE.VMR"));
    EXPECT_FALSE(dir.exists("AREAS.VMR"));
    // The node question comes first, so AREAS.VMR is never asked for.
    EXPECT_EQ(c.screen.find("AREAS.VMR"), std::string::npos);
  }
  console.keys = {'y', 'n'};
  EXPECT_EQ(Run(), 2);
  EXPECT_TRUE(dir.exists("NODE.VMR"));
  EXPECT_FALSE(dir.exists("AREAS.VMR"));
}

TEST_F(StartupTest, AFailingWriteWhileCreatingLeavesNoFile) {
  // The first write is VELMOR.LCK's (the system lock's holder lines), the
  // second CONFNAME.VMR's.
  host.failWriteNumber(2);
  EXPECT_EQ(Run(), 2);
  EXPECT_EQ(console.screen, "[Creating " + d + "CONFNAME.VMR...]Error 29\n\aError creating " + d +
                                "CONFNAME.VMR\n");
  EXPECT_FALSE(dir.exists("CONFNAME.VMR"));
  EXPECT_FALSE(dir.exists("CONFNAME.VMR.$$$"));
  // Then AREAS.VMR's (an empty NODE.VMR is made without a write).
  state.lock.reset();
  host.failWriteNumber(3);
  ScriptedConsole c;
  c.keys = {'y', 'y'};
  SetupState s;
  EXPECT_EQ(RunStartup(host, c, places, s), 2);
  EXPECT_NE(c.screen.find("\aError opening " + d + "AREAS.VMR\n"), std::string::npos) << c.screen;
  EXPECT_FALSE(dir.exists("AREAS.VMR"));
  EXPECT_FALSE(dir.exists("AREAS.VMR.$$$"));
  EXPECT_EQ(dir.readFile("CONFNAME.VMR"), std::string(5120, '\0'));
}

TEST_F(StartupTest, ExistingFilesAreReadIntoTheState) {
  Complete(3);
  ASSERT_EQ(Run(), 0) << console.screen;
  EXPECT_EQ(console.screen, "[Reading configuration files...]");
  EXPECT_EQ(state.areaNames[4], "FIDO.TECH");
  EXPECT_EQ(state.conferences[19].text, "Twentieth");
  ASSERT_EQ(state.nodes.size(), 3u);
  EXPECT_EQ(state.nodes[0].name, "Sysop 2");  // sorted by address
}

// An import whose new AREAS.VMR could not be renamed into place (or whose
// program was killed between the two renames) is completed before the
// node file is looked at: the editors see the new pair.
TEST_F(StartupTest, AnImportLeftHalfDoneIsCompletedFirst) {
  Complete(3);
  // The new pair differs from the old in both halves, one node instead of three and an area name
  // at index 6 instead of 4, so the checks below can tell which pair was read.
  const std::string oneNode = dir.readFile("NODE.VMR").substr(0, kNodeRecordSize);
  std::vector<std::uint8_t> areas(400 * 500, 0);
  testing::SetText(areas, 400 * 6, "NEW.ECHO");
  {
    // A host of its own keeps the forced rename error out of the later Run(), which uses the
    // fixture's host on the same directory.
    FakeHost setup;
    // The error is switched on just before the rename onto AREAS.VMR, so the replacement stops
    // between its two files and reports kPending.
    setup.beforeRename = [&](const std::string&, const std::string& to) {
      if (to.ends_with("AREAS.VMR")) setup.replaceError = dos::kAccessDenied;
    };
    ASSERT_EQ(ReplaceNodeAndAreaFiles(setup, d, std::vector<std::uint8_t>(oneNode.begin(), oneNode.end()), areas),
              PairReplace::kPending);
  }
  ASSERT_EQ(Run(), 0) << console.screen;
  EXPECT_EQ(state.nodes.size(), 1u);
  EXPECT_EQ(state.areaNames[4], "");
  EXPECT_EQ(state.areaNames[6], "NEW.ECHO");
  EXPECT_EQ(dir.readFile("AREAS.VMR"), std::string(areas.begin(), areas.end()));
  EXPECT_FALSE(dir.exists("AREAS.$NW"));
  EXPECT_FALSE(dir.exists("VMRPAIR.$$$"));
}

// The same half-done import that this start cannot complete (a rename
// refused, or the importing program still holding the new files): the
// start ends with the reason and leaves every file as it is, so that no
// editor shows or saves a new NODE.VMR against the old areas.
TEST_F(StartupTest, AnImportLeftHalfDoneThatCannotBeCompletedEndsTheStart) {
  Complete(3);
  const std::string oneNode = dir.readFile("NODE.VMR").substr(0, kNodeRecordSize);
  const std::string oldAreas = dir.readFile("AREAS.VMR");
  std::vector<std::uint8_t> areas(400 * 500, 0);
  testing::SetText(areas, 400 * 6, "NEW.ECHO");
  {
    FakeHost setup;
    setup.beforeRename = [&](const std::string&, const std::string& to) {
      if (to.ends_with("AREAS.VMR")) setup.replaceError = dos::kAccessDenied;
    };
    ASSERT_EQ(ReplaceNodeAndAreaFiles(setup, d, std::vector<std::uint8_t>(oneNode.begin(), oneNode.end()), areas),
              PairReplace::kPending);
  }
  const std::string note = dir.readFile("VMRPAIR.$$$");
  const auto untouched = [&] {
    EXPECT_EQ(dir.readFile("NODE.VMR"), oneNode);
    EXPECT_EQ(dir.readFile("AREAS.VMR"), oldAreas);
    EXPECT_EQ(dir.readFile("AREAS.$NW"), std::string(areas.begin(), areas.end()));
    EXPECT_EQ(dir.readFile("VMRPAIR.$$$"), note);
  };
  host.replaceError = dos::kAccessDenied;
  EXPECT_EQ(Run(), 2);  // the start failed
  EXPECT_NE(console.screen.find("\aCan't complete the half-done replacement of NODE.VMR "
                                "and AREAS.VMR (VMRPAIR.$$$, NODE.$NW, AREAS.$NW)\n"),
            std::string::npos)
      << console.screen;
  EXPECT_TRUE(state.nodes.empty());
  untouched();
  host.replaceError = 0;
  state.lock.reset();  // the refused start has ended
  {
    LinuxHost other;
    std::unique_ptr<HostFile> held;
    ASSERT_EQ(other.openFile(d + "AREAS.$NW", OpenMode::ReadWrite, held), dos::kOk);
    ASSERT_EQ(held->lockRegion(0, 1), dos::kOk);
    console.screen.clear();
    SetupState busy;
    EXPECT_EQ(RunStartup(host, console, places, busy), 2);
    EXPECT_NE(console.screen.find("\aNODE.VMR and AREAS.VMR are being replaced by another "
                                  "program (VMRPAIR.$$$); try again when it is done\n"),
              std::string::npos)
        << console.screen;
    untouched();
    IgnoreStatus(held->close());
    busy.lock.reset();
  }
  SetupState later;
  ASSERT_EQ(RunStartup(host, console, places, later), 0) << console.screen;
  EXPECT_EQ(later.areaNames[6], "NEW.ECHO");
}

TEST_F(StartupTest, FailuresAndTheirTexts) {
  struct Case {
    const char* what;
    std::function<void()> damage;
    std::string text;
  };
  // 201 nodes is one over the limit that TwoHundredNodesLoad reaches. 641 bytes is less than one
  // 794-byte node record, and 499 * 400 = 199600 bytes is one area short of 200000.
  const Case cases[] = {
      {"no VELMOR.CFG", [&] { IgnoreStatus(host.removeFile(d + "VELMOR.CFG")); },
       "\aError opening " + d + "VELMOR.CFG\n"},
      {"201 nodes", [&] { Complete(201); }, "\aError! Not enough memory for all nodes.\n"},
      {"old node file", [&] { dir.writeFile("NODE.VMR", std::string(641, '\0')); },
       "\aWrong version of " + d +
           "NODE.VMR\nPlease use the corresponding Velmor Setup Program\nfor this version of "
           "your nodefile.\n"},
      {"499 areas", [&] { dir.writeFile("AREAS.VMR", std::string(400 * 499, '\0')); },
       "\aWrong version of " + d +
           "AREAS.VMR\nPlease use the corresponding Velmor Setup Program for this version\nof "
           "your areafile.\n"},
  };
  for (const Case& c : cases) {
    // Damage from the previous case is still on disk, so the files are rewritten first; c.damage()
    // has to come after this or it would be overwritten.
    Complete(2);
    dir.writeFile("VELMOR.CFG", "NODEADR 2:240/5\n");
    c.damage();
    ScriptedConsole con;
    SetupState s;
    EXPECT_EQ(RunStartup(host, con, places, s), 2) << c.what;
    EXPECT_EQ(con.screen, c.text) << c.what;
  }
}

// The failures that only a disk or another program can cause: a help
// file that cannot be read, a data file that goes away between the look
// and the open, a close that fails.
TEST_F(StartupTest, FilesThatCannotBeOpenedOrClosed) {
  struct Case {
    const char* what;
    std::function<void()> damage;
    std::string text;
  };
  // The n-th open of `name` finds it gone (or, with `closing`, every
  // close from then on fails).
  auto onOpen = [&](const std::string& name, int n, bool closing) {
    // The hook outlives this call, so it holds copies of name, n and closing. The counter sits
    // behind a shared pointer because a non-mutable lambda cannot change an int it captured by
    // value.
    auto count = std::make_shared<int>(0);
    host.beforeOpen = [=, this](const std::string& path, OpenMode) {
      // The path is tested first, so opens of other files are not counted. With n = 2 the first
      // open of NODE.VMR passes and the second triggers the fault.
      if (path != d + name || ++*count != n) return;
      if (closing) {
        host.closeError = dos::kWriteFault;
      } else {
        IgnoreStatus(host.removeFile(path));
      }
    };
  };
  const Case cases[] = {
      {"help file unreadable",
       [&] {
         // A directory under the help file's name is found but cannot be read as a file, which
         // gives a different text from a missing help file.
         IgnoreStatus(host.removeFile(d + "VMRSETUP.HLP"));
         dir.makeDir("VMRSETUP.HLP");
       },
       "\aHelp initialisation Error.\n"},
      {"NODE.VMR gone at the version test", [&] { onOpen("NODE.VMR", 1, false); },
       "\aError opening " + d + "NODE.VMR while checking version\n"},
      {"NODE.VMR not closed at the version test", [&] { onOpen("NODE.VMR", 1, true); },
       "\aError closing NODE.VMR while checking version\n"},
      {"NODE.VMR gone after the version test", [&] { onOpen("NODE.VMR", 2, false); },
       "\aError opening " + d + "NODE.VMR\n"},
      {"AREAS.VMR gone at the version test", [&] { onOpen("AREAS.VMR", 1, false); },
       "\aError opening " + d + "AREAS.VMR while checking version\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The first case leaves a directory here, which must go before the file can be written;
    // remove_all handles both kinds.
    std::filesystem::remove_all(dir.path("VMRSETUP.HLP"));
    dir.writeFile("VMRSETUP.HLP", HelpText());
    Complete(2);
    // Both faults live in the shared host, and closeError stays set once the hook has set it, so
    // they would otherwise reach the next case.
    host.beforeOpen = nullptr;
    host.closeError = dos::kOk;
    c.damage();
    ScriptedConsole con;
    SetupState s;
    EXPECT_EQ(RunStartup(host, con, places, s), 2);
    EXPECT_EQ(con.screen, c.text);
  }
  host.beforeOpen = nullptr;
  host.closeError = dos::kOk;
}

TEST_F(StartupTest, TwoHundredNodesLoad) {
  Complete(200);
  ASSERT_EQ(Run(), 0) << console.screen;
  EXPECT_EQ(state.nodes.size(), 200u);
}

TEST_F(StartupTest, HelpFileFailures) {
  Complete(1);
  struct Case {
    std::string content;  // empty: no file
    std::uint32_t memory;
    std::string text;
  };
  const std::string mark = std::string(kHelpMark) + "\n";
  // In order: no file, a topic without @end, a first line that is not the mark, a topic without a
  // number, and a good file with a largest memory block of just 10 bytes.
  const Case cases[] = {
      {"", 500000, "\aHelpfile VMRSETUP.HLP not found.\n"},
      {mark + "@10 Username\nThe name.\n", 500000, "\aUnexpected End of File in VMRSETUP.HLP\n"},
      {"Some other file\n", 500000, "\aVMRSETUP.HLP is not a valid helpfile.\n"},
      {mark + "@Username\n@end\n", 500000, "\aVMRSETUP.HLP is not a valid helpfile.\n"},
      {HelpText(), 10, "Not enough Memory.\n"},
  };
  for (const Case& c : cases) {
    IgnoreStatus(host.removeFile(d + "VMRSETUP.HLP"));
    if (!c.content.empty()) dir.writeFile("VMRSETUP.HLP", c.content);
    host.memoryLargestBlock = c.memory;
    ScriptedConsole con;
    SetupState s;
    EXPECT_EQ(RunStartup(host, con, places, s), 2);
    EXPECT_EQ(con.screen, c.text);
  }
}

TEST_F(StartupTest, HelpFileFoundWhereTheProjectInstallsIt) {
  Complete(1);
  IgnoreStatus(host.removeFile(d + "VMRSETUP.HLP"));
  dir.makeDir("share");
  dir.writeFile("share/VMRSETUP.HLP", HelpText());
  places.besideProgram = dir.path("nowhere/VMRSETUP.HLP");
  places.installed = dir.path("share/VMRSETUP.HLP");
  ASSERT_EQ(Run(), 0) << console.screen;
  ASSERT_NE(state.help.find(10), nullptr);
  // The setup directory's own copy comes first.
  dir.writeFile("VMRSETUP.HLP", std::string(kHelpMark) + "\n@20 Own\nmine\n@end\n");
  state.lock.reset();  // the first program has ended
  SetupState again;
  ASSERT_EQ(RunStartup(host, console, places, again), 0);
  EXPECT_EQ(again.help.find(10), nullptr);
  EXPECT_NE(again.help.find(20), nullptr);
}

TEST_F(StartupTest, UserKeysOfAnEarlierRunAreLoadedButNeverCreated) {
  Complete(1);
  std::vector<std::uint8_t> keys(256 * 9, 0);
  testing::SetText(keys, 256 * 8, "echo ten");
  dir.writeFile("USERKEYS.VMR", std::string(keys.begin(), keys.end()));
  ASSERT_EQ(Run(), 0);
  EXPECT_EQ(state.userKeys[8].text, "echo ten");
  // A file of the wrong size is left alone and the keys stay empty.
  dir.writeFile("USERKEYS.VMR", std::string(256 * 8, '\0'));
  state.lock.reset();  // the first program has ended
  SetupState again;
  ASSERT_EQ(RunStartup(host, console, places, again), 0);
  EXPECT_TRUE(again.userKeys[8].text.empty());
  EXPECT_EQ(dir.readFile("USERKEYS.VMR"), std::string(256 * 8, '\0'));
}

}  // namespace
}  // namespace vmr::setup
