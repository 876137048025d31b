// What FinishPairReplacement makes of each state a change of both data
// files can be left in, and ReplaceNodeAndAreaFiles beside another
// program that is making one. The states are laid down by hand here; the
// import's test (setup) reaches them by killing a real writer.
#include "datafiles/data_file_pair.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "host/fake_host.h"
#include "support/scratch_dir.h"

namespace vmr {
namespace {

constexpr char kOldNodes[] = "old-n";
constexpr char kOldAreas[] = "old-areas";
constexpr char kNewNodes[] = "NEW-NODES";
constexpr char kNewAreas[] = "NEW-AREAS!";
// The note for the new files above: their names with their sizes.
constexpr char kNote[] = "NODE.$NW 9\r\nAREAS.$NW 10\r\n";

TEST(DataFilePair, WhatAnInterruptedChangeBecomes) {
  struct Case {
    const char* what;
    bool nodeNew, areaNew;  // the new files still under their own names
    const char* note;       // nullptr: no note
    PairRecovery answer;
    bool pairIsNew;         // else old
  };
  // A node file renamed already stands as NODE.VMR with the new bytes.
  const Case cases[] = {
      {"nothing left", false, false, nullptr, PairRecovery::kNothing, false},
      {"died while writing the new files", true, false, nullptr, PairRecovery::kUndone, false},
      {"died before the note", true, true, nullptr, PairRecovery::kUndone, false},
      {"died before the renames", true, true, kNote, PairRecovery::kFinished, true},
      {"died between the renames", false, true, kNote, PairRecovery::kFinished, true},
      {"died before the note went", false, false, kNote, PairRecovery::kFinished, true},
      {"a note whose sizes do not match", true, true, "NODE.$NW 9\r\nAREAS.$NW 11\r\n", PairRecovery::kUndone,
       false},
      {"a note cut short", true, true, "NODE.$NW 9\r\nAREAS.$NW 1", PairRecovery::kUndone, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::ScratchDir dir;
    const bool nodeRenamed = c.note != nullptr && !c.nodeNew;
    const bool areaRenamed = c.note != nullptr && !c.areaNew;
    dir.writeFile("NODE.VMR", nodeRenamed ? kNewNodes : kOldNodes);
    dir.writeFile("AREAS.VMR", areaRenamed ? kNewAreas : kOldAreas);
    if (c.nodeNew) dir.writeFile("NODE.$NW", kNewNodes);
    if (c.areaNew) dir.writeFile("AREAS.$NW", kNewAreas);
    if (c.note != nullptr) dir.writeFile("VMRPAIR.$$$", c.note);
    FakeHost host;
    EXPECT_EQ(FinishPairReplacement(host, dir.root()), c.answer);
    EXPECT_EQ(dir.readFile("NODE.VMR"), c.pairIsNew ? kNewNodes : kOldNodes);
    EXPECT_EQ(dir.readFile("AREAS.VMR"), c.pairIsNew ? kNewAreas : kOldAreas);
    for (const char* left : {"NODE.$NW", "AREAS.$NW", "VMRPAIR.$$$"}) EXPECT_FALSE(dir.exists(left)) << left;
    // A second call finds nothing more to do.
    EXPECT_EQ(FinishPairReplacement(host, dir.root()), PairRecovery::kNothing);
  }
}

// A new file that its writer still holds (open and locked) is a change
// being made right now: nobody finishes or removes it, and no second
// change starts beside it.
TEST(DataFilePair, AChangeBeingMadeIsLeftToItsWriter) {
  testing::ScratchDir dir;
  dir.writeFile("NODE.VMR", kOldNodes);
  dir.writeFile("AREAS.VMR", kOldAreas);
  dir.writeFile("NODE.$NW", kNewNodes);
  FakeHost host;
  std::unique_ptr<HostFile> held;
  ASSERT_EQ(host.openFile(dir.path("NODE.$NW"), OpenMode::ReadWrite, held), dos::kOk);
  ASSERT_EQ(held->lockRegion(0, 1), dos::kOk);

  EXPECT_EQ(FinishPairReplacement(host, dir.root()), PairRecovery::kBusy);
  const std::vector<std::uint8_t> n{'n'}, a{'a'};
  EXPECT_EQ(ReplaceNodeAndAreaFiles(host, dir.root(), n, a), PairReplace::kUnchanged);
  EXPECT_EQ(dir.readFile("NODE.$NW"), kNewNodes);
  EXPECT_EQ(dir.readFile("NODE.VMR"), kOldNodes);
  EXPECT_EQ(dir.readFile("AREAS.VMR"), kOldAreas);
  EXPECT_FALSE(dir.exists("AREAS.$NW"));

  // Once its writer is gone, the left-over goes and a change can be made.
  ASSERT_EQ(held->close(), dos::kOk);
  EXPECT_EQ(ReplaceNodeAndAreaFiles(host, dir.root(), n, a), PairReplace::kDone);
  EXPECT_EQ(dir.readFile("NODE.VMR"), "n");
  EXPECT_EQ(dir.readFile("AREAS.VMR"), "a");
  for (const char* left : {"NODE.$NW", "AREAS.$NW", "VMRPAIR.$$$"}) EXPECT_FALSE(dir.exists(left)) << left;
}

}  // namespace
}  // namespace vmr
