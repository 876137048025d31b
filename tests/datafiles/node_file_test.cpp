/*
 * Checks the node file on real bytes in a scratch directory, both through the record-by-record
 * calls of NodeFile and through the whole-file calls that test, load and update it. Most tests
 * build a file from random records, run one operation and compare the complete file with the
 * expected bytes, so a stray change anywhere shows. Write and replace faults come from the fake
 * host, and the last test also kills a forked child in the middle of an update.
 */
#include "datafiles/node_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "datafiles/record_bytes.h"
#include "host/fake_host.h"
#include "support/scratch_dir.h"

namespace vmr {
namespace {

using testing::AsString;
using testing::RandomBytes;
using Raw = std::vector<std::uint8_t>;

constexpr ErrorCode kOpenError = 71;
constexpr ErrorCode kReadError = 73;
constexpr ErrorCode kWriteError = 74;
constexpr ErrorCode kSeekError = 75;
constexpr ErrorCode kFormatError = 79;

class NodeFileTest : public ::testing::Test {
 protected:
  std::string path() const { return dir.path("NODE.VMR"); }

  // A file of `n` records, each random bytes (garbage in every unused
  // byte), so that moving a record must carry all of it.
  std::vector<Raw> writeRandomRecords(std::uint32_t n) {
    std::vector<Raw> records;
    std::string file;
    for (std::uint32_t k = 0; k < n; ++k) {
      // The second argument is the seed: each record gets its own bytes, and they are the same on
      // each run.
      records.push_back(RandomBytes(kNodeRecordSize, 1000 + k));
      file += AsString(records.back());
    }
    dir.writeFile("NODE.VMR", file);
    return records;
  }

  std::string joined(const std::vector<Raw>& records) const {
    std::string s;
    for (const Raw& r : records) s += AsString(r);
    return s;
  }

  testing::ScratchDir dir;
  FakeHost host;
};

TEST_F(NodeFileTest, VersionTestWantsAMultipleOf794Bytes) {
  struct Case {
    std::size_t size;
    ErrorCode result;
  };
  // The content is the same filler throughout, so the size alone decides. 793 and 795 sit one byte
  // either side of a whole record; 641 and 1282 are whole records of the older size but no
  // multiple of 794.
  const Case cases[] = {
      {0, status::kOk},               // an empty node file is valid
      {794, status::kOk},
      {794 * 3, status::kOk},
      {641, kFormatError},            // the previous version's record
      {641 * 2, kFormatError},
      {793, kFormatError},
      {795, kFormatError},
  };
  for (const Case& c : cases) {
    dir.writeFile("NODE.VMR", std::string(c.size, '\x01'));
    EXPECT_EQ(TestNodeFileVersion(host, path()), c.result) << c.size;
    std::vector<NodeRecord> all;
    EXPECT_EQ(LoadNodeFile(host, path(), all), c.result) << c.size;
    if (c.result == status::kOk) {
      EXPECT_EQ(all.size(), c.size / 794);
    }
  }
  EXPECT_EQ(TestNodeFileVersion(host, dir.path("MISSING.VMR")), kOpenError);
  std::vector<NodeRecord> all;
  EXPECT_EQ(LoadNodeFile(host, dir.path("MISSING.VMR"), all), kOpenError);
}

TEST_F(NodeFileTest, CreateAppendReadRewrite) {
  NodeFile file(host);
  ASSERT_EQ(file.create(path()), status::kOk);
  // Starts at a value the call cannot return here, so a count that is never stored would be
  // noticed.
  std::uint32_t n = 99;
  ASSERT_EQ(file.count(n), status::kOk);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(dir.readFile("NODE.VMR"), "");

  // The argument is our own address, stored as the sender; the system's address has to be set
  // separately.
  NodeRecord a = NewNodeRecord(NetAddress{2, 2400, 111, 0});
  a.address = NetAddress{2, 2400, 20, 0};
  a.userName = "First";
  NodeRecord b = a;
  b.address.node = 30;
  b.userName = "Second";
  std::uint32_t k = 99;
  ASSERT_EQ(file.append(a, k), status::kOk);
  EXPECT_EQ(k, 0u);
  ASSERT_EQ(file.append(b, k), status::kOk);
  EXPECT_EQ(k, 1u);

  b.userName = "Second, edited";
  // Rewriting replaces the record in place: the file must still hold exactly two records after the
  // close.
  ASSERT_EQ(file.rewrite(1, b), status::kOk);
  NodeRecord back;
  ASSERT_EQ(file.read(0, back), status::kOk);
  EXPECT_EQ(back.userName, "First");
  ASSERT_EQ(file.read(1, back), status::kOk);
  EXPECT_EQ(back.userName, "Second, edited");
  EXPECT_EQ(back.address, (NetAddress{2, 2400, 30, 0}));
  ASSERT_EQ(file.close(), status::kOk);

  const std::string bytes = dir.readFile("NODE.VMR");
  ASSERT_EQ(bytes.size(), 2 * kNodeRecordSize);
  // The second record's address, reversed: point 0, node 30, net 2400, zone 2.
  EXPECT_EQ(bytes.substr(794, 8), std::string("\x00\x00\x1e\x00\x60\x09\x02\x00", 8));
}

TEST_F(NodeFileTest, ReadRewriteOfAnUntouchedRecordKeepsItsBytes) {
  const std::vector<Raw> records = writeRandomRecords(3);
  NodeFile file(host);
  ASSERT_EQ(file.open(path(), OpenMode::ReadWrite), status::kOk);
  NodeRecord r;
  ASSERT_EQ(file.read(1, r), status::kOk);
  // The record holds random garbage, so this passes only if decoding keeps the bytes that its
  // fields cannot express and encoding puts them back.
  ASSERT_EQ(file.rewrite(1, r), status::kOk);
  IgnoreStatus(file.close());
  EXPECT_EQ(dir.readFile("NODE.VMR"), joined(records));
}

TEST_F(NodeFileTest, DeleteMovesTheFollowingRecordsDownAndCutsTheFile) {
  struct Case {
    std::uint32_t count;
    std::uint32_t removed;
  };
  // A middle record, the first, the last, and the single one. For {4, 1}, records 2 and 3 move to
  // places 1 and 2 and the file is cut to 3 * 794 = 2382 bytes; for {1, 0} nothing moves and the
  // file ends up empty.
  const Case cases[] = {{4, 1}, {4, 0}, {4, 3}, {1, 0}};
  for (const Case& c : cases) {
    std::vector<Raw> records = writeRandomRecords(c.count);
    NodeFile file(host);
    ASSERT_EQ(file.open(path(), OpenMode::ReadWrite), status::kOk);
    ASSERT_EQ(file.remove(c.removed), status::kOk);
    IgnoreStatus(file.close());
    records.erase(records.begin() + c.removed);
    EXPECT_EQ(dir.readFile("NODE.VMR"), joined(records))
        << c.removed << " of " << c.count;
  }
}

TEST_F(NodeFileTest, RecordsPastTheEndAreRefused) {
  const std::vector<Raw> records = writeRandomRecords(2);
  NodeFile file(host);
  ASSERT_EQ(file.open(path(), OpenMode::ReadWrite), status::kOk);
  NodeRecord r;
  EXPECT_EQ(file.read(2, r), kReadError);
  EXPECT_EQ(file.remove(2), kReadError);
  // With two records, index 2 is just past the last one and index 3 would leave a gap after it.
  // Rewriting there is a seek error, while reading or removing at 2 is a read error.
  EXPECT_EQ(file.rewrite(3, r), kSeekError);
  IgnoreStatus(file.close());
  EXPECT_EQ(dir.readFile("NODE.VMR"), joined(records));
}

TEST_F(NodeFileTest, AFailingWriteIsAWriteFault) {
  writeRandomRecords(3);
  NodeFile file(host);
  ASSERT_EQ(file.open(path(), OpenMode::ReadWrite), status::kOk);
  NodeRecord r;
  ASSERT_EQ(file.read(0, r), status::kOk);
  std::uint32_t k = 0;

  // The count starts anew with each call, so 1 means the next write. It is set again before each
  // operation because the failure has been used up by then.
  host.failWriteNumber(1);
  EXPECT_EQ(file.rewrite(0, r), kWriteError);
  host.failWriteNumber(1);
  EXPECT_EQ(file.append(r, k), kWriteError);
  // Deleting record 0 of 3 moves two records; the second move fails and
  // the file is not cut.
  host.failWriteNumber(2);
  EXPECT_EQ(file.remove(0), kWriteError);
  std::uint32_t n = 0;
  // The cut comes after the moves, so a failed move leaves the count at 3.
  ASSERT_EQ(file.count(n), status::kOk);
  EXPECT_EQ(n, 3u);
}

TEST_F(NodeFileTest, OpeningAMissingFileFails) {
  NodeFile file(host);
  EXPECT_EQ(file.open(path(), OpenMode::Read), kOpenError);
  EXPECT_FALSE(file.isOpen());
  NodeRecord r;
  // Which error a closed file gives is left open here; it just must not be success.
  EXPECT_NE(file.read(0, r), status::kOk);
}

TEST_F(NodeFileTest, LoadReadsEveryRecordInFileOrder) {
  const std::vector<Raw> records = writeRandomRecords(5);
  std::vector<NodeRecord> all;
  ASSERT_EQ(LoadNodeFile(host, path(), all), status::kOk);
  ASSERT_EQ(all.size(), 5u);
  for (std::size_t k = 0; k < all.size(); ++k) {
    // Comparing the encoded bytes with the originals checks the order and the content in one step,
    // garbage included.
    const NodeRecordBytes b = all[k].encode();
    EXPECT_EQ(Raw(b.begin(), b.end()), records[k]) << k;
  }
}

// Three systems with random bytes everywhere but their addresses, so that
// a rewrite must carry every byte it does not mean to change.
std::vector<Raw> ThreeSystems(testing::ScratchDir& dir) {
  std::vector<Raw> records;
  std::string file;
  for (std::uint16_t k = 0; k < 3; ++k) {
    Raw r = RandomBytes(kNodeRecordSize, 2000 + k);
    NodeRecord decoded = NodeRecord::decode(std::span<const std::uint8_t, kNodeRecordSize>(r.data(), kNodeRecordSize));
    // Gives the systems the addresses 2:201/100, 2:201/200 and 2:201/300. Encoding into the same
    // buffer changes the address words and leaves the random rest, which keeps the expected bytes
    // easy to derive.
    decoded.address = NetAddress{2, 201, static_cast<std::uint16_t>(100 * (k + 1)), 0};
    decoded.encode(std::span<std::uint8_t, kNodeRecordSize>(r.data(), kNodeRecordSize));
    records.push_back(r);
    file += AsString(r);
  }
  dir.writeFile("NODE.VMR", file);
  return records;
}

TEST_F(NodeFileTest, UpdateChangesOnlyWhatTheChangeTouches) {
  const std::vector<Raw> before = ThreeSystems(dir);
  // The run read system 2:201/300 as record 2; the sysop has since put a
  // new system in front of it, so it is found by its address.
  const NodeRecordChange changes[] = {
      {NetAddress{2, 201, 300, 0}, 1, [](NodeRecord& r) { r.setLinked(7, true); }},
      {NetAddress{2, 201, 100, 0}, 0, [](NodeRecord& r) { r.setLinked(500, false); }},
  };
  // The number after each address is the place where the record was last seen. For 2:201/300 it
  // says 1, but the system is now record 2, so trusting the number would change 2:201/200 instead.
  ASSERT_EQ(UpdateNodeRecords(host, path(), changes), status::kOk);
  const std::string after = dir.readFile("NODE.VMR");
  ASSERT_EQ(after.size(), 3 * kNodeRecordSize);
  std::string expected = joined(before);
  // The flag of area a is at offset 293 + a of its record. Area 7 of record 2 is therefore at 1588
  // + 300 = 1888, and area 500 of record 0 at 793, its last byte. The expected values hold
  // whatever random byte was there.
  expected[2 * kNodeRecordSize + 293 + 7] = 1;
  expected[293 + 500] = 0;
  EXPECT_TRUE(after == expected);
  EXPECT_FALSE(dir.exists("NODE.$00"));

  // A system that is no longer in the file: nothing is written at all.
  const NodeRecordChange gone[] = {
      {NetAddress{2, 201, 100, 0}, 0, [](NodeRecord& r) { r.setLinked(1, true); }},
      {NetAddress{2, 999, 1, 0}, 1, [](NodeRecord& r) { r.setLinked(1, true); }},
  };
  // The first change could be made on its own, yet it is not: one unknown address refuses the
  // whole set.
  EXPECT_EQ(UpdateNodeRecords(host, path(), gone), kReadError);
  EXPECT_TRUE(dir.readFile("NODE.VMR") == expected);
  EXPECT_EQ(UpdateNodeRecords(host, dir.path("MISSING.VMR"), changes), kOpenError);
  // 800 is one record and 6 bytes over, so the size check refuses it.
  dir.writeFile("SHORT.VMR", std::string(800, 'x'));
  EXPECT_EQ(UpdateNodeRecords(host, dir.path("SHORT.VMR"), changes), kFormatError);
}

TEST_F(NodeFileTest, AFailedOrKilledUpdateLeavesTheOldFileWhole) {
  const std::vector<Raw> before = ThreeSystems(dir);
  const NodeRecordChange changes[] = {
      {NetAddress{2, 201, 200, 0}, 1, [](NodeRecord& r) {
         for (int a = 1; a <= 500; ++a) r.setLinked(a, a % 2 == 0);
         r.areafixPassword = "NEWPW";
       }},
  };
  // Every write in turn fails, then the last step.
  for (std::uint64_t n = 1;; ++n) {
    // Each pass makes the next write in line fail, so the number of writes an update needs is not
    // built into the test.
    host.failWriteNumber(n, true);
    const std::uint64_t seen = host.writesSeen();
    const ErrorCode result = UpdateNodeRecords(host, path(), changes);
    host.failWriteNumber(0);
    // Fewer than n writes means the armed one was never reached: the update finished and the loop
    // has covered each write it makes.
    if (host.writesSeen() - seen < n) {
      // The update got through without meeting the failing write.
      EXPECT_EQ(result, status::kOk);
      break;
    }
    EXPECT_TRUE(dir.readFile("NODE.VMR") == joined(before)) << "write " << n;
    EXPECT_FALSE(dir.exists("NODE.$00")) << "write " << n;
    EXPECT_EQ(result, kWriteError) << "write " << n;
    // Stops the loop if the write count never falls below n.
    ASSERT_LT(n, 100u);
  }
  // The last pass of the loop succeeded and changed the file, so the old content is put back
  // first.
  dir.writeFile("NODE.VMR", joined(before));
  // Lets the writes through and fails the replacing of the old file; that too is reported as a
  // write error.
  host.replaceError = 5;
  EXPECT_EQ(UpdateNodeRecords(host, path(), changes), kWriteError);
  host.replaceError = 0;
  EXPECT_TRUE(dir.readFile("NODE.VMR") == joined(before));

  // A process killed as it writes: the next update takes over and the
  // file is the old one until then.
  std::fflush(nullptr);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    FakeHost dying;
    // SIGKILL cannot be caught, so no cleanup runs in the child and whatever it had begun stays on
    // disk.
    dying.beforeWrite = [](std::uint64_t) { raise(SIGKILL); };
    IgnoreStatus(UpdateNodeRecords(dying, path(), changes));
    // Reached if the update made no write; the child then exits normally and the WIFSIGNALED check
    // fails. _exit keeps it from running the rest of the tests as a second process.
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_TRUE(dir.readFile("NODE.VMR") == joined(before));
  // Must succeed despite anything the killed update left behind.
  ASSERT_EQ(UpdateNodeRecords(host, path(), changes), status::kOk);
  std::vector<NodeRecord> all;
  ASSERT_EQ(LoadNodeFile(host, path(), all), status::kOk);
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[1].areafixPassword, "NEWPW");
  EXPECT_TRUE(all[1].linkedTo(2));
  EXPECT_FALSE(all[1].linkedTo(3));
}

}  // namespace
}  // namespace vmr
