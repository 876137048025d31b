/*
 * Checks how a folder's MSGINFO.VMR record is encoded, loaded and saved by MsgDirStore, and how
 * MsgFolders keeps one record per directory. A number is saved with the time stamp of its message
 * file, and loading keeps it only while that stamp still matches. The two counters are the last
 * number used in the file but the next one to try in memory, so they differ by one, while the scan
 * mark is the same in both. The fixture gives its tests a scratch folder and a fake host.
 */
#include "msgbase/msg_dir_info.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "host/fake_host.h"
#include "msgbase/msg_dir.h"
#include "msgbase/msg_folders.h"
#include "msgbase/msg_test_support.h"
#include "support/scratch_dir.h"

namespace vmr {
namespace {

using testing::DirInfoBytes;
using testing::DirInfoFields;
using testing::DosStamp;
using testing::ReadWholeFile;
using testing::WriteWholeFile;

const std::uint32_t kT1 = DosStamp(2001, 2, 3, 4, 5, 6);
const std::uint32_t kT2 = DosStamp(2002, 7, 8, 9, 10, 12);
const std::uint32_t kT3 = DosStamp(1999, 12, 31, 23, 59, 58);

class MsgDirInfoTest : public ::testing::Test {
 protected:
  MsgDirInfoTest() : folder(scratch.makeDir("area")), store(host, {2, 16383}) {}

  std::string msg(unsigned n) const { return folder + std::to_string(n) + ".MSG"; }
  // The stamp is set after the write, since writing would change it. A failed ASSERT here leaves
  // only this helper, and the calling test runs on.
  void message(unsigned n, std::uint32_t time) {
    WriteWholeFile(msg(n), "a message");
    ASSERT_EQ(0, host.setFileTime(msg(n), time));
  }
  void infoFile(const std::string& bytes) const { WriteWholeFile(folder + "MSGINFO.VMR", bytes); }
  std::string infoFileBytes() const { return ReadWholeFile(folder + "MSGINFO.VMR"); }
  bool infoFileExists() const { return std::filesystem::exists(folder + "MSGINFO.VMR"); }
  MsgDirInfo load() {
    MsgDirInfo info;
    store.loadDirInfo(folder, info);
    return info;
  }

  // Members are built in this order: folder needs scratch, and store needs host, so the
  // declarations must not be reordered.
  testing::ScratchDir scratch;
  FakeHost host;
  std::string folder;
  MsgDirStore store;
};

TEST(MsgDirInfoBytes, EncodeLaysFieldsAtTheirOffsets) {
  MsgDirInfo info;
  info.loaded = true;
  // Every byte of the numbers and times is different, so a swapped field or a wrong byte order
  // shows in the comparison.
  info.nextNumber = 0x0102;
  info.nextNumberTime = 0x03040506;
  info.scanMark = 0x0708;
  info.scanMarkTime = 0x090A0B0C;
  info.scanMarkDirty = true;
  info.netNumber = 0x0D0E;
  info.netNumberTime = 0x0F101112;
  const auto bytes = EncodeDirInfo(info);
  DirInfoFields s;
  s.nextNumber = 0x0102;
  s.nextTime = 0x03040506;
  s.scanMark = 0x0708;
  s.scanTime = 0x090A0B0C;
  s.netNumber = 0x0D0E;
  s.netTime = 0x0F101112;
  std::string expected = DirInfoBytes(s);
  // DirInfoBytes leaves the scan mark's dirty flag clear, so it is set by hand to match
  // scanMarkDirty above.
  expected[14] = 1;
  EXPECT_EQ(expected, std::string(bytes.begin(), bytes.end()));
  EXPECT_EQ(info, DecodeDirInfo(bytes));
}

// Each saved number stands only while its file has the stored time stamp;
// the two counters come back as the number after the one saved.
TEST_F(MsgDirInfoTest, NumbersStandOnlyWhileTheirFilesAreUnchanged) {
  enum Field { kNext, kScan, kNet };
  enum Situation { kIntact, kDeleted, kChanged };
  struct Case {
    Field field;
    Situation situation;
    std::uint16_t loadsAs;
  };
  // The file holds 41 in each case. Intact, a counter loads as 42, the number after it, but the
  // scan mark loads as 41. A deleted or restamped 41.MSG makes any of them 0.
  const Case cases[] = {
      {kNet, kIntact, 42},  {kNet, kDeleted, 0},  {kNet, kChanged, 0},
      {kScan, kIntact, 41}, {kScan, kDeleted, 0}, {kScan, kChanged, 0},
      {kNext, kIntact, 42}, {kNext, kDeleted, 0}, {kNext, kChanged, 0},
  };
  for (const Case& c : cases) {
    // The case before may have left 41.MSG missing or stamped kT2, so it is made anew. Removing a
    // file that does not exist is no error.
    std::filesystem::remove(msg(41));
    message(41, kT1);
    if (c.situation == kDeleted) std::filesystem::remove(msg(41));
    if (c.situation == kChanged) {
      ASSERT_EQ(0, host.setFileTime(msg(41), kT2));
    }
    DirInfoFields s;
    (c.field == kNext ? s.nextNumber : c.field == kScan ? s.scanMark : s.netNumber) = 41;
    (c.field == kNext ? s.nextTime : c.field == kScan ? s.scanTime : s.netTime) = kT1;
    infoFile(DirInfoBytes(s));

    const MsgDirInfo info = load();
    // Names the failing case by its enum values: "1/2" is kScan with kChanged.
    const std::string what = std::to_string(c.field) + "/" + std::to_string(c.situation);
    EXPECT_TRUE(info.loaded) << what;
    const std::uint16_t number =
        c.field == kNext ? info.nextNumber : c.field == kScan ? info.scanMark : info.netNumber;
    const bool dirty = c.field == kNext   ? info.nextNumberDirty
                       : c.field == kScan ? info.scanMarkDirty
                                          : info.netNumberDirty;
    EXPECT_EQ(c.loadsAs, number) << what;
    // A number that was dropped on loading is marked dirty, so the next save replaces the stale
    // one in the file.
    EXPECT_EQ(c.situation != kIntact, dirty) << what;
    // The other two numbers were 0 in the file and stay 0, unchanged.
    EXPECT_EQ(c.field == kNext ? c.loadsAs : 0, info.nextNumber) << what;
    EXPECT_EQ(c.field == kScan ? c.loadsAs : 0, info.scanMark) << what;
    EXPECT_EQ(c.field == kNet ? c.loadsAs : 0, info.netNumber) << what;
    EXPECT_EQ(c.field == kNext && c.situation != kIntact, info.nextNumberDirty) << what;
    EXPECT_EQ(c.field == kScan && c.situation != kIntact, info.scanMarkDirty) << what;
    EXPECT_EQ(c.field == kNet && c.situation != kIntact, info.netNumberDirty) << what;
  }
}

TEST_F(MsgDirInfoTest, FileOfAnyOtherLengthGivesTheDefaults) {
  message(41, kT1);
  DirInfoFields s;
  s.nextNumber = s.scanMark = s.netNumber = 41;
  s.nextTime = s.scanTime = s.netTime = kT1;
  const std::string good = DirInfoBytes(s);
  // The defaults are zero numbers that all count as changed, yet the record counts as loaded, so a
  // later save may write it.
  MsgDirInfo defaults;
  defaults.loaded = true;
  defaults.nextNumberDirty = defaults.scanMarkDirty = defaults.netNumberDirty = true;
  EXPECT_EQ(defaults, load());  // no file at all

  const std::string longer = good + std::string(1, '\0');
  for (const std::string& bytes : {good.substr(0, 21), longer, std::string()}) {
    infoFile(bytes);
    EXPECT_EQ(defaults, load()) << bytes.size();
  }
  // The same contents at the right length load normally, 41 giving 42, so it was the length alone
  // that caused the defaults above.
  infoFile(good);
  EXPECT_EQ(42, load().netNumber);
}

TEST_F(MsgDirInfoTest, SaveWritesTheLastNumbersUsedWithTheirStamps) {
  message(7, kT1);
  message(5, kT2);
  message(11, kT3);
  MsgDirInfo info;
  // The counters hold the next number to try, so 8 is saved as 7 with the stamp of 7.MSG, and 12
  // as 11 with that of 11.MSG. The scan mark 5 names its own message and is saved as it is.
  info.loaded = true;
  info.nextNumber = 8;
  info.nextNumberDirty = true;
  info.scanMark = 5;
  info.scanMarkDirty = true;
  info.netNumber = 12;
  info.netNumberDirty = true;
  store.saveDirInfo(folder, info);

  DirInfoFields s;
  s.nextNumber = 7;
  s.nextTime = kT1;
  s.scanMark = 5;
  s.scanTime = kT2;
  s.netNumber = 11;
  s.netTime = kT3;
  // All three numbers were dirty before the call, but the expected bytes hold no dirty flag.
  EXPECT_EQ(DirInfoBytes(s), infoFileBytes());
  EXPECT_FALSE(info.anyDirty());
  EXPECT_EQ(8, info.nextNumber);  // in memory still the numbers to try
  EXPECT_EQ(12, info.netNumber);

  const MsgDirInfo back = load();
  EXPECT_EQ(8, back.nextNumber);
  EXPECT_EQ(5, back.scanMark);
  EXPECT_EQ(12, back.netNumber);
  EXPECT_FALSE(back.anyDirty());
}

TEST_F(MsgDirInfoTest, SaveOnlyWhatWasLoadedAndChanged) {
  // Any write would replace this marker text. The first record below is dirty but not loaded, the
  // second loaded but not dirty, and saving needs both.
  infoFile("old");
  MsgDirInfo unloaded;
  unloaded.nextNumber = 3;
  unloaded.nextNumberDirty = true;
  store.saveDirInfo(folder, unloaded);
  EXPECT_EQ("old", infoFileBytes());

  MsgDirInfo unchanged;
  unchanged.loaded = true;
  unchanged.nextNumber = 3;
  store.saveDirInfo(folder, unchanged);
  EXPECT_EQ("old", infoFileBytes());
}

TEST_F(MsgDirInfoTest, NumberWithoutItsFileIsSavedWithoutStamp) {
  MsgDirInfo info;
  info.loaded = true;
  info.nextNumber = 8;  // 7.MSG does not exist
  info.nextNumberDirty = true;
  store.saveDirInfo(folder, info);
  DirInfoFields s;
  s.nextNumber = 7;
  // The net counter is 0 here and must be saved as 0; taking one from it would wrap to 65535.
  EXPECT_EQ(DirInfoBytes(s), infoFileBytes());
  message(7, kT1);  // a later file of that number is not the one saved
  EXPECT_EQ(0, load().nextNumber);
}

// A counter that was loaded intact and not moved keeps its meaning when the
// record is saved for another change.
TEST_F(MsgDirInfoTest, UnchangedCounterSurvivesASaveForTheScanMark) {
  message(41, kT1);
  message(30, kT2);
  DirInfoFields s;
  s.netNumber = 41;
  s.netTime = kT1;
  infoFile(DirInfoBytes(s));
  // In memory the counter is now 42. The save has to turn it back into 41 with the stamp of
  // 41.MSG; written as 42 it would name a file that does not exist and load as 0.
  MsgDirInfo info = load();
  ASSERT_EQ(42, info.netNumber);
  info.scanMark = 30;
  info.scanMarkDirty = true;
  store.saveDirInfo(folder, info);
  const MsgDirInfo back = load();
  EXPECT_EQ(42, back.netNumber);
  EXPECT_EQ(30, back.scanMark);
}

// ---- the run's folders ----

TEST_F(MsgDirInfoTest, CountersCarryOverToTheNextRun) {
  MsgFolders folders(store);
  PackedMessage m;
  const MessageText text;
  std::uint16_t number = 0;
  bool linkOk = true;
  // folder() does not read the record, so storeNext has to load it itself, or saveAll would pass
  // over this area.
  MsgDirArea& area = folders.folder(folder);
  ASSERT_EQ(0, store.storeNext(area, MsgCounter::kNextNumber, m, text, number, linkOk));
  EXPECT_EQ(1, number);
  ASSERT_EQ(0, store.storeNext(area, MsgCounter::kNextNumber, m, text, number, linkOk));
  EXPECT_EQ(2, number);
  ASSERT_EQ(0, store.storeNext(area, MsgCounter::kNetNumber, m, text, number, linkOk));
  EXPECT_EQ(3, number);  // the netmail counter searched for itself
  EXPECT_TRUE(area.info.nextNumberDirty);
  EXPECT_TRUE(area.info.netNumberDirty);
  folders.saveAll();

  // A file the directory search would find shows that the saved counter is
  // trusted instead.
  WriteWholeFile(msg(50), "foreign");
  MsgFolders nextRun(store);
  MsgDirArea& again = nextRun.loaded(folder);
  // The last numbers used were 2 and 3, so the counters load as 3 and 4 while 2.MSG and 3.MSG keep
  // their stamps.
  EXPECT_EQ(3, again.info.nextNumber);
  EXPECT_EQ(4, again.info.netNumber);
  ASSERT_EQ(0, store.storeNext(again, MsgCounter::kNextNumber, m, text, number, linkOk));
  EXPECT_EQ(4, number);  // 3.MSG exists: skipped
}

TEST_F(MsgDirInfoTest, FoldersAreKeptByDirectory) {
  MsgFolders folders(store);
  MsgDirArea& a = folders.folder(folder);
  // The folder's path without its trailing separator. Both spellings must lead to the same
  // MsgDirArea object, whose path keeps the separator.
  std::string backslashed = folder.substr(0, folder.size() - 1);
  EXPECT_EQ(&a, &folders.folder(backslashed));
  EXPECT_EQ(folder, a.path);
  EXPECT_FALSE(a.info.loaded);
  EXPECT_EQ(1u, folders.size());

  // Two destinations in one folder number on from each other.
  PackedMessage m;
  std::uint16_t first = 0, second = 0;
  bool linkOk = true;
  const auto kNext = MsgCounter::kNextNumber;
  ASSERT_EQ(0, store.storeNext(folders.folder(folder), kNext, m, {}, first, linkOk));
  ASSERT_EQ(0, store.storeNext(folders.folder(backslashed), kNext, m, {}, second, linkOk));
  EXPECT_EQ(1, first);
  EXPECT_EQ(2, second);

  // loaded() reads the file once per run.
  const std::string other = scratch.makeDir("other");
  MsgDirArea& o = folders.loaded(other);
  ASSERT_TRUE(o.info.loaded);
  // The value 9 is set in memory only, so a second read of the folder would lose it.
  o.info.scanMark = 9;
  EXPECT_EQ(9, folders.loaded(other).info.scanMark);

  // Unloaded records are not written; reset forgets everything.
  folders.folder(scratch.makeDir("untouched"));
  folders.saveAll();
  EXPECT_TRUE(infoFileExists());
  // This folder had no record file, so loading it gave dirty defaults, and that is enough for
  // saveAll to write one.
  EXPECT_TRUE(std::filesystem::exists(other + "MSGINFO.VMR"));
  EXPECT_FALSE(std::filesystem::exists(scratch.path("untouched/MSGINFO.VMR")));
  folders.reset();
  EXPECT_EQ(0u, folders.size());
  // The record file is still on disk, but after reset() the area is created afresh and stays
  // unloaded until something asks for its numbers.
  EXPECT_FALSE(folders.folder(folder).info.loaded);
}

}  // namespace
}  // namespace vmr
