#include "tools/data_converter.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <sstream>
#include <string>

#include "host/fake_host.h"
#include "support/scratch_dir.h"
#include "tools/tool_bytes.h"

namespace vmr {
namespace {

using testing::PatternBytes;

const std::string kBanner =
    "Velmor 1.01;  Converter for AREA.VMR and NODE.VMR           ver. 1.01\n\n\n";

// Old and new records, from the conversion table: a node record keeps
// bytes 0..134, gets zeros at 135..293 and its link flags (old 141..640)
// at 294..793; an area record keeps bytes 0..259 and gets zeros up to 399.
std::string OldNode(unsigned seed) { return PatternBytes(641, seed); }
std::string OldArea(unsigned seed) { return PatternBytes(260, seed + 1000); }

std::string NewNode(const std::string& old) {
  std::string b(794, '\0');
  for (std::size_t i = 0; i <= 134; ++i) b[i] = old[i];
  for (std::size_t a = 1; a <= 500; ++a) b[293 + a] = old[140 + a];
  return b;
}

std::string NewArea(const std::string& old) {
  std::string b(400, '\0');
  for (std::size_t i = 0; i <= 259; ++i) b[i] = old[i];
  return b;
}

std::string OldNodeFile(unsigned n) {
  std::string f;
  for (unsigned i = 0; i < n; ++i) f += OldNode(i);
  return f;
}
std::string NewNodeFile(unsigned n) {
  std::string f;
  for (unsigned i = 0; i < n; ++i) f += NewNode(OldNode(i));
  return f;
}
std::string OldAreaFile(unsigned n) {
  std::string f;
  for (unsigned i = 0; i < n; ++i) f += OldArea(i);
  return f;
}
std::string NewAreaFile(unsigned n) {
  std::string f;
  for (unsigned i = 0; i < n; ++i) f += NewArea(OldArea(i));
  return f;
}

std::string ConvertingLine(const std::string& file, std::size_t dots) {
  return "Converting " + file + " > " + std::string(dots, '.') + "\n";
}

// The four files of the converter; nullopt = not there.
using Files = std::map<std::string, std::optional<std::string>>;

class DataConverterTest : public ::testing::Test {
 protected:
  int Run() {
    screen.str("");
    return RunDataConverter(host, dir.root() + "/", screen);
  }
  void Put(const Files& files) {
    for (const auto& [name, bytes] : files) {
      if (bytes) dir.writeFile(name, *bytes);
    }
  }
  void ExpectFiles(const Files& files, const std::string& label) {
    for (const auto& [name, bytes] : files) {
      EXPECT_EQ(dir.exists(name), bytes.has_value()) << label << ": " << name;
      if (bytes && dir.exists(name)) {
        EXPECT_TRUE(dir.readFile(name) == *bytes) << label << ": " << name << " differs";
      }
    }
  }

  testing::ScratchDir dir;
  FakeHost host;
  std::ostringstream screen;
};

TEST_F(DataConverterTest, ConvertsBothFilesAndKeepsTheOldOnes) {
  Put({{"NODE.VMR", OldNodeFile(3)}, {"AREAS.VMR", OldAreaFile(500)}});
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(screen.str(), kBanner + "Create NODE.SAV ...\nCreate AREAS.SAV ...\n" +
                              ConvertingLine("NODE.VMR", 3) + ConvertingLine("AREAS.VMR", 500) +
                              "\n");
  ExpectFiles({{"NODE.SAV", OldNodeFile(3)},
               {"AREAS.SAV", OldAreaFile(500)},
               {"NODE.VMR", NewNodeFile(3)},
               {"AREAS.VMR", NewAreaFile(500)}},
              "full run");
}

TEST_F(DataConverterTest, SaveFilesAreTakenAsTheOldFiles) {
  struct Case {
    const char* label;
    Files before;
    std::string found;  // the lines of the search for the old files
  };
  const Case cases[] = {
      {"NODE.SAV without NODE.VMR",
       {{"NODE.SAV", OldNodeFile(2)}, {"AREAS.VMR", OldAreaFile(500)}},
       "Create AREAS.SAV ...\n"},
      // New files cut within a record (a run of an older converter
      // stopped while converting) are written anew from the .SAV files.
      {"both .SAV files beside half-written new files",
       {{"NODE.SAV", OldNodeFile(2)},
        {"AREAS.SAV", OldAreaFile(500)},
        {"NODE.VMR", NewNodeFile(1) + "half"},
        {"AREAS.VMR", std::string(400 * 7 + 3, 'z')}},
       ""},
      // Names in another letter case, as another program may write them.
      {"lower-case names",
       {{"node.vmr", OldNodeFile(2)}, {"areas.vmr", OldAreaFile(500)}},
       "Create NODE.SAV ...\nCreate AREAS.SAV ...\n"},
  };
  for (const Case& c : cases) {
    testing::ScratchDir scratch;
    for (const auto& [name, bytes] : c.before) scratch.writeFile(name, *bytes);
    std::ostringstream out;
    EXPECT_EQ(RunDataConverter(host, scratch.root() + "/", out), 0) << c.label;
    EXPECT_EQ(out.str(), kBanner + c.found + ConvertingLine("NODE.VMR", 2) +
                             ConvertingLine("AREAS.VMR", 500) + "\n")
        << c.label;
    EXPECT_TRUE(scratch.readFile("NODE.SAV") == OldNodeFile(2)) << c.label;
    EXPECT_TRUE(scratch.readFile("AREAS.SAV") == OldAreaFile(500)) << c.label;
    EXPECT_TRUE(scratch.readFile("NODE.VMR") == NewNodeFile(2)) << c.label;
    EXPECT_TRUE(scratch.readFile("AREAS.VMR") == NewAreaFile(500)) << c.label;
  }
}

TEST_F(DataConverterTest, RefusalsEndTheWork) {
  const std::string currentNodes(794 * 3, '\x01');
  const std::string currentAreas(400 * 500, '\0');
  struct Case {
    const char* label;
    Files before;
    std::string lines;
    Files after;
  };
  const Case cases[] = {
      {"current NODE.VMR",
       {{"NODE.VMR", currentNodes}, {"AREAS.VMR", OldAreaFile(500)}},
       "These NODE.VMR is not the right one\n",
       {{"NODE.VMR", currentNodes},
        {"NODE.SAV", std::nullopt},
        {"AREAS.VMR", OldAreaFile(500)},
        {"AREAS.SAV", std::nullopt}}},
      {"no node file",
       {{"AREAS.VMR", OldAreaFile(500)}},
       "Can't find the old NODE.VMR\n",
       {{"NODE.VMR", std::nullopt}, {"AREAS.VMR", OldAreaFile(500)}, {"AREAS.SAV", std::nullopt}}},
      {"NODE.SAV of a wrong size",
       {{"NODE.SAV", std::string(640, '\0')}, {"NODE.VMR", OldNodeFile(1)}},
       "These NODE.SAV is not the right one\n",
       {{"NODE.SAV", std::string(640, '\0')}, {"NODE.VMR", OldNodeFile(1)}}},
      // Both files are looked at before anything is renamed: a wrong or
      // missing area file leaves the node file where the system finds it.
      {"no area file",
       {{"NODE.VMR", OldNodeFile(1)}},
       "Can't find the old AREA.VMR\n",
       {{"NODE.VMR", OldNodeFile(1)}, {"NODE.SAV", std::nullopt}, {"AREAS.SAV", std::nullopt}}},
      {"current AREAS.VMR",
       {{"NODE.VMR", OldNodeFile(1)}, {"AREAS.VMR", currentAreas}},
       "These AREA.VMR is not the right one\n",
       {{"NODE.VMR", OldNodeFile(1)},
        {"NODE.SAV", std::nullopt},
        {"AREAS.VMR", currentAreas},
        {"AREAS.SAV", std::nullopt}}},
      {"AREAS.SAV of a wrong size",
       {{"NODE.SAV", OldNodeFile(1)}, {"AREAS.SAV", std::string(261, '\0')}},
       "These AREA.SAV is not the right one\n",
       {{"NODE.SAV", OldNodeFile(1)}, {"NODE.VMR", std::nullopt}}},
  };
  for (const Case& c : cases) {
    testing::ScratchDir scratch;
    for (const auto& [name, bytes] : c.before) scratch.writeFile(name, *bytes);
    std::ostringstream out;
    EXPECT_EQ(RunDataConverter(host, scratch.root() + "/", out), 0) << c.label;
    EXPECT_EQ(out.str(), kBanner + c.lines + "\n") << c.label;
    for (const auto& [name, bytes] : c.after) {
      EXPECT_EQ(scratch.exists(name), bytes.has_value()) << c.label << ": " << name;
      if (bytes && scratch.exists(name)) {
        EXPECT_TRUE(scratch.readFile(name) == *bytes) << c.label << ": " << name;
      }
    }
  }
}

TEST_F(DataConverterTest, NewNodeFileThatCannotBeCreatedStopsBeforeTheAreas) {
  Put({{"NODE.SAV", OldNodeFile(1)}, {"AREAS.VMR", OldAreaFile(500)}});
  dir.makeDir("NODE.VMR");
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(screen.str(),
            kBanner + "Create AREAS.SAV ...\nCan't create the new NODE.VMR\n\n");
  ExpectFiles({{"AREAS.SAV", OldAreaFile(500)}, {"AREAS.VMR", std::nullopt}}, "no NODE.VMR");
}

TEST_F(DataConverterTest, EmptyNodeFileBecomesAnEmptyNodeFile) {
  Put({{"NODE.VMR", ""}, {"AREAS.VMR", OldAreaFile(500)}});
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(screen.str(), kBanner + "Create NODE.SAV ...\nCreate AREAS.SAV ...\n" +
                              ConvertingLine("NODE.VMR", 0) + ConvertingLine("AREAS.VMR", 500) +
                              "\n");
  ExpectFiles({{"NODE.SAV", ""}, {"NODE.VMR", ""}, {"AREAS.VMR", NewAreaFile(500)}}, "empty");
}

// 641 x 794 bytes fits both record sizes; having no version mark, it is
// taken as 794 records of the previous version.
TEST_F(DataConverterTest, FileOfBothSizesIsThePreviousVersion) {
  Put({{"NODE.VMR", OldNodeFile(794)}, {"AREAS.VMR", OldAreaFile(500)}});
  EXPECT_EQ(Run(), 0);
  EXPECT_NE(screen.str().find(ConvertingLine("NODE.VMR", 794)), std::string::npos);
  ExpectFiles({{"NODE.VMR", NewNodeFile(794)}}, "641 x 794");
}

// The converter copies as many area records as there are; the setup
// program wants 500, the processor and VMRTOFD take any number.
TEST_F(DataConverterTest, TwoHundredAreaRecordsStayTwoHundred) {
  Put({{"NODE.VMR", OldNodeFile(1)}, {"AREAS.VMR", OldAreaFile(200)}});
  EXPECT_EQ(Run(), 0);
  EXPECT_NE(screen.str().find(ConvertingLine("AREAS.VMR", 200)), std::string::npos);
  ExpectFiles({{"AREAS.VMR", NewAreaFile(200)}, {"AREAS.SAV", OldAreaFile(200)}}, "200 areas");
}

// A run that fails at any write is run again and gives what a run without
// the failure gives. Writes are counted over both files: the three node
// records come first, then the 500 area records.
TEST_F(DataConverterTest, InterruptedRunIsResumed) {
  // The uninterrupted conversion to compare with.
  Put({{"NODE.VMR", OldNodeFile(3)}, {"AREAS.VMR", OldAreaFile(500)}});
  ASSERT_EQ(Run(), 0);
  Files converted;
  for (const char* name : {"NODE.SAV", "AREAS.SAV", "NODE.VMR", "AREAS.VMR"}) {
    converted[name] = dir.readFile(name);
  }
  ASSERT_TRUE(converted["AREAS.VMR"] == NewAreaFile(500));

  struct Case {
    std::uint64_t failingWrite;
    std::string interruptedLines;
    bool nodesFinished;  // the second run leaves the finished NODE.VMR alone
  };
  const Case cases[] = {
      {1, "Converting NODE.VMR >  Error\n", false},
      {3, "Converting NODE.VMR > .. Error\n", false},
      {4, ConvertingLine("NODE.VMR", 3) + "Converting AREAS.VMR >  Error\n", true},
      {200, ConvertingLine("NODE.VMR", 3) + "Converting AREAS.VMR > " + std::string(196, '.') +
                " Error\n", true},
      {503, ConvertingLine("NODE.VMR", 3) + "Converting AREAS.VMR > " + std::string(499, '.') +
                " Error\n", true},
  };
  for (const Case& c : cases) {
    testing::ScratchDir scratch;
    scratch.writeFile("NODE.VMR", OldNodeFile(3));
    scratch.writeFile("AREAS.VMR", OldAreaFile(500));
    FakeHost faulty;
    faulty.failWriteNumber(c.failingWrite);
    std::ostringstream first;
    EXPECT_EQ(RunDataConverter(faulty, scratch.root() + "/", first), 0);
    EXPECT_EQ(first.str(), kBanner + "Create NODE.SAV ...\nCreate AREAS.SAV ...\n" +
                               c.interruptedLines + "\n")
        << c.failingWrite;

    // Nothing cut short stands under the new names.
    EXPECT_EQ(scratch.exists("NODE.VMR"), c.nodesFinished) << c.failingWrite;
    EXPECT_FALSE(scratch.exists("AREAS.VMR")) << c.failingWrite;

    faulty.failWriteNumber(0);
    std::ostringstream second;
    EXPECT_EQ(RunDataConverter(faulty, scratch.root() + "/", second), 0);
    EXPECT_EQ(second.str(), kBanner +
                                (c.nodesFinished ? std::string("NODE.VMR is already converted\n")
                                                 : ConvertingLine("NODE.VMR", 3)) +
                                ConvertingLine("AREAS.VMR", 500) + "\n")
        << c.failingWrite;
    for (const auto& [name, bytes] : converted) {
      EXPECT_TRUE(scratch.exists(name) && scratch.readFile(name) == *bytes)
          << "write " << c.failingWrite << ": " << name;
    }
  }
}

// A second run after a finished conversion changes nothing: the sysop
// may have edited both files since.
TEST_F(DataConverterTest, AFinishedConversionIsNotRepeated) {
  Put({{"NODE.VMR", OldNodeFile(3)}, {"AREAS.VMR", OldAreaFile(500)}});
  ASSERT_EQ(Run(), 0);
  std::string nodes = dir.readFile("NODE.VMR");
  std::string areas = dir.readFile("AREAS.VMR");
  ASSERT_TRUE(nodes == NewNodeFile(3));
  nodes += NewNode(OldNode(77));  // a system added in the setup program
  areas[300] = 'E';               // and an area edited
  dir.writeFile("NODE.VMR", nodes);
  dir.writeFile("AREAS.VMR", areas);

  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(screen.str(),
            kBanner + "NODE.VMR is already converted\nAREAS.VMR is already converted\n\n");
  ExpectFiles({{"NODE.VMR", nodes},
               {"AREAS.VMR", areas},
               {"NODE.SAV", OldNodeFile(3)},
               {"AREAS.SAV", OldAreaFile(500)}},
              "second run");
}

}  // namespace
}  // namespace vmr
