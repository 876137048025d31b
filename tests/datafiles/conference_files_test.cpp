/*
 * Exercises the fixed-record conference, function-key, node and area files by comparing whole file
 * images byte for byte, so a stray write anywhere in a record fails a test. Input files are mostly
 * laid down straight through the scratch directory, then opened through the fake host, which can
 * count writes and make a chosen one fail. The deletion tests extend the common fixture with a
 * node file and an area file, and keep the same records in memory to work out the expected result.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "datafiles/area_file.h"
#include "datafiles/conference_deletion.h"
#include "datafiles/conference_names.h"
#include "datafiles/node_file.h"
#include "datafiles/record_bytes.h"
#include "datafiles/user_keys.h"
#include "host/fake_host.h"
#include "support/scratch_dir.h"

namespace vmr {
namespace {

using testing::AsString;
using testing::RandomBytes;
using testing::SetText;
using Raw = std::vector<std::uint8_t>;

class ConferenceFilesTest : public ::testing::Test {
 protected:
  testing::ScratchDir dir;
  FakeHost host;
};

// A 256-byte record: length byte and text, the rest zero.
std::string TextRecordBytes(const std::string& text) {
  Raw b(256, 0);
  SetText(b, 0, text);
  return AsString(b);
}

TEST_F(ConferenceFilesTest, ConferenceFileCreateSaveLoad) {
  ConferenceFile file(host);
  ASSERT_EQ(file.create(dir.path("CONFNAME.VMR")), dos::kOk);
  // A zero length byte means empty text, so a new file is simply twenty all-zero records.
  EXPECT_EQ(dir.readFile("CONFNAME.VMR"), std::string(20 * 256, '\0'));

  TextRecord d;
  d.text = "Regional echos";
  ASSERT_EQ(file.save(3, d), dos::kOk);
  d.text = "Last one";
  ASSERT_EQ(file.save(20, d), dos::kOk);
  // Conference numbers run from 1 to 20. The whole-file comparison below also shows that the two
  // refused saves wrote nothing.
  EXPECT_EQ(file.save(0, d), dos::kInvalidFunction);
  EXPECT_EQ(file.save(21, d), dos::kInvalidFunction);

  std::string expected(20 * 256, '\0');
  // Conference c lives in record c - 1: conference 3 starts at byte 512 and conference 20 at byte
  // 4864.
  expected.replace(2 * 256, 256, TextRecordBytes("Regional echos"));
  expected.replace(19 * 256, 256, TextRecordBytes("Last one"));
  EXPECT_EQ(dir.readFile("CONFNAME.VMR"), expected);

  ConferenceDescriptions all;
  ASSERT_EQ(file.load(all), dos::kOk);
  for (int c = 1; c <= 20; ++c) {
    const std::string want = c == 3 ? "Regional echos" : c == 20 ? "Last one" : "";
    EXPECT_EQ(all[static_cast<std::size_t>(c - 1)].text, want) << c;
  }
}

TEST_F(ConferenceFilesTest, ConferenceLoadOfAShortFileIsAReadFault) {
  // One record too few. Opening still succeeds, because the shortage only shows when load reads
  // the records.
  dir.writeFile("CONFNAME.VMR", std::string(19 * 256, '\0'));
  ConferenceFile file(host);
  ASSERT_EQ(file.open(dir.path("CONFNAME.VMR")), dos::kOk);
  ConferenceDescriptions all;
  EXPECT_EQ(file.load(all), dos::kReadFault);
}

TEST_F(ConferenceFilesTest, AShorterDescriptionLeavesTheOldTailInPlace) {
  std::string image(20 * 256, '\0');
  image.replace(0, 256, TextRecordBytes("A long description"));
  dir.writeFile("CONFNAME.VMR", image);
  ConferenceFile file(host);
  ASSERT_EQ(file.open(dir.path("CONFNAME.VMR")), dos::kOk);
  ConferenceDescriptions all;
  ASSERT_EQ(file.load(all), dos::kOk);
  all[0].text = "Short";
  // Saving writes the length byte and the characters, not the full 256 bytes, so a reader must
  // stop at the length byte.
  ASSERT_EQ(file.save(1, all[0]), dos::kOk);
  image[0] = 5;
  image.replace(1, 5, "Short");  // " description" stays behind it
  EXPECT_EQ(dir.readFile("CONFNAME.VMR"), image);
}

TEST_F(ConferenceFilesTest, UserKeysWantExactlyNineRecords) {
  const std::string path = dir.path("USERKEYS.VMR");
  for (std::size_t records : {0u, 8u, 10u}) {
    const std::string image = AsString(RandomBytes(records * 256, 5));
    dir.writeFile("USERKEYS.VMR", image);
    UserKeyTable table;
    // A marker to show that a failed open leaves the caller's table alone.
    table[0].text = "kept";
    UserKeysFile file(host);
    EXPECT_EQ(file.open(path, table), UserKeysResult::kWrongSize) << records;
    EXPECT_FALSE(file.isOpen());
    EXPECT_EQ(table[0].text, "kept");
    EXPECT_EQ(dir.readFile("USERKEYS.VMR"), image) << "the file is left unchanged";
  }
  // 2305 bytes, one more than nine records: the size must match exactly, and a stray extra byte is
  // not rounded away.
  dir.writeFile("USERKEYS.VMR", std::string(9 * 256 + 1, '\0'));
  UserKeyTable table;
  UserKeysFile file(host);
  EXPECT_EQ(file.open(path, table), UserKeysResult::kWrongSize);
  EXPECT_EQ(file.open(dir.path("NONE.VMR"), table), UserKeysResult::kCantOpen);
}

TEST_F(ConferenceFilesTest, UserKeysRecordZeroIsF2AndEightIsF10) {
  std::string image;
  // k = 1 puts "cmd F2" in record 0 and k = 9 puts "cmd F10" in record 8.
  for (int k = 1; k <= 9; ++k) image += TextRecordBytes("cmd F" + std::to_string(k + 1));
  dir.writeFile("USERKEYS.VMR", image);
  UserKeyTable table;
  UserKeysFile file(host);
  ASSERT_EQ(file.open(dir.path("USERKEYS.VMR"), table), UserKeysResult::kOk);
  EXPECT_EQ(table[0].text, "cmd F2");
  EXPECT_EQ(table[8].text, "cmd F10");

  const std::string fifty(50, 'x');
  // Fifty characters cover all of the old "cmd F6", so no old tail is left and a freshly built
  // record can be expected.
  table[4].text = fifty;
  table[8].text = "";
  ASSERT_EQ(file.save(table), UserKeysResult::kOk);
  file.close();
  std::string expected = image;
  expected.replace(4 * 256, 256, TextRecordBytes(fifty));
  expected[8 * 256] = 0;  // emptied: only the length byte changes
  EXPECT_EQ(dir.readFile("USERKEYS.VMR"), expected);
}

TEST_F(ConferenceFilesTest, UserKeysCreateEmptiesFileAndTable) {
  UserKeyTable table;
  table[2].text = "old";
  UserKeysFile file(host);
  ASSERT_EQ(file.create(dir.path("USERKEYS.VMR"), table), UserKeysResult::kOk);
  EXPECT_EQ(table[2].text, "");
  file.close();
  EXPECT_EQ(dir.readFile("USERKEYS.VMR"), std::string(9 * 256, '\0'));

  // Counting starts at this call, so the next write fails even though the first create has already
  // written.
  host.failWriteNumber(1);
  EXPECT_EQ(file.create(dir.path("USERKEYS.VMR"), table), UserKeysResult::kCantCreate);
}

// ---- deleting a conference ----

class ConferenceDeletionTest : public ConferenceFilesTest {
 protected:
  void SetUp() override {
    // Nodes: random bytes everywhere, with chosen conference switches.
    // senderPoint of 300 puts 0x01 at offset 15.
    for (std::uint32_t k = 0; k < 4; ++k) {
      Raw b = RandomBytes(kNodeRecordSize, 50 + k);
      // 300 is 0x012C, stored low byte first: 0x2C at 14 and 0x01 at 15. Conference 20 is at
      // offset 35 and 19 at 34, so byte 15 lies outside the switches and must survive a deletion.
      b[14] = 300 & 0xFF;
      b[15] = 300 >> 8;
      nodes.push_back(b);
    }
    nodes[0][35] = 1;     // conference 20 on
    nodes[1][35] = 0;     // off
    // Any nonzero value has to be cleared, not just 1.
    nodes[2][35] = 7;     // on, stored as 7
    nodes[3][35] = 1;
    // A neighbouring switch that must stay on when conference 20 goes.
    nodes[3][34] = 1;     // conference 19 too
    std::string image;
    for (const Raw& b : nodes) image += AsString(b);
    dir.writeFile("NODE.VMR", image);

    // Areas: every slot random; the conference byte chosen.
    for (std::uint32_t k = 0; k < 500; ++k) {
      Raw b = RandomBytes(kAreaRecordSize, 900 + k);
      // Slots 0, 3, 6 and so on get conference 20, slots 1, 4, 7 get 19, and the rest get 0, so
      // records to reset sit between records to keep.
      b[259] = static_cast<std::uint8_t>(k % 3 == 0 ? 20 : k % 3 == 1 ? 19 : 0);
      areas.push_back(b);
    }
    image.clear();
    for (const Raw& b : areas) image += AsString(b);
    dir.writeFile("AREAS.VMR", image);
  }

  std::vector<Raw> nodes;
  std::vector<Raw> areas;
};

TEST_F(ConferenceDeletionTest, Conference20ClearsOffset35AndResetsOnlyItsAreas) {
  NodeFile nodeFile(host);
  AreaFile areaFile(host);
  ASSERT_EQ(nodeFile.open(dir.path("NODE.VMR"), OpenMode::ReadWrite), status::kOk);
  ASSERT_EQ(areaFile.open(dir.path("AREAS.VMR"), OpenMode::ReadWrite), status::kOk);
  const std::uint64_t writesBefore = host.writesSeen();
  ASSERT_EQ(DeleteConference(nodeFile, areaFile, 20), status::kOk);
  // Records that do not use conference 20 are written back too, with the same bytes.
  EXPECT_EQ(host.writesSeen() - writesBefore, 4u + 500u) << "every record is rewritten";
  IgnoreStatus(nodeFile.close());
  IgnoreStatus(areaFile.close());

  std::string expected;
  // Copied by value, so the fixture's records stay as they were laid down.
  for (Raw b : nodes) {
    b[35] = 0;
    expected += AsString(b);
  }
  EXPECT_EQ(dir.readFile("NODE.VMR"), expected);
  expected.clear();
  for (Raw b : areas) {
    if (b[259] == 20) b[259] = 0;
    expected += AsString(b);
  }
  EXPECT_EQ(dir.readFile("AREAS.VMR"), expected);
}

TEST_F(ConferenceDeletionTest, AFailingWriteStopsWithItsCode) {
  NodeFile nodeFile(host);
  AreaFile areaFile(host);
  ASSERT_EQ(nodeFile.open(dir.path("NODE.VMR"), OpenMode::ReadWrite), status::kOk);
  ASSERT_EQ(areaFile.open(dir.path("AREAS.VMR"), OpenMode::ReadWrite), status::kOk);
  // Nodes are handled before areas, so the second write is a node record and the code names the
  // node file.
  host.failWriteNumber(2);
  EXPECT_EQ(DeleteConference(nodeFile, areaFile, 20), status::Code(status::kNodeFile, status::kWrite));
  // The new run starts again at the first node, so four node writes come before any area.
  host.failWriteNumber(4 + 10);  // the tenth area
  EXPECT_EQ(DeleteConference(nodeFile, areaFile, 20), status::Code(status::kAreaFile, status::kWrite));
}

}  // namespace
}  // namespace vmr
