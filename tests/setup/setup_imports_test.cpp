// The three imports over byte fixtures laid down here from the foreign
// layouts (FOLDER.FD 122-byte records, MESSAGES.RA 128-byte records,
// AREAS.BBS text), and one FOLDER.FD made by vmrtofd read back.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "datafiles/data_file_pair.h"
#include "datafiles/record_bytes.h"
#include "host/fake_host.h"
#include "setup/setup_imports.h"
#include "support/scratch_dir.h"

namespace vmr::setup {
namespace {

using testing::SetText;
using testing::SetWord;

// Words are stored low byte first: the bytes F0 00 read as 240.
unsigned Word(const std::array<std::uint8_t, 400>& r, std::size_t off) { return r[off] | (r[off + 1] << 8); }
template <std::size_t N>
std::string Text(const std::array<std::uint8_t, N>& r, std::size_t off) {
  // The byte at off is the length and the characters follow it, so a 7 at offset 0 takes bytes 1
  // to 7.
  return std::string(r.begin() + static_cast<std::ptrdiff_t>(off + 1),
                     r.begin() + static_cast<std::ptrdiff_t>(off + 1 + r[off]));
}

// The same low-byte-first order as Word, but for a 794-byte node record.
void SetWordArray(std::array<std::uint8_t, 794>& b, std::size_t off, unsigned value) {
  b[off] = static_cast<std::uint8_t>(value & 0xFF);
  b[off + 1] = static_cast<std::uint8_t>(value >> 8);
}

// ---- FOLDER.FD ----

std::vector<std::uint8_t> Folder(const std::string& title, std::uint32_t flags, unsigned board,
                                 const std::string& path = "") {
  // Path and title are plain bytes padded with zeros, without a length byte: the path from 0, the
  // title from 65 and at most 41 long. The flags take four bytes from 107, lowest first, and the
  // board is the word at 120.
  std::vector<std::uint8_t> r(122, 0);
  for (std::size_t i = 0; i < path.size(); ++i) r[i] = static_cast<std::uint8_t>(path[i]);
  for (std::size_t i = 0; i < title.size() && i < 41; ++i) r[65 + i] = static_cast<std::uint8_t>(title[i]);
  r[107] = static_cast<std::uint8_t>(flags);
  r[108] = static_cast<std::uint8_t>(flags >> 8);
  r[109] = static_cast<std::uint8_t>(flags >> 16);
  r[110] = static_cast<std::uint8_t>(flags >> 24);
  SetWord(r, 120, board);
  return r;
}

void Append(std::vector<std::uint8_t>& file, const std::vector<std::uint8_t>& r) {
  file.insert(file.end(), r.begin(), r.end());
}

TEST(FolderImport, HudsonBoardsDirectoryFoldersAndTitles) {
  std::vector<std::uint8_t> fd;
  Append(fd, Folder("  LOCAL.CHAT  ", 0x90000006, 12));  // Hudson, board 12
  Append(fd, Folder("NETMAIL", 0x00000004, 0, "  C:\\FD\\MAIL  "));
  Append(fd, Folder(std::string(40, 'T'), 0x80000006, 0, "D:\\ECHO\\T"));
  Append(fd, Folder("THIRD", 0x40000000, 7, "X"));  // directory folder: its board byte does not count
  Append(fd, Folder("ZERO", 0x10000000, 0));         // a Hudson folder without a board
  fd.resize(fd.size() + 60, 0xEE);                   // a partial record at the end
  std::vector<AreaRecordBytes> areas(500);
  areas[11][399] = 0x77;  // whatever area 12 held is replaced whole
  areas[299][0] = 3;
  AreaNames names;
  std::vector<NodeRecordBytes> noNodes;
  const ImportOutcome out = ImportFolders(fd, areas, names, noNodes);
  EXPECT_EQ(out.imported, 4);
  EXPECT_EQ(Text(areas[11], 0), "LOCAL.CHAT");
  EXPECT_EQ(areas[11][103], 0);
  EXPECT_EQ(areas[11][104], 0);
  EXPECT_EQ(areas[11][399], 0);
  EXPECT_EQ(names[11], "LOCAL.CHAT");
  EXPECT_EQ(Text(areas[200], 0), "NETMAIL");
  EXPECT_EQ(areas[200][103], 1);
  EXPECT_EQ(Text(areas[200], 104), "C:\\FD\\MAIL");
  EXPECT_EQ(Text(areas[201], 0), std::string(40, 'T'));  // a 40-character title whole
  EXPECT_EQ(Text(areas[202], 0), "THIRD");
  EXPECT_EQ(Text(areas[202], 104), "X");
  EXPECT_EQ(areas[6], AreaRecordBytes{});
  EXPECT_EQ(areas[299][0], 3);  // untouched
  const std::vector<std::string> window = {
      "    LOCAL.CHAT    --> 12",
      "  NETMAIL  --> 201",
      "  " + std::string(40, 'T') + " --> 202",
      "  THIRD  --> 203",
      "  ZERO  --> not imported: board 0 is no area number",
  };
  EXPECT_EQ(out.window, window);
  // IMPORT.LOG: the same lines, the folder left out included.
  std::vector<std::string> log = {"  The following Areas were imported from FOLDER.FD :", ""};
  log.insert(log.end(), window.begin(), window.end());
  log.insert(log.end(), {"", "  4 Echos imported."});
  EXPECT_EQ(out.log, log);
}

TEST(FolderImport, NoDirectoryFolderPastArea500) {
  std::vector<std::uint8_t> fd;
  for (int i = 0; i < 301; ++i) Append(fd, Folder("D" + std::to_string(i), 0, 0, "P"));
  std::vector<AreaRecordBytes> areas(500);
  AreaNames names;
  std::vector<NodeRecordBytes> noNodes;
  const ImportOutcome out = ImportFolders(fd, areas, names, noNodes);
  EXPECT_EQ(out.imported, 300);
  EXPECT_EQ(names[499], "D299");
  EXPECT_EQ(out.window.back(), "  D300  --> not imported: no area number left above 500");
  ASSERT_GE(out.log.size(), 3u);
  EXPECT_EQ(out.log[out.log.size() - 3], "  D300  --> not imported: no area number left above 500");
  EXPECT_EQ(out.log.back(), "  300 Echos imported.");
  EXPECT_EQ(areas.size(), 500u);
}

TEST(FolderImport, WhatVmrtofdWritesComesBackIntoTheSameAreas) {
  testing::ScratchDir dir;
  std::vector<std::uint8_t> file(200000, 0);
  auto area = [&](int n, const std::string& name, std::uint8_t type, const std::string& path) {
    std::vector<std::uint8_t> r(400, 0);
    SetText(r, 0, name);
    r[102] = type;
    if (!path.empty()) {
      r[103] = 1;
      SetText(r, 104, path);
    }
    std::copy(r.begin(), r.end(), file.begin() + (n - 1) * 400);
  };
  area(1, "NETMAIL", 1, "");
  area(17, "FIDO.GER", 0, "");
  area(200, "LOCAL", 2, "");
  area(150, "DIRAREA", 0, "C:\\MSG\\DIR");
  area(250, "PASSTHRU", 0, "");  // above 200: vmrtofd writes no folder
  dir.writeFile("AREAS.VMR", testing::AsString(file));
  const std::string command = "cd '" + dir.root() + "' && '" + std::string(VMR_BINARY_DIR) +
                              "/vmrtofd' >/dev/null 2>&1";
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const std::vector<std::uint8_t> fd = testing::AsBytes(dir.readFile("FOLDER.FD"));
  ASSERT_EQ(fd.size(), 4u * 122);

  std::vector<AreaRecordBytes> areas(500);
  AreaNames names;
  std::vector<NodeRecordBytes> noNodes;
  const ImportOutcome out = ImportFolders(fd, areas, names, noNodes);
  EXPECT_EQ(out.imported, 4);
  EXPECT_EQ(names[0], "NETMAIL");
  EXPECT_EQ(names[16], "FIDO.GER");
  EXPECT_EQ(names[199], "LOCAL");
  // A directory folder carries no area number: it gets the first free
  // number from 201, with its path.
  EXPECT_EQ(names[200], "DIRAREA");
  EXPECT_EQ(Text(areas[200], 104), "C:\\MSG\\DIR");
  EXPECT_EQ(areas[200][103], 1);
  EXPECT_EQ(names[149], "");
  EXPECT_EQ(names[249], "");
}

// ---- MESSAGES.RA ----

std::vector<std::uint8_t> RaArea(const std::string& name, std::uint8_t type, unsigned read, unsigned write,
                                 const std::string& origin) {
  // Name and origin are texts with a length byte, at 0 and 66. The type is byte 41, and the read
  // and write levels are words at 48 and 54.
  std::vector<std::uint8_t> r(128, 0);
  SetText(r, 0, name);
  r[41] = type;
  SetWord(r, 48, read);
  SetWord(r, 54, write);
  SetText(r, 66, origin);
  return r;
}

TEST(RaImport, RecordKIsAreaKPlusOne) {
  std::vector<std::uint8_t> ra;
  Append(ra, RaArea("Local chat", 0, 10, 20, "Our BBS"));
  Append(ra, RaArea("   ", 2, 0, 0, ""));  // blank: area 2 untouched
  Append(ra, RaArea("Netmail", 1, 5, 6, ""));
  Append(ra, RaArea("Fido", 2, 7, 8, std::string(60, 'o')));
  Append(ra, RaArea("Odd", 9, 0, 0, ""));
  std::vector<AreaRecordBytes> areas(500);
  areas[1][0] = 4;
  areas[1][1] = 'K';
  AreaNames names;
  std::vector<NodeRecordBytes> noNodes;
  names[1] = "KEEP";
  const ImportOutcome out = ImportRaAreas(ra, areas, names, noNodes);
  EXPECT_EQ(out.imported, 4);
  struct Expected {
    int area;
    std::uint8_t mailType;
    unsigned read, write;
    std::string description, origin;
  } expected[] = {
      {1, 2, 10, 20, "Local chat", "Our BBS"},
      {3, 1, 5, 6, "Netmail", ""},
      {4, 0, 7, 8, "Fido", std::string(60, 'o')},
      {5, 0, 0, 0, "Odd", ""},
  };
  for (const Expected& e : expected) {
    const AreaRecordBytes& r = areas[static_cast<std::size_t>(e.area - 1)];
    EXPECT_EQ(Text(r, 0), "Imported from RA - Echoname missing") << e.area;
    EXPECT_EQ(Text(r, 41), e.description) << e.area;
    EXPECT_EQ(r[102], e.mailType) << e.area;
    EXPECT_EQ(Word(r, 165), e.read) << e.area;
    EXPECT_EQ(Word(r, 167), e.write) << e.area;
    EXPECT_EQ(Text(r, 169), e.origin) << e.area;
  }
  EXPECT_EQ(names[1], "KEEP");
  EXPECT_EQ(areas[1][1], 'K');
  EXPECT_EQ(out.window[0], "   Local chat" + std::string(30, ' ') + " --> 1");
}

TEST(RaImport, RecordsPastThe500thAreLeftOut) {
  std::vector<std::uint8_t> ra;
  for (int i = 0; i < 501; ++i) Append(ra, RaArea("A" + std::to_string(i), 2, 0, 0, ""));
  std::vector<AreaRecordBytes> areas(500);
  AreaNames names;
  std::vector<NodeRecordBytes> noNodes;
  const ImportOutcome out = ImportRaAreas(ra, areas, names, noNodes);
  EXPECT_EQ(out.imported, 500);
  EXPECT_EQ(areas.size(), 500u);
  const std::string skipped = "   " + PadRight("A500", 40) + " --> not imported: no area 501";
  EXPECT_EQ(out.window.back(), skipped);
  ASSERT_EQ(out.log.size(), 2u + 501u + 2u);
  EXPECT_EQ(out.log.front(), "   The following Areas were imported from MESSAGES.RA :");
  EXPECT_EQ(out.log[2], "   " + PadRight("A0", 40) + " --> 1");
  EXPECT_EQ(out.log[502], skipped);
  EXPECT_EQ(out.log.back(), "   500 Echos imported.");
}

// ---- AREAS.BBS ----

const NetAddress kMain{2, 240, 5, 0};

TEST(AreasBbsImport, AreasNodesAndTheLog) {
  const std::string bbs =
      "; a comment\r\n"
      "My BBS origin line\r\n"
      "-PASSWORD whatever\r\n"
      "  indented: skipped\r\n"
      "\r\n"
      "12 fido.ger 1:2/3 4 5.1\r\n"
      "P PASS.ONE 2:2/3 7\r\n"
      "#/msg/dir DIR.ECHO 1:2/4\r\n"
      "p\tTABBED\r\n";
  const AreasBbsImport plan = PlanAreasBbsImport(bbs, kMain);
  EXPECT_EQ(plan.imported, 4);
  EXPECT_EQ(Text(plan.areas[11], 0), "FIDO.GER");
  EXPECT_EQ(Word(plan.areas[11], 230), 2u);
  EXPECT_EQ(Word(plan.areas[11], 232), 240u);
  EXPECT_EQ(Word(plan.areas[11], 234), 5u);
  EXPECT_EQ(Text(plan.areas[200], 0), "PASS.ONE");
  EXPECT_EQ(plan.areas[200][103], 0);
  EXPECT_EQ(Text(plan.areas[201], 0), "DIR.ECHO");
  EXPECT_EQ(plan.areas[201][103], 1);
  EXPECT_EQ(Text(plan.areas[201], 104), "/msg/dir");
  EXPECT_EQ(Text(plan.areas[202], 0), "TABBED");
  EXPECT_EQ(plan.names[11], "FIDO.GER");

  // 1:2/3 4 5.1 are three systems; 2:2/3 is 1:2/3 again (the zone is not
  // compared, the first zone stays); 7 after it is 2:2/7.
  struct Sys {
    unsigned zone, net, node, point;
    std::vector<int> areas;
  } systems[] = {
      {1, 2, 3, 0, {12, 201}},
      {1, 2, 4, 0, {12, 202}},
      {1, 2, 5, 1, {12}},
      {2, 2, 7, 0, {201}},
  };
  ASSERT_EQ(plan.nodes.size(), std::size(systems));
  for (std::size_t i = 0; i < plan.nodes.size(); ++i) {
    const auto& n = plan.nodes[i];
    const Sys& s = systems[i];
    std::array<std::uint8_t, 794> expected{};
    SetWordArray(expected, 0, s.point);
    SetWordArray(expected, 2, s.node);
    SetWordArray(expected, 4, s.net);
    SetWordArray(expected, 6, s.zone);
    SetWordArray(expected, 8, 2);  // our address towards it: the main address
    SetWordArray(expected, 10, 240);
    SetWordArray(expected, 12, 5);
    expected[38] = 7;
    std::copy_n("Unknown", 7, expected.begin() + 39);
    for (int a : s.areas) expected[293 + static_cast<std::size_t>(a)] = 1;
    EXPECT_EQ(n, expected) << i;
  }

  const std::vector<std::string> log = {
      "   The following Areas were imported from AREAS.BBS :",
      "",
      "",
      "   FIDO.GER" + std::string(32, ' ') + " --> 12",
      "   1:2/3.0  new system, linked",
      "   1:2/4.0  new system, linked",
      "   1:2/5.1  new system, linked",
      "",
      "   PASS.ONE" + std::string(32, ' ') + " --> 201",
      "   2:2/3.0  linked",
      "   2:2/7.0  new system, linked",
      "",
      "   DIR.ECHO" + std::string(32, ' ') + " --> 202",
      "   1:2/4.0  linked",
      "",
      "   TABBED" + std::string(34, ' ') + " --> 203",
      "",
      "   4 Echos imported, 4 new systems.",
  };
  EXPECT_EQ(plan.log, log);
  EXPECT_EQ(plan.window.front(), "   Importing Echos...");
  EXPECT_EQ(plan.window.size(), log.size() - 4 + 1);
}

// The one line that is no comment is used up as the origin, so no areas follow. The plan still
// holds all 500 area records, empty.
TEST(AreasBbsImport, OnlyTheOriginLineImportsNothing) {
  const AreasBbsImport plan = PlanAreasBbsImport(";comment\nOrigin of my system\n", kMain);
  EXPECT_EQ(plan.imported, 0);
  EXPECT_TRUE(plan.nodes.empty());
  EXPECT_EQ(plan.areas, std::vector<AreaRecordBytes>(500));
}

TEST(AreasBbsImport, LinesThatDoNotFitAreLeftOutAndSaySo) {
  // "origin" has to come first, or the 501 line would be taken for the origin and not be refused.
  // Each of the other four lines fails for a reason of its own or a form of its own.
  std::string bbs = "origin\n501 TOO.HIGH 1:2/3\n0 ZERO 1:2/3\n/plain/path PATH.ECHO 1:2/3\n7\n";
  // One P line more than the 300 numbers from 201 to 500, so PT299 gets area 500 and PT300 none.
  for (int i = 0; i < 301; ++i) bbs += "P PT" + std::to_string(i) + "\n";
  const AreasBbsImport plan = PlanAreasBbsImport(bbs, kMain);
  EXPECT_EQ(plan.imported, 300);
  EXPECT_TRUE(plan.nodes.empty());  // the left-out lines link nobody
  // True only when both the log and the window hold the line, since a line left out has to be told
  // in both.
  auto has = [&](const std::string& line) {
    return std::find(plan.log.begin(), plan.log.end(), line) != plan.log.end() &&
           std::find(plan.window.begin(), plan.window.end(), line) != plan.window.end();
  };
  EXPECT_TRUE(has("   TOO.HIGH" + std::string(32, ' ') + " --> not imported: board 501 is past area 500"));
  EXPECT_TRUE(has("   ZERO" + std::string(36, ' ') + " --> not imported: \"0\" is no board number, P or #directory"));
  EXPECT_TRUE(has("   PATH.ECHO" + std::string(31, ' ') +
                  " --> not imported: \"/plain/path\" is no board number, P or #directory"));
  EXPECT_TRUE(has("   7 --> not imported: no echo tag"));
  EXPECT_TRUE(has("   PT300" + std::string(35, ' ') + " --> not imported: no free area number left above 500"));
  EXPECT_EQ(plan.names[499], "PT299");
}

TEST(AreasBbsImport, NoMoreThan100Systems) {
  std::string bbs = "origin\n";
  for (int area = 1; area <= 11; ++area) {
    bbs += std::to_string(area) + " MANY" + std::to_string(area);
    // Area 1 links nodes 1 to 10, area 2 links 11 to 20, and area 10 ends at 100. The min leaves
    // area 11 with node 101 alone, the first system past the limit.
    for (int n = area * 10 - 9; n <= std::min(area * 10, 101); ++n) bbs += " 1:2/" + std::to_string(n);
    bbs += "\n";
  }
  const AreasBbsImport plan = PlanAreasBbsImport(bbs, kMain);
  EXPECT_EQ(plan.nodes.size(), 100u);
  // Third from the end again, before the empty line and the count.
  EXPECT_EQ(plan.log[plan.log.size() - 3], "   1:2/101.0 not added: more than 100 systems");
}

}  // namespace
}  // namespace vmr::setup

namespace vmr::setup {
namespace {

// The old and the new pair of data files of the tests below, as bytes.
struct Pairs {
  // The new pair has one node record and the old one two, so the node files differ in length as
  // well as in content. The strings are filled in the constructor, once the marks below are set.
  AreasBbsImport plan = PlanAreasBbsImport("origin\n1 NEW 1:2/3\n", kMain);
  std::vector<NodeRecordBytes> oldNodes = std::vector<NodeRecordBytes>(2);
  std::vector<AreaRecordBytes> oldAreas = std::vector<AreaRecordBytes>(500);
  std::string oldN, oldA, newN, newA;

  Pairs() {
    // The marks keep the old records from being all zeros, so a file that was blanked cannot pass
    // for the old one.
    oldNodes[0][38] = 3;
    oldNodes[1][38] = 4;
    oldAreas[4][0] = 1;
    oldAreas[4][1] = 'O';
    oldN = BytesOf(oldNodes);
    oldA = BytesOf(oldAreas);
    newN = BytesOf(plan.nodes);
    newA = BytesOf(plan.areas);
  }
  template <typename Records>
  static std::string BytesOf(const Records& records) {
    // Records lie in the file end to end with nothing between them, so this is what the whole file
    // must read as.
    std::string s;
    for (const auto& r : records) s.append(r.begin(), r.end());
    return s;
  }
  void Lay(testing::ScratchDir& dir) const {
    dir.writeFile("NODE.VMR", oldN);
    dir.writeFile("AREAS.VMR", oldA);
  }
};

// Nothing of a change of both files is left in the data directory.
void ExpectNoChangeLeft(const testing::ScratchDir& dir, const std::string& where) {
  // Callers use this only after the change was finished or undone. A change that is still pending
  // needs its files for the next start.
  for (const char* name : {"NODE.$NW", "AREAS.$NW", "VMRPAIR.$$$", "VMRPAIR.$00", "NODE.$$$"}) {
    EXPECT_FALSE(dir.exists(name)) << name << " " << where;
  }
}

// Putting an import in place, with each write of it failing in turn (one
// failing write, or a disk that fails from then on): the two files are
// both old or both new, and the answer says which.
TEST(AreasBbsReplaceTest, NeverHalfAnImport) {
  const Pairs p;
  std::set<AreasBbsReplace> seen;
  for (bool allAfter : {false, true}) {
    bool finished = false;
    // n is the write that fails. Once n is larger than the number of writes the import makes,
    // nothing fails, the answer is kDone and the loop ends; 40 only stops a loop that never gets
    // there.
    for (std::uint64_t n = 1; !finished && n < 40; ++n) {
      // Each pass needs a fresh directory, because copies left in cwd would stop the next import.
      testing::ScratchDir dir;
      const std::string d = dir.root() + "/";
      const std::string cwd = dir.makeDir("cwd");
      p.Lay(dir);
      FakeHost host;
      host.failWriteNumber(n, allAfter);
      const AreasBbsReplace r = ReplaceWithAreasBbsImport(host, d, cwd, p.plan, p.oldNodes, p.oldAreas);
      const std::string nodes = dir.readFile("NODE.VMR"), areas = dir.readFile("AREAS.VMR");
      // A failed import must take back its own copies, or the next try would be refused because of
      // them.
      const bool oldKept = dir.exists("cwd/NODE.OLD") || dir.exists("cwd/AREAS.OLD");
      seen.insert(r);
      ExpectNoChangeLeft(dir, std::to_string(n));
      if (r == AreasBbsReplace::kDone) {
        EXPECT_EQ(nodes, p.newN);
        EXPECT_EQ(areas, p.newA);
        EXPECT_EQ(dir.readFile("cwd/NODE.OLD"), p.oldN);
        EXPECT_EQ(dir.readFile("cwd/AREAS.OLD"), p.oldA);
        finished = true;
      } else {
        EXPECT_EQ(nodes, p.oldN) << n << " " << static_cast<int>(r);
        EXPECT_EQ(areas, p.oldA) << n;
        EXPECT_FALSE(oldKept) << n;
      }
    }
    EXPECT_TRUE(finished) << allAfter;
  }
  // Every way of failing was met on the way.
  EXPECT_EQ(seen, (std::set<AreasBbsReplace>{AreasBbsReplace::kDone, AreasBbsReplace::kNodeOldExists,
                                             AreasBbsReplace::kAreasOldExists, AreasBbsReplace::kNotWritten}));
}

// A rename that fails: the first one (nothing is in place yet) undoes the
// change; the second one (NODE.VMR is new already) is tried once more and
// then left for the next start, which completes it.
TEST(AreasBbsReplaceTest, AFailingRenameUndoesOrIsCompletedAtTheNextStart) {
  const Pairs p;
  struct Case {
    const char* failingRename;  // the name the failing rename gives
    AreasBbsReplace answer;
  };
  // NODE.VMR is renamed into place before AREAS.VMR, which is why the same error gives a different
  // answer for each.
  for (const Case c : {Case{"NODE.VMR", AreasBbsReplace::kNotWritten}, Case{"AREAS.VMR", AreasBbsReplace::kPending}}) {
    SCOPED_TRACE(c.failingRename);
    testing::ScratchDir dir;
    const std::string d = dir.root() + "/";
    const std::string cwd = dir.makeDir("cwd");
    p.Lay(dir);
    FakeHost host;
    const std::string failing = d + c.failingRename;
    // The hook looks at the target name on every attempt, so the second try for AREAS.VMR fails
    // like the first, while renames to other names go through.
    host.beforeRename = [&](const std::string&, const std::string& to) {
      if (to == failing) host.replaceError = dos::kAccessDenied;
    };
    EXPECT_EQ(ReplaceWithAreasBbsImport(host, d, cwd, p.plan, p.oldNodes, p.oldAreas), c.answer);
    if (c.answer == AreasBbsReplace::kNotWritten) {
      EXPECT_EQ(dir.readFile("NODE.VMR"), p.oldN);
      EXPECT_EQ(dir.readFile("AREAS.VMR"), p.oldA);
      EXPECT_FALSE(dir.exists("cwd/NODE.OLD") || dir.exists("cwd/AREAS.OLD"));
      ExpectNoChangeLeft(dir, "undone");
      continue;
    }
    // The window tells the sysop; the old files are kept.
    EXPECT_EQ(dir.readFile("NODE.VMR"), p.newN);
    // The one moment when the pair is mixed on disk: new nodes with old areas. The next start has
    // to resolve it.
    EXPECT_EQ(dir.readFile("AREAS.VMR"), p.oldA);
    EXPECT_EQ(dir.readFile("cwd/NODE.OLD"), p.oldN);
    EXPECT_EQ(dir.readFile("cwd/AREAS.OLD"), p.oldA);
    // A host without the hook plays the next start, where the rename works.
    FakeHost next;
    EXPECT_EQ(FinishPairReplacement(next, d), PairRecovery::kFinished);
    EXPECT_EQ(dir.readFile("NODE.VMR"), p.newN);
    EXPECT_EQ(dir.readFile("AREAS.VMR"), p.newA);
    ExpectNoChangeLeft(dir, "completed");
  }
}

// The import killed before each of its steps in turn (every write,
// rename and removal), as a machine that dies or a sysop's kill would end
// it; then whoever opens the data files next (the setup program or the
// processor) finishes or removes what it left. The two files are the old
// pair or the new pair, never one of each, and a NODE.OLD or AREAS.OLD
// that exists is a whole copy.
TEST(AreasBbsReplaceTest, KilledAtEveryStepLeavesTheOldPairOrTheNewOne) {
  const Pairs p;
  bool sawOld = false, sawNew = false, completed = false;
  int n = 1;
  // With S steps, passes 1 to S are killed and pass S + 1 completes. The last increment leaves n
  // at S + 2, so the final check against 11 asks for at least nine steps.
  for (; n < 60 && !completed; ++n) {
    SCOPED_TRACE(n);
    testing::ScratchDir dir;
    const std::string d = dir.root() + "/";
    const std::string cwd = dir.makeDir("cwd");
    p.Lay(dir);
    // Empties the output buffers before the fork, so the child has no copy of pending text to
    // print a second time.
    std::fflush(nullptr);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      FakeHost host;
      int step = 0;
      // Runs before the step itself, so pass n ends with n - 1 steps done. _exit runs no
      // destructors and no exit handlers, which is as near to a kill as the child can get by
      // itself.
      auto count = [&] {
        if (++step == n) ::_exit(9);
      };
      // All three hooks share one counter, so n runs through the steps in the order they really
      // happen, whatever their kind.
      host.beforeWrite = [&](std::uint64_t) { count(); };
      host.beforeRename = [&](const std::string&, const std::string&) { count(); };
      host.beforeRemove = [&](const std::string&) { count(); };
      const AreasBbsReplace r = ReplaceWithAreasBbsImport(host, d, cwd, p.plan, p.oldNodes, p.oldAreas);
      ::_exit(r == AreasBbsReplace::kDone ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    // 9 means killed at step n and 0 means done. 1 would mean the import gave another answer
    // although no write or rename was made to fail.
    ASSERT_NE(WEXITSTATUS(status), 1);
    completed = WEXITSTATUS(status) == 0;

    FakeHost next;
    // Also run after the pass that completed, where it must find nothing to spoil.
    const PairRecovery recovered = FinishPairReplacement(next, d);
    EXPECT_NE(recovered, PairRecovery::kBusy);
    EXPECT_NE(recovered, PairRecovery::kFailed);
    const std::string nodes = dir.readFile("NODE.VMR"), areas = dir.readFile("AREAS.VMR");
    // Both files are compared together: new nodes beside old areas make both flags false and fail
    // the check below.
    const bool isOld = nodes == p.oldN && areas == p.oldA;
    const bool isNew = nodes == p.newN && areas == p.newA;
    EXPECT_TRUE(isOld || isNew);
    sawOld = sawOld || isOld;
    sawNew = sawNew || isNew;
    if (completed) {
      EXPECT_TRUE(isNew);
    }
    // With the new pair in place both copies must exist, since they are then the only record of
    // the old data. With the old pair a copy may be absent, but one that exists must be whole.
    if (isNew) {
      EXPECT_EQ(dir.readFile("cwd/NODE.OLD"), p.oldN);
      EXPECT_EQ(dir.readFile("cwd/AREAS.OLD"), p.oldA);
    } else {
      if (dir.exists("cwd/NODE.OLD")) {
        EXPECT_EQ(dir.readFile("cwd/NODE.OLD"), p.oldN);
      }
      if (dir.exists("cwd/AREAS.OLD")) {
        EXPECT_EQ(dir.readFile("cwd/AREAS.OLD"), p.oldA);
      }
    }
    ExpectNoChangeLeft(dir, "after the next start");
  }
  EXPECT_TRUE(completed);
  // Both outcomes have to turn up, or the kills never fell on both sides of the point from which
  // the change is carried through.
  EXPECT_TRUE(sawOld);
  EXPECT_TRUE(sawNew);
  // The two copies, the two new files, the note and the renames: every
  // one of them was a place to die.
  EXPECT_GE(n, 11);
}

// A copy that is already in cwd may be the sysop's only one, so the import has to stop without
// overwriting it and without touching either data file.
TEST(AreasBbsReplaceTest, AnOldFileLeftFromBeforeStopsEverything) {
  const AreasBbsImport plan = PlanAreasBbsImport("origin\n1 NEW 1:2/3\n", kMain);
  for (const char* existing : {"NODE.OLD", "AREAS.OLD"}) {
    testing::ScratchDir dir;
    const std::string cwd = dir.makeDir("cwd");
    dir.writeFile("NODE.VMR", "");
    dir.writeFile("AREAS.VMR", std::string(200000, 'a'));
    dir.writeFile(std::string("cwd/") + existing, "kept");
    FakeHost host;
    // The areas handed over are zeros while the file is all 'a', so writing either the old or the
    // new areas to AREAS.VMR would show.
    const AreasBbsReplace r = ReplaceWithAreasBbsImport(host, dir.root() + "/", cwd, plan, {},
                                                        std::vector<AreaRecordBytes>(500));
    EXPECT_EQ(r, std::string(existing) == "NODE.OLD" ? AreasBbsReplace::kNodeOldExists
                                                     : AreasBbsReplace::kAreasOldExists);
    EXPECT_EQ(dir.readFile(std::string("cwd/") + existing), "kept");
    EXPECT_EQ(dir.readFile("NODE.VMR"), "");
    EXPECT_EQ(dir.readFile("AREAS.VMR"), std::string(200000, 'a'));
    // The two bools add up to the number of copies present: only the one laid here, with no second
    // one left by the import.
    EXPECT_EQ(dir.exists("cwd/NODE.OLD") + dir.exists("cwd/AREAS.OLD"), 1);
  }
}

}  // namespace
}  // namespace vmr::setup

namespace vmr::setup {
namespace {

// A system the sysop set up, at 2:240/<node>, with a password, an
// archiver, flags and links, over bytes of 0xA5 where nothing is set.
NodeRecordBytes SetUpNode(unsigned node, const std::vector<int>& links) {
  NodeRecordBytes r{};
  r.fill(0xA5);
  for (std::size_t a = 0; a <= 500; ++a) r[293 + a] = 0;
  SetWordArray(r, 0, 0);
  SetWordArray(r, 2, node);
  SetWordArray(r, 4, 240);
  SetWordArray(r, 6, 2);
  r[38] = 3;
  std::copy_n("Ann", 3, r.begin() + 39);
  r[69] = 6;
  std::copy_n("secret", 6, r.begin() + 70);
  for (int a : links) r[293 + static_cast<std::size_t>(a)] = 1;
  return r;
}

AreaRecordBytes NamedArea(const std::string& name, std::uint8_t fill = 0) {
  AreaRecordBytes r{};
  r.fill(fill);
  r[0] = static_cast<std::uint8_t>(name.size());
  std::fill_n(r.begin() + 1, 40, std::uint8_t{0});
  std::copy(name.begin(), name.end(), r.begin() + 1);
  return r;
}

TEST(AreasBbsMerge, KnownSystemsKeepTheirSettingsAndOnlyGainLinks) {
  std::vector<NodeRecordBytes> nodes = {SetUpNode(1, {3, 7, 215}), SetUpNode(2, {3})};
  std::vector<AreaRecordBytes> areas(500);
  areas[2] = NamedArea("SAME", 0x11);     // area 3: named again at 3, settings kept
  areas[6] = NamedArea("REPLACED", 0x22); // area 7: AREAS.BBS puts another echo there
  areas[9] = NamedArea("UNNAMED", 0x33);  // area 10: not in AREAS.BBS, stays
  areas[214] = NamedArea("PT.KEPT");      // area 215: a P line of the same tag keeps it
  areas[200] = NamedArea("OCCUPIED");     // area 201: not free for a new P echo
  const std::string bbs =
      "origin\n"
      "3 same 2:240/1 2 3\n"
      "7 NEW.SEVEN 2:240/2\n"
      "P PT.KEPT 2:240/2\n"
      "P PT.NEW 1\n";
  const AreasBbsImport plan = PlanAreasBbsImport(bbs, kMain, nodes, areas);

  // Area records: the same echo at its number keeps every byte; the one
  // not named stays; the replaced one is new; the new P echo skips 201.
  EXPECT_EQ(plan.areas[2], areas[2]);
  EXPECT_EQ(plan.areas[9], areas[9]);
  EXPECT_EQ(plan.areas[214], areas[214]);
  EXPECT_EQ(plan.areas[200], areas[200]);
  EXPECT_EQ(Text(plan.areas[6], 0), "NEW.SEVEN");
  EXPECT_EQ(plan.areas[6][399], 0);
  EXPECT_EQ(Text(plan.areas[201], 0), "PT.NEW");
  EXPECT_EQ(plan.names[201], "PT.NEW");

  // Systems: every byte kept but the links; 1 loses REPLACED (area 7).
  ASSERT_EQ(plan.nodes.size(), 3u);
  NodeRecordBytes one = nodes[0];
  one[293 + 7] = 0;
  one[293 + 202] = 1;
  EXPECT_EQ(plan.nodes[0], one);
  NodeRecordBytes two = nodes[1];
  two[293 + 7] = 1;
  two[293 + 215] = 1;
  EXPECT_EQ(plan.nodes[1], two);
  EXPECT_EQ(NodeAddress(plan.nodes[2]), (NetAddress{2, 240, 3, 0}));
  EXPECT_EQ(plan.nodes[2][293 + 3], 1);

  const std::vector<std::string> log = {
      "   The following Areas were imported from AREAS.BBS :",
      "",
      "",
      "   SAME" + std::string(36, ' ') + " --> 3",
      "   (already area 3; its settings and links are kept)",
      "   2:240/1.0  already linked",
      "   2:240/2.0  already linked",
      "   2:240/3.0  new system, linked",
      "",
      "   NEW.SEVEN" + std::string(31, ' ') + " --> 7",
      "   (replaces the echo REPLACED; links of 1 system(s) to it taken away)",
      "   2:240/2.0  linked",
      "",
      "   PT.KEPT" + std::string(33, ' ') + " --> 215",
      "   (already area 215; its settings and links are kept)",
      "   2:240/2.0  linked",
      "",
      "   PT.NEW" + std::string(34, ' ') + " --> 202",
      "   2:240/1.0  linked",
      "",
      "   4 Echos imported, 1 new systems.",
  };
  EXPECT_EQ(plan.log, log);
}

TEST(AreasBbsMerge, AnEchoAtAnotherNumberMovesWithItsLinks) {
  std::vector<NodeRecordBytes> nodes = {SetUpNode(1, {20})};
  std::vector<AreaRecordBytes> areas(500);
  areas[19] = NamedArea("MOVER", 0x44);
  const AreasBbsImport plan = PlanAreasBbsImport("origin\n30 MOVER\n", kMain, nodes, areas);
  EXPECT_EQ(plan.areas[19], AreaRecordBytes{});
  EXPECT_EQ(plan.names[19], "");
  EXPECT_EQ(Text(plan.areas[29], 0), "MOVER");
  EXPECT_EQ(plan.nodes[0][293 + 20], 0);
  EXPECT_EQ(plan.nodes[0][293 + 30], 1);
  EXPECT_NE(std::find(plan.log.begin(), plan.log.end(), "   (moved from area 20 with the links of 1 system(s))"),
            plan.log.end());
}

TEST(FolderAndRaImport, LinksToAnOverwrittenEchoAreTakenAway) {
  // Area 201 held the pass-through echo OLD.PT with two systems linked;
  // the first directory folder of FOLDER.FD takes its number. Area 3 held
  // LOCAL already: the same echo again keeps its link.
  std::vector<NodeRecordBytes> nodes = {SetUpNode(1, {201, 3, 9}), SetUpNode(2, {201})};
  std::vector<AreaRecordBytes> areas(500);
  AreaNames names;
  areas[200] = NamedArea("OLD.PT");
  names[200] = "OLD.PT";
  areas[2] = NamedArea("LOCAL");
  names[2] = "LOCAL";
  std::vector<std::uint8_t> fd;
  Append(fd, Folder("LOCAL", 0x10000000, 3));
  Append(fd, Folder("FOLDER", 0, 0, "/srv/msg/folder"));
  std::vector<NodeRecordBytes> after = nodes;
  const ImportOutcome out = ImportFolders(fd, areas, names, after);
  NodeRecordBytes one = nodes[0];
  one[293 + 201] = 0;
  NodeRecordBytes two = nodes[1];
  two[293 + 201] = 0;
  EXPECT_EQ(after[0], one);
  EXPECT_EQ(after[1], two);
  EXPECT_NE(std::find(out.log.begin(), out.log.end(), "    links of 2 system(s) to the old echo OLD.PT taken away"),
            out.log.end());

  // MESSAGES.RA over area 9, which system 1 is linked to.
  std::vector<std::uint8_t> ra(9 * 128, 0);
  ra[8 * 128] = 4;
  std::copy_n("Chat", 4, ra.begin() + 8 * 128 + 1);
  areas[8] = NamedArea("CHAT.ECHO");
  names[8] = "CHAT.ECHO";
  const ImportOutcome raOut = ImportRaAreas(ra, areas, names, after);
  EXPECT_EQ(after[0][293 + 9], 0);
  EXPECT_EQ(after[0][293 + 3], 1);
  EXPECT_EQ(raOut.imported, 1);
}

}  // namespace
}  // namespace vmr::setup
