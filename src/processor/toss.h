// The echomail toss: the heart of an import run.
//
// ImportEchomail finds the bundles the mailer received (named by day code,
// 0000FFFA.MO1), unpacks them into unpackDir, and reads every packet there
// with the password check on. Each message read comes to Toss (the packet
// reader's MessageHandler), which decides: is the echo known, may the
// sending system post in it, has it been seen before, is it empty; then it
// stores the message in its area (a board of the Hudson base, a *.MSG
// directory, the new-area destination, or nowhere for a pass-through
// area) and forwards it to the other linked systems of the area with
// SEEN-BY and PATH brought up to date. What cannot be placed goes to the
// bad, dupe and illegal destinations (outbound/aside_store.h). Netmail
// met in a packet is handed to the netmail import.
//
// One text buffer per packet (the reader's): the SEEN-BY and PATH lines
// of the stored copy are written behind the text and cut away again by
// setting the text length back before forwarding; the outbound writer
// does the same per destination zone.
//
// Statuses: a store or outbound write that fails ends the packet with its
// status (the packet stays in unpackDir and the run stops); 6 when a drive
// is too full to work on.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "core/config.h"
#include "core/log.h"
#include "core/status.h"
#include "datafiles/area_table.h"
#include "datafiles/node_list.h"
#include "host/host.h"
#include "import/control_lines.h"
#include "import/dupe_db.h"
#include "import/message_handler.h"
#include "msgbase/hudson_base.h"
#include "msgbase/msg_dir.h"
#include "msgbase/msg_folders.h"
#include "outbound/outbound_packets.h"
#include "outbound/aside_store.h"
#include "processor/jam_toss.h"
#include "processor/netmail_journal.h"
#include "processor/toss_journal.h"
#include "services/new_area_installer.h"

namespace vmr {

// Files a netmail met in a packet (the netmail import's part of the toss).
using NetmailFromPacket =
    std::function<ErrorCode(ImportedPacket& packet, PackedMessage& message, MessageText& text)>;
// The pass over the netmail folder that ends an import run; `count` is the
// number of packets imported so far.
using NetmailFolderPassFn = std::function<ErrorCode(std::uint16_t& count)>;

// Everything of the run that the toss works with; it must outlive the
// toss.
struct TossRun {
  Host& host;
  const ProcessorConfig& config;
  AreaTable& areas;
  NodeList& nodes;
  HudsonBase& base;
  MsgDirStore& msgStore;
  MsgFolders& folders;
  DupeLinkDatabase& databases;
  OutboundPackets& packets;
  const ControlLineSettings& lineSettings;
  RunCounters& counters;
  LogWriter& log;
  std::ostream& screen;
  std::uint16_t& resultBits;
  // May be null: then no area is ever created, and the message of an
  // unknown echo is a bad message.
  NewAreaInstaller* installer = nullptr;
  // Must be set for a run that may meet netmail in its packets.
  NetmailFromPacket fileNetmail;
  // The netmail folder pass that ends ImportEchomail.
  NetmailFolderPassFn folderPass;
  // The record that lets a killed toss be taken up again; may be null
  // (then the dupe keys of the run reach DUPES.VMR only at its end).
  TossJournal* journal = nullptr;
  // The record of the netmail filed from packets; told where each packet
  // ends. May be null.
  NetmailJournal* netmailJournal = nullptr;
};

// Bundle day codes in the order the inbound is searched.
inline constexpr const char* kDayCodes[] = {"SU", "MO", "TU", "WE", "TH", "FR", "SA"};

class Toss : public MessageHandler {
 public:
  explicit Toss(TossRun& run);
  ~Toss() override;
  Toss(const Toss&) = delete;
  Toss& operator=(const Toss&) = delete;

  [[nodiscard]] ErrorCode HandleMessage(ImportedPacket& packet, PackedMessage& message,
                          MessageText& text) override {
    return TossMessage(packet, message, text);
  }
  // The messages kept back for their batch are stored before the packet
  // is given up.
  [[nodiscard]] ErrorCode EndPacket(ImportedPacket& packet, ErrorCode st) override;

  // The handling of one message read by the packet reader.
  [[nodiscard]] ErrorCode TossMessage(ImportedPacket& packet, PackedMessage& message, MessageText& text);
  // Stores an echomail message in its area: a board (1..200), the area's
  // directory, its JAM base (opened at its first message, closed by
  // CloseJamBases), or nothing (a pass-through area above 200, or above 500).
  [[nodiscard]] ErrorCode StoreEchomail(PackedMessage& message, MessageText& text, AreaEntry& area);
  // Ends the batch of board stores (HudsonBase::beginBatch) the toss holds
  // open, so that the BBS and the other nodes get at the base again; done
  // after every packet directory and before anything slow.
  void EndBatch();
  // Closes the JAM bases the run stored in; done at the end of the run.
  [[nodiscard]] ErrorCode CloseJamBases() { return jam_.closeAll(); }
  // Stores a message of a Newmail area above 200 in newAreaDest, with its
  // area named in a ^AAREA line at the top. The text is given back as it
  // came, so that the forwarded copies do not carry that line.
  [[nodiscard]] ErrorCode StoreNewmail(PackedMessage& message, MessageText& text);

 private:
  MessageStores stores();
  [[nodiscard]] ErrorCode storeSpecial(PackedMessage& message, MessageText& text, SpecialKind kind,
                                       const std::string& reason = {});
  // Adds the own-address PATH line for our main zone and stores the
  // message as `kind`, with `reason` in its header (aside_store.h). A bad
  // message or an illegal import is also logged with its area tag, the
  // reason, its origin and the packet it came in.
  [[nodiscard]] ErrorCode putAside(ImportedPacket& packet, PackedMessage& message, MessageText& text,
                                   SpecialKind kind, const std::string& reason);
  // The message of `key` has been handled: its key joins the dupe table
  // (and DUPES.VMR, with the journal).
  void keyHandled(DupeKey key);
  void beginJournal(DupeKey key, const PackedMessage& message, const AreaEntry& area);
  // The highest number in `folder` before a store there, for the journal.
  std::uint16_t numberBefore(MsgDirArea& folder);
  // Around each board store: the batch is opened at the first and ended
  // after a number of messages or a fraction of a second.
  void beforeBoardStore();
  void afterBoardStore();

  // An echomail for a *.MSG area (or a pass-through area) kept back, its
  // copies for the links already written, so that the stores of a batch
  // are named in TOSSING.VMR by one write, done side by side in folders
  // of their own, and their keys appended to DUPES.VMR by one write.
  struct Pending {
    PackedMessage message;
    MessageText text;  // the stored copy's text, message.textLength bytes
    AreaEntry* area = nullptr;
    MsgDirArea* folder = nullptr;  // null: nothing to store
    PacketCounters* counters = nullptr;
    DupeKey key = 0;
    bool keyIsNew = false;
    ErrorCode status = status::kOk;
  };
  struct Batch {
    std::vector<Pending> items;  // the first `count` are in use
    std::size_t count = 0;
    std::size_t bytes = 0;
  };
  // Whether the message for `area` (number `number`) may wait for its
  // batch: a *.MSG or pass-through area, with no link database (a reply's
  // chain needs the number of a message stored before it).
  bool batchable(const AreaEntry& area, std::uint16_t number) const;
  bool keyKeptBack(DupeKey key) const;
  void keepBack(ImportedPacket& packet, PackedMessage& message, const MessageText& text,
                AreaEntry& area, DupeKey key, bool keyIsNew);
  // The batch being filled goes to be stored: named in TOSSING.VMR, then
  // stored, by a thread of its own while the toss goes on unless `wait`
  // (or the host keeps its files to one thread). The batch stored before
  // is settled first. The first failure's status.
  [[nodiscard]] ErrorCode flushPending(bool wait);
  // Waits for the batch being stored, counts what it stored and enters
  // their keys, whatever failed beside them; the first failure's status.
  [[nodiscard]] ErrorCode settleStored();
  void nameInJournal(const Batch& batch);
  // The end of a thread's work, told to the thread that waits for it. The
  // main thread takes over a store thread's fault while it waits
  // (store_threads.h).
  struct ThreadEnd {
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    void tell();
    void wait();
  };
  // storeBatch with nothing thrown out of it: what an exception left
  // unstored gets its status (memory, else a *.MSG write fault). Runs as
  // the body of a store thread.
  void storeBatchCaught(Batch& batch, bool twoThreads) noexcept;
  void storeBatch(Batch& batch, bool twoThreads);
  void storeList(Batch& batch, const std::vector<std::size_t>& which);
  static std::vector<std::vector<std::size_t>> byFolder(const Batch& batch);

  TossRun& run_;
  JamStores jam_;
  Batch batches_[2];
  int filling_ = 0;        // the batch being filled; the other may be stored
  bool inFlight_ = false;  // the other batch is being (or was) stored
  std::thread storer_;
  ThreadEnd storerEnd_;
  // What TOSSING.VMR names of the batch being stored, so that a board
  // store beside it is named with it.
  std::vector<TossJournal::Entry> inFlightEntries_;
  std::uint32_t batchStores_ = 0;
  std::uint32_t batchStarted_ = 0;  // host ticks
};

// The whole toss of an import run: the packets left in unpackDir, the
// bundles of the inbound, then the netmail folder pass. `count` gets the
// number of packets imported.
[[nodiscard]] ErrorCode ImportEchomail(TossRun& run, std::uint16_t& count);

// The name a bundle that could not be unpacked is kept under: its last
// character replaced by the first of '1'..'9', '0', 'A'..'Z' that gives a
// free name or the bundle's own (then it keeps its name). A bundle is so
// renamed at most once, however often it fails, and never over another
// file: with all 36 names taken by other files it keeps its own.
std::string FailedBundleName(Host& host, const std::string& path);

// Whether a file found by the bundle search is a bundle to unpack: its
// name ends in a digit or a letter (a '~' marks one kept after unpacking).
bool IsBundleName(const std::string& name);

}  // namespace vmr
