// vmrcheck, the real program, on a small system: clean it lists the
// configuration, the areas and the linked systems and ends with 0; each
// fault made in a copy of it is named, in the text and in the JSON report,
// and ends with 1. Nothing in the system's directory changes, and nothing
// is written where the program was started.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "datafiles/area_record.h"
#include "datafiles/node_record.h"
#include "support/scratch_dir.h"

namespace vmr {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using namespace vmr::testing;

struct Outcome {
  int exitCode = -1;
  std::string out;
  std::string err;
};

// Runs vmrcheck with VELMOR = `dataDir`, started in `runDir`.
Outcome Check(const std::string& runDir, const std::string& dataDir, const std::string& args) {
  const std::string command = "cd '" + runDir + "' && VELMOR='" + dataDir + "' '" +
                              std::string(VMR_BINARY_DIR) + "/vmrcheck' " + args + " >'" + runDir +
                              "/../out.txt' 2>'" + runDir + "/../err.txt'";
  const int status = std::system(command.c_str());
  Outcome o;
  o.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  o.out = ReadWholeFile(runDir + "/../out.txt");
  o.err = ReadWholeFile(runDir + "/../err.txt");
  return o;
}

struct AreaSpec {
  int number;
  std::string tag;
  MailType type;
  std::string dir;  // a directory area when not empty
};

struct NodeSpec {
  NetAddress address;
  std::vector<int> areas;
  ArchiverCode arc = ArchiverCode::kPkzip;
};

// A system in `root`/sys: its directories, VELMOR.CFG, AREAS.VMR and
// NODE.VMR.
struct Fixture {
  explicit Fixture(const ScratchDir& scratch) : root(scratch.root()) {
    dir = scratch.makeDir("sys");
    run = scratch.makeDir("run");
    for (const char* sub : {"msgbase", "netmail", "inb", "unpack", "outpkt", "outb", "sema", "bad",
                            "dupes", "dir"}) {
      scratch.makeDir(std::string("sys/") + sub);
    }
    areas = {{1, "ECHO.ONE", MailType::kEchomail, ""},
             {2, "NETMAIL", MailType::kNetmail, ""},
             {201, "DIR.ECHO", MailType::kEchomail, dir + "dir"},
             {300, "PASS.ECHO", MailType::kEchomail, ""}};
    nodes = {{{2, 250, 200, 0}, {1, 201, 300}}, {{2, 250, 300, 0}, {1}, ArchiverCode::kNoArc}};
    config = "NODEADR 2:250/100\n"
             "MAILER BinkleyTerm\n"
             "MESSAGEBASE " + dir + "msgbase/\n"
             "NETMAIL " + dir + "netmail/\n"
             "FILES " + dir + "inb/\n"
             "INPACKETS " + dir + "unpack/\n"
             "OUTPACKETS " + dir + "outpkt/\n"
             "OUTBOUND " + dir + "outb/\n"
             "SEMAPHOREDIR " + dir + "sema/\n"
             "BADMESSAGES " + dir + "bad/\n"
             "DUPEMESSAGES " + dir + "dupes/\n"
             "LOGFILE " + dir + "VELMOR.LOG\n"
             "PKZIP zip -jqX %1 %2 | unzip -joqqC %1 *.PKT -d %2\n";
  }

  void Write() const {
    WriteWholeFile(dir + "VELMOR.CFG", config);
    std::string areaFile(500 * kAreaRecordSize, '\0');
    for (const AreaSpec& a : areas) {
      AreaRecord r;
      r.echoName = a.tag;
      r.mailType = a.type;
      r.exportToDirectory = !a.dir.empty();
      r.directoryPath = a.dir;
      r.setOriginAddress({2, 250, 100, 0});
      const auto bytes = r.encode();
      areaFile.replace(static_cast<std::size_t>(a.number - 1) * kAreaRecordSize, kAreaRecordSize,
                       reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
    WriteWholeFile(dir + "AREAS.VMR", areaFile);
    std::string nodeFile;
    for (const NodeSpec& n : nodes) {
      NodeRecord r = NewNodeRecord({2, 250, 100, 0});
      r.address = n.address;
      r.arcProgram = n.arc;
      for (int a : n.areas) r.setLinked(a, true);
      const auto bytes = r.encode();
      nodeFile.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
    WriteWholeFile(dir + "NODE.VMR", nodeFile);
  }

  std::string root;
  std::string dir;  // ends with '/'
  std::string run;
  std::vector<AreaSpec> areas;
  std::vector<NodeSpec> nodes;
  std::string config;
};

// Every file and directory below `dir` with its bytes, mode and time.
std::map<std::string, std::string> Snapshot(const std::string& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    struct stat st {};
    ::lstat(e.path().c_str(), &st);
    std::string what = std::to_string(st.st_mode) + " " + std::to_string(st.st_mtim.tv_sec) + "." +
                       std::to_string(st.st_mtim.tv_nsec);
    if (e.is_regular_file()) what += " " + ReadWholeFile(e.path().string());
    out[e.path().string()] = what;
  }
  return out;
}

// The problem lines of the text report.
std::vector<std::string> TextProblems(const std::string& out) {
  std::vector<std::string> lines;
  const std::size_t at = out.find(" found:\n");
  if (at == std::string::npos) return lines;
  std::istringstream in(out.substr(at + 8));
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("  ", 0) == 0) lines.push_back(line.substr(2));
  }
  return lines;
}

// The "problems" of each JSON report, read by Python's json module (one
// start for all: it is slow to start); "NOT JSON" for a report that does
// not parse.
std::vector<std::vector<std::string>> JsonProblems(const std::string& root,
                                                   const std::vector<std::string>& reports) {
  std::string args;
  for (std::size_t i = 0; i < reports.size(); ++i) {
    const std::string name = root + "/report" + std::to_string(i) + ".json";
    WriteWholeFile(name, reports[i]);
    args += " '" + name + "'";
  }
  const std::string script =
      "import json,sys\n"
      "for name in sys.argv[1:]:\n"
      "    try:\n"
      "        print(\"\\n\".join(json.load(open(name))[\"problems\"]))\n"
      "    except ValueError:\n"
      "        print(\"NOT JSON\")\n"
      "    print(\"=====\")\n";
  WriteWholeFile(root + "/problems.py", script);
  const std::string command = "python3 '" + root + "/problems.py'" + args + " >'" + root + "/problems.txt'";
  const int rc = std::system(command.c_str());
  EXPECT_EQ(rc, 0);
  std::vector<std::vector<std::string>> out(1);
  std::istringstream in(ReadWholeFile(root + "/problems.txt"));
  std::string line;
  while (std::getline(in, line)) {
    if (line == "=====") {
      out.emplace_back();
    } else if (!line.empty()) {
      out.back().push_back(line);
    }
  }
  out.pop_back();
  return out;
}

bool HavePython() { return std::system("python3 -c '' >/dev/null 2>&1") == 0; }

TEST(SystemCheck, ACleanSystemIsListedAndEndsWithZeroWritingNothing) {
  ScratchDir scratch;
  Fixture f(scratch);
  f.Write();
  const auto before = Snapshot(scratch.root() + "/sys");
  const Outcome o = Check(f.run, f.dir, "");
  EXPECT_EQ(o.exitCode, 0) << o.out;
  EXPECT_EQ(o.err, "");
  EXPECT_THAT(o.out, HasSubstr("No problems found.\n"));
  EXPECT_THAT(o.out, HasSubstr("  NODEADR             2:250/100\n"));
  EXPECT_THAT(o.out, HasSubstr("  OUTBOUND            " + f.dir + "outb/\n"));
  EXPECT_THAT(o.out, HasSubstr("  BADMESSAGES         " + f.dir + "bad/\n"));
  EXPECT_THAT(o.out, HasSubstr("Areas (4)\n"));
  EXPECT_THAT(o.out, HasSubstr("  1    ECHO.ONE                    Echomail  board 1; 2:250/200 2:250/300\n"));
  EXPECT_THAT(o.out, HasSubstr("  2    NETMAIL                     Netmail   board 2; no links\n"));
  EXPECT_THAT(o.out, HasSubstr("  201  DIR.ECHO                    Echomail  " + f.dir + "dir/; 2:250/200\n"));
  EXPECT_THAT(o.out, HasSubstr("  300  PASS.ECHO                   Echomail  pass-through; 2:250/200\n"));
  EXPECT_THAT(o.out, HasSubstr("Systems (2)\n"));
  EXPECT_THAT(o.out, HasSubstr("  2:250/200           archiver PKZIP, netmail No Arc; no flags; areas 1 201 300\n"));
  EXPECT_THAT(o.out, HasSubstr("  2:250/300           archiver No Arc, netmail No Arc; no flags; areas 1\n"));

  const Outcome j = Check(f.run, f.dir, "--json");
  EXPECT_EQ(j.exitCode, 0);
  EXPECT_THAT(j.out, HasSubstr("{\"number\": 201, \"tag\": \"DIR.ECHO\", \"kind\": \"Echomail\", \"folder\": \"" +
                               f.dir + "dir/\", \"links\": [\"2:250/200\"]}"));
  EXPECT_THAT(j.out, HasSubstr("{\"address\": \"2:250/200\", \"archiver\": \"PKZIP\", \"netmailArchiver\": "
                               "\"No Arc\", \"flags\": [], \"areas\": [1, 201, 300]}"));
  if (HavePython()) {
    EXPECT_EQ(JsonProblems(scratch.root(), {j.out}), std::vector<std::vector<std::string>>(1));
  }

  EXPECT_EQ(Snapshot(scratch.root() + "/sys"), before);
  EXPECT_TRUE(std::filesystem::is_empty(f.run)) << "vmrcheck wrote into the directory it was started in";
}

struct FaultCase {
  const char* name;
  std::function<void(Fixture&)> make;        // changes the fixture before it is written
  std::function<void(Fixture&)> afterWrite;  // changes the files written
  std::string expected;                      // a problem line contains this
};

TEST(SystemCheck, EachFaultIsNamedInTextAndJsonAndEndsWithOne) {
  const bool python = HavePython();
  const std::vector<FaultCase> cases = {
      {"missing folder", nullptr,
       [](Fixture& f) { std::filesystem::remove_all(f.dir + "outb"); },
       "OUTBOUND: directory {dir}outb/ does not exist"},
      {"missing area folder", nullptr,
       [](Fixture& f) { std::filesystem::remove_all(f.dir + "dir"); },
       "Area 201 (DIR.ECHO): directory {dir}dir/ does not exist"},
      {"bad messages nowhere", [](Fixture& f) {
         f.config += "BADMESSAGES " + f.dir + "gone/\n";
       }, nullptr,
       "BADMESSAGES: {dir}gone/ is neither a board nor an existing directory; such mail is not stored"},
      {"link to an empty slot", [](Fixture& f) { f.nodes[1].areas.push_back(77); }, nullptr,
       "System 2:250/300 (record 2 of NODE.VMR): linked to area 77, which is a free slot"},
      {"area nobody is linked to", [](Fixture& f) { f.nodes[0].areas = {1, 201}; }, nullptr,
       "Area 300 (PASS.ECHO): no system is linked to this echomail area"},
      {"duplicate tags", [](Fixture& f) {
         f.areas.push_back({5, "ECHO.ONE", MailType::kEchomail, ""});
         f.nodes[0].areas.push_back(5);
       }, nullptr,
       "Echo name ECHO.ONE is used by the areas 1, 5"},
      {"two records for one system", [](Fixture& f) { f.nodes.push_back(f.nodes[1]); }, nullptr,
       "System 2:250/300: records 2 and 3 of NODE.VMR are for one address"},
      {"archiver without a pack command", [](Fixture& f) { f.nodes[1].arc = ArchiverCode::kUser1; },
       nullptr, "System 2:250/300: packed with archiver 10, which has no pack command"},
      {"node file of the wrong size", nullptr,
       [](Fixture& f) {
         const std::string bytes = ReadWholeFile(f.dir + "NODE.VMR");
         WriteWholeFile(f.dir + "NODE.VMR", bytes.substr(0, bytes.size() - 1));
       },
       "NODE.VMR: wrong size or format"},
      {"area file missing", nullptr,
       [](Fixture& f) { std::filesystem::remove(f.dir + "AREAS.VMR"); },
       "AREAS.VMR: not found or not readable"},
      {"area file unreadable", nullptr,
       [](Fixture& f) {
         std::filesystem::remove(f.dir + "AREAS.VMR");
         std::filesystem::create_directory(f.dir + "AREAS.VMR");
       },
       "AREAS.VMR: not found or not readable"},
      {"unknown keyword", [](Fixture& f) { f.config += "FROBNICATE yes\n"; }, nullptr,
       "VELMOR.CFG line 14: "},
      {"configuration refused", [](Fixture& f) {
         f.config += "OUTPACKETS " + f.dir + "outb/\n";
       }, nullptr,
       "OUTPACKETS and OUTBOUND name the same directory"},
      {"half-done change of both data files", nullptr,
       [](Fixture& f) { WriteWholeFile(f.dir + "NODE.$NW", ""); },
       "NODE.$NW: a change of NODE.VMR and AREAS.VMR was left unfinished"},
  };
  std::vector<std::string> jsonReports;
  std::vector<std::vector<std::string>> textProblems;
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir scratch;
    Fixture f(scratch);
    if (c.make) c.make(f);
    f.Write();
    if (c.afterWrite) c.afterWrite(f);
    std::string expected = c.expected;
    if (const auto at = expected.find("{dir}"); at != std::string::npos) expected.replace(at, 5, f.dir);
    const auto before = Snapshot(scratch.root() + "/sys");

    const Outcome o = Check(f.run, f.dir, "");
    EXPECT_EQ(o.exitCode, 1) << o.out;
    const auto problems = TextProblems(o.out);
    EXPECT_THAT(problems, ::testing::Contains(HasSubstr(expected))) << o.out;
    EXPECT_THAT(o.out, Not(HasSubstr("No problems found.")));

    const Outcome j = Check(f.run, f.dir, "--json");
    EXPECT_EQ(j.exitCode, 1);
    jsonReports.push_back(j.out);
    textProblems.push_back(problems);

    EXPECT_EQ(Snapshot(scratch.root() + "/sys"), before);
    EXPECT_TRUE(std::filesystem::is_empty(f.run));
  }
  // The JSON report names the same problems as the text.
  if (python) {
    ScratchDir scratch;
    EXPECT_EQ(JsonProblems(scratch.root(), jsonReports), textProblems);
  }
}

TEST(SystemCheck, HelpVersionAndAWrongArgument) {
  ScratchDir scratch;
  Fixture f(scratch);
  Outcome o = Check(f.run, f.dir, "--help");
  EXPECT_EQ(o.exitCode, 0);
  EXPECT_THAT(o.out, HasSubstr("Usage: vmrcheck [--json]\n"));
  EXPECT_THAT(o.out, HasSubstr("Exit codes: 0 no problem found, 1 problems found"));
  EXPECT_EQ(Check(f.run, f.dir, "-h").out, o.out);
  o = Check(f.run, f.dir, "--version");
  EXPECT_EQ(o.exitCode, 0);
  EXPECT_THAT(o.out, HasSubstr("vmrcheck (Velmor) "));
  o = Check(f.run, f.dir, "--jsn");
  EXPECT_EQ(o.exitCode, 2);
  EXPECT_EQ(o.out, "");
  EXPECT_THAT(o.err, HasSubstr("vmrcheck: unknown argument --jsn\nUsage: vmrcheck"));
  EXPECT_TRUE(std::filesystem::is_empty(f.run));
}

}  // namespace
}  // namespace vmr
