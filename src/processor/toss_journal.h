// What makes a toss survive being killed at any moment.
//
// The toss of echomail writes in this order:
//   1. the copies for the linked systems go into their outbound packets;
//   2. TOSSING.VMR (message-base directory) names the messages about to be
//      stored, one or a batch of them: for each its dupe key, where it is
//      to be stored (board, or *.MSG directory, or a JAM base, or nowhere
//      for a pass-through area), the highest message number or *.MSG
//      number there before the batch (of a JAM base its low 16 bits), and
//      a check over its names and subject;
//   3. the messages are stored in their areas;
//   4. their keys are appended to DUPES.VMR, which is a valid dupe file
//      after every append (header, then keys oldest first).
// Only when every message of a packet has gone through these steps does
// the packet reader erase the packet.
//
// A run that dies leaves at most one batch half done: the messages named
// in TOSSING.VMR whose keys DUPES.VMR does not hold. The next toss looks
// for each where it was to be stored, among the messages stored after the
// recorded number, each stored message answering for one of them only:
// found, its key is added (the packet's copy is then a duplicate, and it
// was forwarded before it was stored); not found, the message is tossed
// again from its packet, and the links may get it a second time, which
// their dupe checks absorb. Every other message of the interrupted packet
// is found by its key. Outbound packets cut in the middle of a message
// are mended before the run writes to them (outbound/packet_repair.h). An
// append to the Hudson base cut short is the base's to undo
// (docs/TOSS.md).
//
// With /S+ (flushAfterWrite) DUPES.VMR and TOSSING.VMR are committed at
// each write as the base and the outbound packets are, so the order holds
// against a power loss too, not only against a killed process.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/log.h"
#include "host/host.h"
#include "import/dupe_db.h"
#include "msgbase/hudson_base.h"
#include "msgbase/msg_dir.h"

namespace vmr {

inline constexpr char kTossJournalName[] = "TOSSING.VMR";
// The board of an entry that names a JAM base: `dir` is then the base's
// path without extension. JAM messages are stored one at a time, each
// named alone.
inline constexpr std::uint16_t kJournalJamBoard = 0xFFFF;

class TossJournal {
 public:
  // All must outlive the journal; the base must be open while it is used.
  TossJournal(Host& host, const ProcessorConfig& config, HudsonBase& base, MsgDirStore& store,
              DupeTable& dupes);
  ~TossJournal();
  TossJournal(const TossJournal&) = delete;
  TossJournal& operator=(const TossJournal&) = delete;

  // Before the first message: settles a message an interrupted run left
  // half done. The two files are opened when the first message needs
  // them; one that cannot be opened leaves the toss as it would be
  // without the record (keys reach DUPES.VMR at the end of the run).
  bool Start(LogWriter& log);

  // One message about to be stored: its dupe key, `board` (1..200; 0
  // none) or the directory `dir` (empty none), the highest number there
  // before the batch, and StoredMessageCheck of the message.
  struct Entry {
    DupeKey key = 0;
    std::uint16_t board = 0;
    std::string dir;
    std::uint16_t before = 0;
    std::uint16_t check = 0;
  };

  // Step 2 for one message, with dupe key `key`.
  void Begin(DupeKey key, const PackedMessage& message, std::uint16_t board,
             const std::string& dir, std::uint16_t before);
  // Step 2 for a batch: one write names them all. The batch before must
  // be done.
  void BeginBatch(const std::vector<Entry>& entries);
  // Step 4: the key into the dupe table and DUPES.VMR.
  void Done(DupeKey key);
  // Step 4 for the messages of a batch that were stored: one append.
  void DoneBatch(const std::vector<DupeKey>& keys);

  void Close();
  // The end of a run that was not interrupted: closes the files and
  // removes TOSSING.VMR, whose message is settled.
  void Finish();

 private:
  bool openDupeFile();
  bool storedAfter(std::uint16_t board, const std::string& dir, std::uint16_t before,
                   std::uint16_t check);
  // The unsettled entries of one directory, in the order they were to be
  // stored: how many of them are found stored, each stored message taken
  // for one entry only. Their keys are added.
  int settleDirectory(const std::string& dir, const std::vector<const Entry*>& entries);
  bool openJournal();

  Host& host_;
  const ProcessorConfig& config_;
  HudsonBase& base_;
  MsgDirStore& store_;
  DupeTable& dupes_;
  std::unique_ptr<HostFile> journal_;
  std::unique_ptr<HostFile> dupeFile_;
  bool failed_ = false;
  bool dupeFailed_ = false;
};

// The check over the names and subject that identifies a stored message
// in TOSSING.VMR (names cut to the 35 characters of the Hudson base).
std::uint16_t StoredMessageCheck(const PackedMessage& message);

}  // namespace vmr
