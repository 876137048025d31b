/*
 * Checks the area file at the level of 400-byte records: its size tests, its creation, and reading
 * and writing single records or blocks. The tests lay a file into a scratch directory, work on it
 * through AreaFile or the free function WriteAreaRecord, and compare the bytes on disk afterwards.
 * FakeHost injects the write and replace failures, so that each error code can be provoked and the
 * file inspected after it. Record indexes count from 0 here, while area numbers count from 1.
 */
#include "datafiles/area_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include <string>
#include <vector>

#include "datafiles/record_bytes.h"
#include "host/fake_host.h"
#include "support/scratch_dir.h"

namespace vmr {
namespace {

using testing::AsString;
using testing::RandomBytes;

constexpr ErrorCode kOpenError = 61;
constexpr ErrorCode kReadError = 63;
constexpr ErrorCode kWriteError = 64;
constexpr ErrorCode kSeekError = 65;
constexpr ErrorCode kFormatError = 69;

class AreaFileTest : public ::testing::Test {
 protected:
  std::string path() const { return dir.path("AREAS.VMR"); }

  testing::ScratchDir dir;
  FakeHost host;
};

TEST_F(AreaFileTest, VersionTests) {
  struct Case {
    std::size_t size;
    ErrorCode recordSize;  // processor, VMRTOFD
    ErrorCode allSlots;    // setup program
  };
  // kRecordSize takes any multiple of 400, even 0 bytes, while kAllSlots takes exactly 500
  // records, 200000 bytes. So 400 * 499 passes the first test and fails the second.
  const Case cases[] = {
      {400 * 500, status::kOk, status::kOk},
      {400 * 499, status::kOk, kFormatError},
      {400 * 501, status::kOk, kFormatError},
      {0, status::kOk, kFormatError},
      {400 * 500 + 1, kFormatError, kFormatError},
      {399, kFormatError, kFormatError},
  };
  for (const Case& c : cases) {
    // The content is all zeros for each size, so only the length can decide the result.
    dir.writeFile("AREAS.VMR", std::string(c.size, '\0'));
    EXPECT_EQ(TestAreaFileVersion(host, path(), AreaFileCheck::kRecordSize), c.recordSize)
        << c.size;
    EXPECT_EQ(TestAreaFileVersion(host, path(), AreaFileCheck::kAllSlots), c.allSlots)
        << c.size;
  }
  EXPECT_EQ(TestAreaFileVersion(host, dir.path("NONE.VMR"), AreaFileCheck::kRecordSize),
            kOpenError);
}

TEST_F(AreaFileTest, CreateMakes500ZeroRecords) {
  AreaFile file(host);
  ASSERT_EQ(file.create(path()), status::kOk);
  ASSERT_EQ(file.testVersion(AreaFileCheck::kAllSlots), status::kOk);
  IgnoreStatus(file.close());
  EXPECT_EQ(dir.readFile("AREAS.VMR"), std::string(200000, '\0'));
}

TEST_F(AreaFileTest, RecordKIsAreaKPlusOne) {
  AreaFile file(host);
  ASSERT_EQ(file.create(path()), status::kOk);
  AreaRecord r;
  r.echoName = "AREA.FIVE";
  ASSERT_EQ(file.write(4, r), status::kOk);
  r.echoName = "AREA.500";
  ASSERT_EQ(file.write(499, r), status::kOk);
  IgnoreStatus(file.close());

  const std::string bytes = dir.readFile("AREAS.VMR");
  ASSERT_EQ(bytes.size(), 200000u);
  // The literal is split because a hex escape takes all hex digits that follow: written in one
  // piece, the A of AREA would become part of the number.
  EXPECT_EQ(bytes.substr(4 * 400, 10), std::string("\x09" "AREA.FIVE"));
  EXPECT_EQ(bytes.substr(499 * 400, 9), std::string("\x08" "AREA.500"));
  EXPECT_EQ(bytes.substr(0, 4 * 400), std::string(4 * 400, '\0'));
}

TEST_F(AreaFileTest, BlocksReadAndWriteRecordsUnchanged) {
  std::string image;
  // Each record gets its own seed, so a block read from or written to the wrong place shows up in
  // the comparison.
  for (std::uint32_t k = 0; k < 250; ++k) image += AsString(RandomBytes(400, k + 1));
  dir.writeFile("AREAS.VMR", image);

  AreaFile file(host);
  ASSERT_EQ(file.open(path(), OpenMode::ReadWrite), status::kOk);
  std::vector<AreaRecord> block;
  ASSERT_EQ(file.readBlock(200, 100, block), status::kOk);
  ASSERT_EQ(block.size(), 50u) << "the last block is short";
  // Index 250 is the end of this 250-record file: reading there succeeds with an empty block.
  // Index 251 lies beyond the end and is a seek error.
  ASSERT_EQ(file.readBlock(250, 100, block), status::kOk);
  EXPECT_TRUE(block.empty());
  EXPECT_EQ(file.readBlock(251, 100, block), kSeekError);

  // Totals added to one record of a block; the block written back in place.
  ASSERT_EQ(file.readBlock(100, 100, block), status::kOk);
  ASSERT_EQ(block.size(), 100u);
  block[7].totalImport = static_cast<std::uint16_t>(block[7].totalImport + 3);
  ASSERT_EQ(file.writeBlock(100, block), status::kOk);
  IgnoreStatus(file.close());

  std::string expected = image;
  // Entry 7 of the block that starts at 100 is record 107, and its import total lies 266 bytes
  // into the record: 107 * 400 + 266 = 43066. The sum is masked to 16 bits because the random old
  // value may be close to 65535.
  const std::size_t off = 107 * 400 + 266;
  const unsigned old = static_cast<std::uint8_t>(image[off]) |
                       (static_cast<std::uint8_t>(image[off + 1]) << 8);
  const unsigned now = (old + 3) & 0xFFFF;
  expected[off] = static_cast<char>(now & 0xFF);
  expected[off + 1] = static_cast<char>(now >> 8);
  EXPECT_EQ(dir.readFile("AREAS.VMR"), expected);
}

TEST_F(AreaFileTest, SingleRecordWriteAsTheProcessorAddsAnArea) {
  dir.writeFile("AREAS.VMR", std::string(200000, '\0'));
  AreaRecord r;
  r.echoName = "NEW.AREA";
  ASSERT_EQ(WriteAreaRecord(host, path(), 250, r), status::kOk);
  EXPECT_EQ(dir.readFile("AREAS.VMR").substr(250 * 400, 9), std::string("\x08" "NEW.AREA"));
  // The file has 500 records, so index 501 is past its end and cannot be reached by the seek.
  EXPECT_EQ(WriteAreaRecord(host, path(), 501, r), kSeekError);
  EXPECT_EQ(WriteAreaRecord(host, dir.path("NONE.VMR"), 0, r), kOpenError);
  host.failWriteNumber(1);
  EXPECT_EQ(WriteAreaRecord(host, path(), 3, r), kWriteError);
  EXPECT_EQ(dir.readFile("AREAS.VMR").substr(3 * 400, 400), std::string(400, '\0'));
}

// The area file is written while a board program and the setup program
// may read it: a failing disk or a killed run must leave the old file
// whole, never a short one or a half-written record.
TEST_F(AreaFileTest, AnAddedAreaThatCannotBeWrittenLeavesTheOldFileWhole) {
  std::string image;
  for (std::uint32_t k = 0; k < 500; ++k) image += AsString(RandomBytes(400, 300 + k));
  dir.writeFile("AREAS.VMR", image);
  AreaRecord r;
  r.echoName = "NEW.AREA";

  host.failWriteNumber(1, true);
  EXPECT_EQ(WriteAreaRecord(host, path(), 250, r), kWriteError);
  // Switches the write failure off again, so that the next error can only come from replacing the
  // file. Both failures are reported as the same write error.
  host.failWriteNumber(0);
  host.replaceError = 5;
  EXPECT_EQ(WriteAreaRecord(host, path(), 250, r), kWriteError);
  host.replaceError = 0;
  EXPECT_TRUE(dir.readFile("AREAS.VMR") == image);

  // Empties the stdio buffers before the fork, so that the child does not start with a copy of
  // output still pending in the parent.
  std::fflush(nullptr);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    FakeHost dying;
    // SIGKILL cannot be caught, so no cleanup code runs in the child, as when a run is killed from
    // outside. The hook fires before the write is done.
    dying.beforeWrite = [](std::uint64_t) { raise(SIGKILL); };
    IgnoreStatus(WriteAreaRecord(dying, path(), 250, r));
    // Reached only if the hook never fired; the child then ends normally and the WIFSIGNALED check
    // in the parent fails. _exit also keeps the child from running the parent's exit handlers.
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_TRUE(dir.readFile("AREAS.VMR") == image);

  ASSERT_EQ(WriteAreaRecord(host, path(), 250, r), status::kOk);
  std::string expected = image;
  // The successful write comes last and is compared over all 500 records: record 250 is new and
  // its neighbours keep their random bytes.
  const AreaRecordBytes bytes = r.encode();
  expected.replace(250 * 400, 400, AsString(std::vector<std::uint8_t>(bytes.begin(), bytes.end())));
  EXPECT_TRUE(dir.readFile("AREAS.VMR") == expected);
}

TEST_F(AreaFileTest, ReadingPastTheEndIsAReadFault) {
  dir.writeFile("AREAS.VMR", std::string(400 * 3, '\0'));
  AreaFile file(host);
  ASSERT_EQ(file.open(path(), OpenMode::Read), status::kOk);
  AreaRecord r;
  EXPECT_EQ(file.read(2, r), status::kOk);
  // Record 3 would start at byte 1200, exactly the end of the file, so the seek is still allowed
  // and the fault comes from the read.
  EXPECT_EQ(file.read(3, r), kReadError);
}

TEST_F(AreaFileTest, AFailingCreateWriteIsAWriteFault) {
  AreaFile file(host);
  host.failWriteNumber(1);
  EXPECT_EQ(file.create(path()), kWriteError);
}

}  // namespace
}  // namespace vmr
