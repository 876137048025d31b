// TOSSING.VMR after a run killed in the middle of a batch of stores: each
// message of the batch found stored counts as a duplicate, and none that
// is missing does, even when it has the names and subject of one stored.
#include "processor/toss_journal.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/fake_host.h"
#include "support/scratch_dir.h"

namespace vmr {
namespace {

using namespace vmr::testing;

PackedMessage Message(const std::string& from, const std::string& subject) {
  PackedMessage m;
  m.fromName = from;
  m.toName = "All";
  m.subject = subject;
  m.textLength = 2;
  return m;
}

TEST(TossJournalTest, ABatchCutShortCountsOnlyWhatWasStored) {
  // The batch: two messages alike in names and subject (a copy of one
  // stored must not settle the other), one of its own, and one for a
  // second folder.
  struct Planned {
    std::uint32_t key;
    const char* folder;
    PackedMessage message;
  };
  const std::vector<Planned> batch = {
      {0x1111, "one", Message("Joe", "Same subject")},
      {0x2222, "one", Message("Joe", "Same subject")},
      {0x3333, "one", Message("Ann", "Another subject")},
      {0x4444, "two", Message("Bob", "In the other folder")},
  };
  struct Case {
    const char* name;
    std::vector<int> stored;  // indices of `batch` stored before the kill
    std::vector<std::uint32_t> settled;
  };
  const Case cases[] = {
      {"nothing stored", {}, {}},
      {"the first of the two alike", {0}, {0x1111}},
      {"both alike", {0, 1}, {0x1111, 0x2222}},
      {"the first alike and the other folder", {0, 3}, {0x1111, 0x4444}},
      {"all", {0, 1, 2, 3}, {0x1111, 0x2222, 0x3333, 0x4444}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    dir.makeDir("msgbase");
    FakeHost host;
    ProcessorConfig config;
    config.messageBaseDir = dir.path("msgbase") + "/";
    HudsonBase base(host);
    MsgDirStore store(host, MsgDirSettings{2, 16383});
    std::vector<std::uint16_t> counters;
    for (const char* folder : {"one", "two"}) {
      // A message stored before the batch, alike too.
      dir.makeDir(folder);
      std::uint16_t counter = 4;
      bool linkOk = true;
      PackedMessage old = Message("Joe", "Same subject");
      ASSERT_EQ(0, store.storeInDirectory(dir.path(folder) + "/", old, MessageText(3, 'x'),
                                          counter, linkOk));
    }
    {
      DupeTable dupes(host, 1000);
      TossJournal journal(host, config, base, store, dupes);
      std::vector<TossJournal::Entry> entries;
      for (const Planned& p : batch) {
        TossJournal::Entry e;
        e.key = p.key;
        e.dir = dir.path(p.folder) + "/";
        e.before = 4;
        e.check = StoredMessageCheck(p.message);
        entries.push_back(e);
      }
      journal.BeginBatch(entries);
      std::uint16_t next[2] = {5, 5};
      for (int i : c.stored) {
        const Planned& p = batch[static_cast<std::size_t>(i)];
        std::uint16_t& counter = next[std::string(p.folder) == "one" ? 0 : 1];
        bool linkOk = true;
        PackedMessage m = p.message;
        ASSERT_EQ(0, store.storeInDirectory(dir.path(p.folder) + "/", m, MessageText(3, 'x'),
                                            counter, linkOk));
      }
      // Killed here: no key reached DUPES.VMR, the journal stays.
      journal.Close();
    }
    ASSERT_TRUE(dir.exists("msgbase/TOSSING.VMR"));
    DupeTable dupes(host, 1000);
    TossJournal journal(host, config, base, store, dupes);
    LogWriter log(host);
    ASSERT_TRUE(journal.Start(log));
    std::vector<std::uint32_t> settled;
    for (const Planned& p : batch) {
      if (dupes.IsDupeKey(p.key)) settled.push_back(p.key);
    }
    EXPECT_EQ(settled, c.settled);
  }
}

// The records earlier versions wrote, with their 32-bit keys: the one
// message of the versions before the batches ("VTJ1"), and the batch of
// the versions before the 64-bit key ("VTJ2"). A run of this version after
// a killed run of an old one settles it; the key it enters is one of the
// earlier layout, which catches the packet's copy by its old key.
TEST(TossJournalTest, TheRecordsOfEarlierVersionsAreSettled) {
  for (const bool batch : {false, true})
  for (const bool stored : {false, true}) {
    SCOPED_TRACE(std::string(batch ? "VTJ2 " : "VTJ1 ") + (stored ? "stored" : "not stored"));
    ScratchDir dir;
    dir.makeDir("msgbase");
    const std::string folder = dir.makeDir("one") + "/";
    FakeHost host;
    ProcessorConfig config;
    config.messageBaseDir = dir.path("msgbase") + "/";
    HudsonBase base(host);
    MsgDirStore store(host, MsgDirSettings{2, 16383});
    const PackedMessage message = Message("Joe", "Left by the old version");
    if (stored) {
      std::uint16_t counter = 8;
      bool linkOk = true;
      PackedMessage m = message;
      ASSERT_EQ(0, store.storeInDirectory(folder, m, MessageText(3, 'x'), counter, linkOk));
    }
    // "VTJ1", key, board 0, highest number before 7, the check, the folder;
    // "VTJ2", the count 1, then the same entry.
    std::string record = batch ? "VTJ2" : "VTJ1";
    const auto u16 = [&record](std::uint16_t v) {
      record += static_cast<char>(v & 0xFF);
      record += static_cast<char>(v >> 8);
    };
    if (batch) u16(1);
    u16(0x5678);
    u16(0x1234);
    u16(0);
    u16(7);
    u16(StoredMessageCheck(message));
    record += static_cast<char>(folder.size());
    record += folder;
    dir.writeFile("msgbase/TOSSING.VMR", record);
    DupeTable dupes(host, 1000);
    TossJournal journal(host, config, base, store, dupes);
    LogWriter log(host);
    ASSERT_TRUE(journal.Start(log));
    EXPECT_EQ(stored, dupes.IsLegacyDupe(0x12345678));
  }
}

}  // namespace
}  // namespace vmr
