// Rewriting a whole file: the old file stays until the new one is whole
// and committed, two writers never share a new file, and a new file left
// by a killed writer is taken over.
#include "core/file_replacement.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/fake_host.h"
#include "support/scratch_dir.h"

namespace vmr {
namespace {

using namespace vmr::testing;

std::span<const std::uint8_t> Bytes(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

class FileReplacementTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = scratch.makeDir("d");
    target = dir + "TABLE.VMR";
    scratch.writeFile("d/TABLE.VMR", "old contents");
  }
  ScratchDir scratch;
  FakeHost host;
  std::string dir;
  std::string target;
};

TEST_F(FileReplacementTest, TheOldFileStaysUntilTheNewOneIsInPlace) {
  FileReplacement file(host);
  ASSERT_EQ(file.begin(target), dos::kOk);
  EXPECT_EQ(file.temporaryName(), dir + "TABLE.$00");
  ASSERT_EQ(file.write(Bytes("new ")), dos::kOk);
  ASSERT_EQ(file.write(Bytes("contents")), dos::kOk);
  EXPECT_EQ(scratch.readFile("d/TABLE.VMR"), "old contents");
  ASSERT_EQ(file.finish(), dos::kOk);
  EXPECT_EQ(scratch.readFile("d/TABLE.VMR"), "new contents");
  EXPECT_EQ(Names(dir), std::vector<std::string>{"TABLE.VMR"});
}

TEST_F(FileReplacementTest, FailuresLeaveTheOldFileAndNoNewOne) {
  const struct {
    const char* what;
    std::uint64_t failingWrite;
    DosError commitError;
    DosError replaceError;
    bool abandoned;  // given up by the caller (or by the end of its life)
  } cases[] = {
      {"the first write", 1, 0, 0, false},
      {"the second write", 2, 0, 0, false},
      {"the commit", 0, dos::kWriteFault, 0, false},
      {"the replacement", 0, 0, dos::kAccessDenied, false},
      {"given up", 0, 0, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    {
      FileReplacement file(host);
      ASSERT_EQ(file.begin(target), dos::kOk);
      host.failWriteNumber(c.failingWrite);
      host.commitError = c.commitError;
      host.replaceError = c.replaceError;
      const DosError first = file.write(Bytes("new "));
      const DosError second = file.write(Bytes("contents"));
      // A write after a failed one is refused: the file would have a hole.
      if (c.failingWrite == 1) {
        EXPECT_EQ(second, dos::kWriteFault);
      }
      EXPECT_EQ(first == dos::kOk && second == dos::kOk, c.failingWrite == 0);
      if (!c.abandoned) {
        EXPECT_NE(file.finish(), dos::kOk);
      }
      host.failWriteNumber(0);
      host.commitError = 0;
      host.replaceError = 0;
    }
    EXPECT_EQ(scratch.readFile("d/TABLE.VMR"), "old contents");
    EXPECT_EQ(Names(dir), std::vector<std::string>{"TABLE.VMR"});
  }
}

TEST_F(FileReplacementTest, TwoWritersEachWriteTheirOwnAndTheLastWins) {
  FileReplacement first(host);
  FileReplacement second(host);
  ASSERT_EQ(first.begin(target), dos::kOk);
  ASSERT_EQ(second.begin(target), dos::kOk);
  EXPECT_NE(first.temporaryName(), second.temporaryName());
  ASSERT_EQ(first.write(Bytes("from the first writer")), dos::kOk);
  ASSERT_EQ(second.write(Bytes("second")), dos::kOk);
  ASSERT_EQ(second.finish(), dos::kOk);
  EXPECT_EQ(scratch.readFile("d/TABLE.VMR"), "second");
  ASSERT_EQ(first.finish(), dos::kOk);
  EXPECT_EQ(scratch.readFile("d/TABLE.VMR"), "from the first writer");
  EXPECT_EQ(Names(dir), std::vector<std::string>{"TABLE.VMR"});
}

TEST_F(FileReplacementTest, ANewFileLeftByAKilledWriterIsTakenOver) {
  // Nobody holds the lock of TABLE.$00: its writer is gone.
  scratch.writeFile("d/TABLE.$00", "half of a table");
  FileReplacement file(host);
  ASSERT_EQ(file.begin(target), dos::kOk);
  EXPECT_EQ(file.temporaryName(), dir + "TABLE.$00");
  ASSERT_EQ(file.write(Bytes("whole")), dos::kOk);
  ASSERT_EQ(file.finish(), dos::kOk);
  EXPECT_EQ(scratch.readFile("d/TABLE.VMR"), "whole");
  EXPECT_EQ(Names(dir), std::vector<std::string>{"TABLE.VMR"});
}

TEST_F(FileReplacementTest, ANameInUseIsPassedOver) {
  // Another writer at work holds TABLE.$00 (a lock from another open of
  // the file conflicts even within one process).
  scratch.writeFile("d/TABLE.$00", "");
  std::unique_ptr<HostFile> held;
  ASSERT_EQ(host.openFile(dir + "TABLE.$00", OpenMode::ReadWrite, held), dos::kOk);
  ASSERT_EQ(held->lockRegion(0, 1), dos::kOk);
  FileReplacement file(host);
  ASSERT_EQ(file.begin(target), dos::kOk);
  EXPECT_EQ(file.temporaryName(), dir + "TABLE.$01");
  file.abandon();
  EXPECT_EQ(scratch.readFile("d/TABLE.$00"), "");  // the other writer's, untouched
  IgnoreStatus(held->close());
}

TEST_F(FileReplacementTest, ANewFileComesIntoBeingWhereNoneWas) {
  FileReplacement file(host);
  ASSERT_EQ(file.begin(dir + "FRESH.VMR"), dos::kOk);
  ASSERT_EQ(file.write(Bytes("x")), dos::kOk);
  ASSERT_EQ(file.finish(), dos::kOk);
  EXPECT_EQ(scratch.readFile("d/FRESH.VMR"), "x");
  FileReplacement nowhere(host);
  EXPECT_EQ(nowhere.begin(scratch.path("missing/FRESH.VMR")), dos::kPathNotFound);
}

}  // namespace
}  // namespace vmr
