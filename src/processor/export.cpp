#include "processor/export.h"

#include <algorithm>
#include <memory>
#include <span>
#include <vector>

#include "core/coding.h"
#include "core/utils.h"
#include "msgbase/hudson_attr.h"
#include "msgbase/hudson_format.h"
#include "outbound/aside_store.h"

namespace vmr {

namespace {

constexpr char kBell = '\a';

namespace attr {
constexpr std::uint16_t kDeleted = 0x0100;
constexpr std::uint16_t kNetmailWaiting = 0x0200;
constexpr std::uint16_t kNetmail = 0x0400;
constexpr std::uint16_t kEchomailWaiting = 0x2000;
constexpr std::uint16_t kLocal = 0x4000;
constexpr std::uint16_t kSent = 0x0002;
}  // namespace attr

void Bump(std::uint16_t& counter) { counter = static_cast<std::uint16_t>(counter + 1); }

std::string RightAligned(int number, std::size_t width) {
  std::string text = std::to_string(number);
  if (text.size() < width) text.insert(0, width - text.size(), ' ');
  return text;
}

bool HasRoomForBuffer(Host& host, const ProcessorConfig& config) {
  return host.largestFreeBlock() > static_cast<std::uint32_t>(config.maxMessageSize) + 1024u;
}

// The dupe key of a message as it will come back from a link: a packet
// carries the year in two digits, while the base widens it.
void EnterDupe(DupeTable& dupes, const PackedMessage& message, const MessageText& text) {
  PackedMessage asSent = message;
  asSent.dateTime.year = static_cast<std::uint16_t>(message.dateTime.year % 100);
  dupes.AddDupeIfNew(asSent, text);
}

// The messages of the base in hand, kept in EXPORTING.VMR from just before
// each is marked sent until its batch has been handed on. Eight bytes a
// message: header position, message number, the attribute word before
// the mark, board.
class ExportJournal {
 public:
  ExportJournal(Host& host, const ProcessorConfig& config)
      : host_(host),
        config_(config),
        path_(NormaliseDir(config.messageBaseDir) + kExportJournalFile) {}
  ~ExportJournal() {
    if (file_) IgnoreStatus(file_->close());
  }

  // What a killed run left: its messages are marked waiting again, so
  // this scan finds them. The journal goes only once every message it
  // names is waiting again (or is no longer the message it named: the
  // base was packed or the message deleted since). Anything less keeps
  // it: the base lock not had, the journal unreadable, a header that
  // cannot be read or written, or the journal that cannot be removed.
  // The answer is then the failure, `why` says what it was, and the
  // caller must not mark a message sent: a message named there and sent
  // now would be marked waiting again and sent twice by the recovery that
  // does succeed later. Messages already put right stay so; the next
  // recovery passes over them.
  [[nodiscard]] ErrorCode Recover(HudsonBase& base, LogWriter& log, std::string& why) {
    if (!host_.fileExists(path_)) return status::kOk;
    const auto journalFault = [&](const char* what, DosError err, ErrorCode kind) {
      why = std::string(what) + " (DOS: " + DosErrorText(err) + ")";
      return status::Code(status::kExportJournal, kind);
    };
    std::unique_ptr<HostFile> file;
    if (const DosError opened = host_.openFile(path_, OpenMode::Read, file); opened != dos::kOk) {
      if (!host_.fileExists(path_)) return status::kOk;
      return journalFault("it cannot be opened", opened, status::kOpen);
    }
    std::vector<std::uint8_t> bytes(kMaxEntries * kRecordSize);
    std::size_t got = 0;
    const DosError read = file->read(bytes, got);
    IgnoreStatus(file->close());
    if (read != dos::kOk) return journalFault("it cannot be read", read, status::kRead);
    if (got >= kRecordSize) {
      if (const ErrorCode locked = base.lock(); locked != status::kOk) {
        why = "the message base cannot be locked";
        return locked;
      }
      // Headers past the end of MSGHDR.BBS name nothing any more: the
      // base was packed since.
      std::uint64_t headerBytes = 0;
      ErrorCode st = HeaderFileSize(headerBytes);
      for (std::size_t at = 0; at + kRecordSize <= got && st == status::kOk; at += kRecordSize) {
        st = RecoverOne(base, log, std::span<const std::uint8_t>(bytes.data() + at, kRecordSize),
                        headerBytes);
      }
      IgnoreStatus(base.unlock());
      if (st != status::kOk) {
        why = "a message it names cannot be marked waiting again";
        return st;
      }
    }
    if (const DosError removed = host_.removeFile(path_); removed != dos::kOk) {
      return journalFault("it cannot be removed", removed, status::kAccess);
    }
    return status::kOk;
  }

  // Room for another message before the batch must be handed on.
  bool full() const { return entries_ >= kMaxEntries; }

  // Enters a message about to be marked sent. A message the journal
  // cannot name must not be marked: killed before its batch is written,
  // the run would leave it marked sent and never sent.
  [[nodiscard]] DosError Begin(std::uint16_t headerPos, std::int16_t msgNum, std::uint16_t before,
                               std::uint8_t board) {
    if (!file_) {
      const DosError opened = host_.openFile(path_, OpenMode::Create, file_);
      if (opened != dos::kOk) {
        file_.reset();
        return opened;
      }
    }
    std::array<std::uint8_t, kRecordSize> bytes{};
    PutU16(bytes, 0, headerPos);
    PutU16(bytes, 2, static_cast<std::uint16_t>(msgNum));
    PutU16(bytes, 4, before);
    bytes[6] = board;
    const DosError written = file_->writeAt(entries_ * kRecordSize, bytes);
    if (written != dos::kOk) return written;
    ++entries_;
    if (config_.flushAfterWrite) return file_->commit();
    return dos::kOk;
  }

  // The batch has been handed on (or marked waiting again): its entries
  // are cleared. A journal that cannot be cleared still names messages
  // that are sent now; a later batch would write over only its front, and
  // after a kill the next run would mark the rest waiting and send them
  // again. So the failure is the answer: the caller stops marking
  // messages, and Finish tries to remove the file instead.
  [[nodiscard]] DosError Done() {
    // A failure already answered is not answered twice.
    if (!file_ || entries_ == 0 || kept_ || clearFailed_) return dos::kOk;
    const DosError cleared = file_->truncate(0);
    if (cleared != dos::kOk) {
      clearFailed_ = true;
      return cleared;
    }
    entries_ = 0;
    return dos::kOk;
  }

  // The entries stay for the next run, whatever this one does after.
  void Keep() { kept_ = kept_ || entries_ > 0; }

  // Closes the journal and removes it unless it is kept. A journal that
  // could not be cleared and cannot be removed either is named in the
  // log: the next run marks its messages waiting and sends them again.
  void Finish(LogWriter& log) {
    if (!file_) return;
    IgnoreStatus(file_->close());
    file_.reset();
    if (kept_) return;
    const DosError removed = host_.removeFile(path_);
    if (removed != dos::kOk && clearFailed_) {
      log.Line('-', std::string(kExportJournalFile) + " can be neither cleared nor removed (DOS: " +
                        DosErrorText(removed) + "); the next run sends the messages it names again");
    }
  }

 private:
  static constexpr std::size_t kRecordSize = 8;
  static constexpr std::size_t kMaxEntries = 64;

  // One entry; a failure to read or write the header it names is the
  // answer (a header past the end of the base names nothing: the base was
  // packed since).
  [[nodiscard]] ErrorCode HeaderFileSize(std::uint64_t& size) {
    std::unique_ptr<HostFile> file;
    const std::string path = NormaliseDir(config_.messageBaseDir) + hudson::kHeaderFile;
    if (host_.openFile(path, OpenMode::Read, file) != dos::kOk) {
      return status::Code(status::kMsgHdr, status::kOpen);
    }
    const DosError sized = file->size(size);
    IgnoreStatus(file->close());
    return sized == dos::kOk ? status::kOk : status::Code(status::kMsgHdr, status::kRead);
  }

  [[nodiscard]] static ErrorCode RecoverOne(HudsonBase& base, LogWriter& log,
                                            std::span<const std::uint8_t> bytes,
                                            std::uint64_t headerBytes) {
    const std::uint16_t headerPos = GetU16(bytes, 0);
    const auto msgNum = static_cast<std::int16_t>(GetU16(bytes, 2));
    const std::uint16_t before = GetU16(bytes, 4);
    const std::uint16_t board = bytes[6];
    if ((static_cast<std::uint64_t>(headerPos) + 1) * hudson::kHeaderSize > headerBytes) {
      return status::kOk;
    }
    PackedMessage message;
    HudsonHeader stored;
    const ErrorCode read = base.readHeader(headerPos, message, stored);
    if (read != status::kOk) return read;
    if (stored.msgNum != msgNum || stored.board != board ||
        IsWaitingLocalMessage(message.hudsonAttr)) {
      return status::kOk;
    }
    message.hudsonAttr = before;
    message.isNetmail = (before & (attr::kNetmail | attr::kNetmailWaiting)) != 0;
    const ErrorCode updated = base.updateHeader(headerPos, message);
    if (updated != status::kOk) return updated;
    log.Line('-', "Message " + std::to_string(msgNum) + " of board " + std::to_string(board) +
                      " was in hand when a run stopped; it is sent again");
    return status::kOk;
  }

  Host& host_;
  const ProcessorConfig& config_;
  std::string path_;
  std::unique_ptr<HostFile> file_;
  std::size_t entries_ = 0;
  bool kept_ = false;
  bool clearFailed_ = false;
};

bool ReadExportMark(Host& host, const std::string& path, ExportMark& mark) {
  std::unique_ptr<HostFile> file;
  if (host.openFile(path, OpenMode::Read, file) != dos::kOk) return false;
  std::array<std::uint8_t, kExportMarkSize> bytes{};
  std::size_t got = 0;
  const DosError read = file->read(bytes, got);
  IgnoreStatus(file->close());
  if (read != dos::kOk || got != kExportMarkSize) return false;
  mark = DecodeExportMark(bytes);
  return true;
}

void WriteExportMark(Host& host, const std::string& path, const ExportMark& mark) {
  std::unique_ptr<HostFile> file;
  if (host.openFile(path, OpenMode::Create, file) != dos::kOk) return;
  const auto bytes = EncodeExportMark(mark);
  IgnoreStatus(file->write(bytes));
  IgnoreStatus(file->close());
}

ExportMark MarkOf(const HudsonHeader& stored, const PackedMessage& message) {
  ExportMark mark;
  mark.lastMsgNum = static_cast<std::uint16_t>(stored.msgNum);
  mark.lastBoard = stored.board;
  mark.lastDateTime = message.dateTime;
  return mark;
}

// The scan of the base. Echomail goes into the packets a batch at a time
// (held by the outbound, one write per packet for the batch): each
// message is entered in EXPORTING.VMR and marked sent as before, and the
// journal is cleared only once the batch is in the packet files. A batch
// that cannot be written is marked waiting again, message by message, and
// the quick-scan mark goes back in front of it. With details on the screen
// every message is its own batch, so that its line ends with its outcome.
class BaseExport {
 public:
  BaseExport(ExportRun& run, MessageText& text)
      : run_(run), text_(text), journal_(run.host, run.config), batchLimit_(run.config.showDetails ? 1 : kBatch) {
    run_.packets.holdWrites(batchLimit_ > 1);
  }
  ~BaseExport() {
    run_.packets.dropHeld();
    run_.packets.holdWrites(false);
  }
  BaseExport(const BaseExport&) = delete;
  BaseExport& operator=(const BaseExport&) = delete;

  // The scan of the base; `exported` counts the messages handed on.
  ErrorCode Scan(std::uint16_t& exported);

 private:
  static constexpr std::size_t kBatch = 64;
  static constexpr std::size_t kHeldBytes = 256 * 1024;
  // A message marked sent whose bytes the outbound still holds.
  struct Pending {
    IndexHit hit;
    std::uint16_t before = 0;  // its attributes before the mark
    AreaEntry* area = nullptr;
  };

  // Marks the message sent under the lock and hands it on; marks it (and
  // the batch in front of it) waiting again when that failed.
  ErrorCode Handle(const IndexHit& hit, PackedMessage& message, const HudsonHeader& stored,
                   std::uint16_t& exported);
  ErrorCode HandOn(const IndexHit& hit, PackedMessage& message, const HudsonHeader& stored,
                   AreaEntry& area, std::string& outcome, bool& held);
  // True when the message is marked waiting again.
  bool Unmark(const IndexHit& hit, std::uint16_t before, ErrorCode why, const AreaEntry& area);
  // Has the held batch written; counts its messages, or marks them
  // waiting again when the packets could not take them.
  [[nodiscard]] ErrorCode Settle(std::uint16_t& exported);
  // Clears the journal after a batch; a journal that cannot be cleared is
  // reported and stops the scan.
  [[nodiscard]] ErrorCode ClearJournal();
  void GiveUp(ErrorCode why);
  static void Count(ExportRun& run, AreaEntry& area, std::uint16_t& exported);

  ExportRun& run_;
  MessageText& text_;
  ExportJournal journal_;
  std::size_t batchLimit_;
  std::vector<Pending> pending_;
  // Set when a batch was given up: the quick-scan mark goes back to where
  // it stood in front of the batch.
  bool rewind_ = false;
};

void BaseExport::Count(ExportRun& run, AreaEntry& area, std::uint16_t& exported) {
  Bump(exported);
  // 11. The area's count of the run, for the statistics and the totals.
  Bump(run.counters.exportedPerBoard[area.number]);
  Bump(area.exportedThisRun);
}

ErrorCode BaseExport::Settle(std::uint16_t& exported) {
  if (!pending_.empty()) {
    const ErrorCode st = run_.packets.flushHeld();
    if (st != status::kOk) {
      GiveUp(st);
      return st;
    }
    for (const Pending& p : pending_) Count(run_, *p.area, exported);
    pending_.clear();
  }
  return ClearJournal();
}

ErrorCode BaseExport::ClearJournal() {
  const DosError cleared = journal_.Done();
  if (cleared == dos::kOk) return status::kOk;
  const std::string text = std::string("Can't clear ") + kExportJournalFile + " (DOS: " +
                           DosErrorText(cleared) + "); the export of the message base stops";
  run_.screen << text << '\n';
  run_.log.Line('-', text);
  return status::Code(status::kExportJournal, status::kWrite);
}

void BaseExport::GiveUp(ErrorCode why) {
  run_.packets.dropHeld();
  bool allWaiting = true;
  for (const Pending& p : pending_) allWaiting = Unmark(p.hit, p.before, why, *p.area) && allWaiting;
  if (!pending_.empty()) rewind_ = true;
  pending_.clear();
  // A message that could not be marked waiting again (the disk that took
  // the packets' bytes takes the header's too) stays in the journal, and
  // the next run marks it waiting and sends it.
  if (allWaiting) {
    IgnoreStatus(ClearJournal());  // the scan stops with `why` already
  } else {
    journal_.Keep();
  }
}

ErrorCode BaseExport::Scan(std::uint16_t& exported) {
  ExportRun& run = run_;
  HudsonBase& base = run.base;
  const ProcessorConfig& config = run.config;
  const std::string markPath = NormaliseDir(config.messageBaseDir) + kExportMarkFile;

  // Nothing is marked sent while a killed run's journal cannot be put
  // right: the journal stays, and the next run tries again.
  std::string why;
  if (const ErrorCode recovered = journal_.Recover(base, run.log, why);
      recovered != status::kOk) {
    const std::string text = std::string("Can't recover ") + kExportJournalFile + ": " + why +
                             "; it is kept, and the export of the message base stops";
    run.screen << text << '\n';
    run.log.Line('-', text);
    return recovered;
  }

  // 4. Where the scan starts.
  bool quick = false;
  IndexHit hit;
  PackedMessage message;
  HudsonHeader stored;
  ExportMark mark;
  bool haveMark = false;
  if (config.quickScan && ReadExportMark(run.host, markPath, mark)) {
    if (base.findByNumber(static_cast<std::int16_t>(mark.lastMsgNum), hit) &&
        hit.board == mark.lastBoard && base.readHeader(hit.headerPos, message, stored) == 0 &&
        message.dateTime == mark.lastDateTime) {
      quick = true;
      haveMark = true;
    }
  }

  // 5. The lock for the scan, released at the first message to export.
  ErrorCode st = base.lock();
  if (st != status::kOk) return st;
  bool scanLocked = base.locking();

  run.screen << "  Processing message base" << (quick ? ", quick scan" : "") << "\n\n";

  // The mark in front of the batch in hand.
  ExportMark markBefore = mark;
  bool haveMarkBefore = haveMark;
  bool found = quick ? base.scanNext(HudsonIndexScan::kAllBoards, hit)
                     : base.scanFirst(HudsonIndexScan::kAllBoards, hit);
  // A stop asked for by a signal is taken between messages; the mark
  // keeps where the scan got to.
  while (found && st == status::kOk && run.host.stopRequested() == 0) {
    message.resetControlFields();
    st = base.readHeader(hit.headerPos, message, stored);
    if (st != status::kOk) {
      run.screen << "Can't read the message header\n";
      st = status::kOk;
      found = base.scanNext(HudsonIndexScan::kAllBoards, hit);
      continue;
    }
    const AreaEntry* area = run.areas.entry(stored.board);
    const bool selected = IsWaitingLocalMessage(message.hudsonAttr) && area != nullptr &&
                          (area->kind == AreaKind::kEchomail || area->kind == AreaKind::kNetmail);
    if (selected) {
      if (scanLocked) {
        IgnoreStatus(base.unlock());
        scanLocked = false;
      }
      if (pending_.empty()) {
        markBefore = mark;
        haveMarkBefore = haveMark;
      }
      st = Handle(hit, message, stored, exported);
      if (st != status::kOk) break;
    }
    // Only a message that was dealt with moves the mark: one whose sending
    // failed stays in front of it for the next quick scan.
    mark = MarkOf(stored, message);
    haveMark = true;
    if (pending_.size() >= batchLimit_ || journal_.full() ||
        run.packets.heldBytes() >= kHeldBytes) {
      st = Settle(exported);
      if (st != status::kOk) break;
    }
    found = base.scanNext(HudsonIndexScan::kAllBoards, hit);
  }
  if (scanLocked) IgnoreStatus(base.unlock());
  // What is held goes into the packets however the scan ended.
  const ErrorCode settled = Settle(exported);
  if (st == status::kOk) st = settled;
  if (rewind_) {
    mark = markBefore;
    haveMark = haveMarkBefore;
  }
  journal_.Finish(run.log);

  // 9. The mark, also without quick scan; what cannot be written costs the
  // next run a full scan.
  if (haveMark) WriteExportMark(run.host, markPath, mark);
  return st;
}

ErrorCode BaseExport::Handle(const IndexHit& hit, PackedMessage& message,
                             const HudsonHeader& stored, std::uint16_t& exported) {
  ExportRun& run = run_;
  HudsonBase& base = run.base;
  AreaEntry& area = *run.areas.entry(stored.board);
  const bool netmailBoard = area.kind == AreaKind::kNetmail;

  // 1.-3. The mark, under the lock. The header is read again there: a
  // second exporter may have taken the message since the scan saw it.
  ErrorCode st = base.lock();
  if (st != status::kOk) return st;
  HudsonHeader again;
  st = base.readHeader(hit.headerPos, message, again);
  if (st != status::kOk) {
    IgnoreStatus(base.unlock());
    run.screen << "Can't read the message header\n";
    return status::kOk;
  }
  if (again.msgNum != stored.msgNum || !IsWaitingLocalMessage(message.hudsonAttr)) {
    IgnoreStatus(base.unlock());
    return status::kOk;
  }
  const std::uint16_t before = message.hudsonAttr;
  // The netmail attributes are written back only for netmail.
  message.isNetmail = netmailBoard || (before & attr::kNetmail) != 0;
  const DosError journaled = journal_.Begin(hit.headerPos, stored.msgNum, before, stored.board);
  if (journaled != dos::kOk) {
    IgnoreStatus(base.unlock());
    run.log.Line('-', std::string("Can't write ") + kExportJournalFile + " (DOS: " +
                          DosErrorText(journaled) + "); message " + std::to_string(stored.msgNum) +
                          " of board " + std::to_string(stored.board) +
                          " and those after it wait for the next run");
    run.screen << "Can't write " << kExportJournalFile << '\n';
    return status::kNoRoomOnDisk;
  }
  if (netmailBoard) {
    message.hudsonAttr = static_cast<std::uint16_t>(
        (message.hudsonAttr & ~attr::kNetmailWaiting) | attr::kSent | attr::kDeleted);
  } else {
    message.hudsonAttr = static_cast<std::uint16_t>(message.hudsonAttr & ~attr::kEchomailWaiting);
  }
  st = base.updateHeader(hit.headerPos, message);
  IgnoreStatus(base.unlock());
  message.hudsonAttr = before;
  // Not marked: its journal entry names a message still waiting, which
  // the journal's reader passes over.
  if (st != status::kOk) return st;

  std::string outcome;
  bool held = false;
  st = HandOn(hit, message, again, area, outcome, held);
  if (st != status::kOk) {
    if (!Unmark(hit, before, st, area)) journal_.Keep();
    GiveUp(st);
    rewind_ = true;
    if (run.config.showDetails) run.screen << statusText(st) << '\n';
    return st;
  }
  if (run.config.showDetails) run.screen << outcome << '\n';
  if (held) {
    pending_.push_back(Pending{hit, before, &area});
    return status::kOk;
  }
  // Stored in a folder rather than sent: done now, and the journal (with
  // the batch in front of it) is cleared, so that a later kill does not
  // store it twice.
  Count(run, area, exported);
  return Settle(exported);
}

ErrorCode BaseExport::HandOn(const IndexHit& hit, PackedMessage& message,
                             const HudsonHeader& stored, AreaEntry& area, std::string& outcome,
                             bool& held) {
  ExportRun& run = run_;
  held = false;
  const ProcessorConfig& config = run.config;
  const bool netmailBoard = area.kind == AreaKind::kNetmail;

  // 4. The area's name, address and origin.
  message.areaTag = area.name;
  message.ownAddress = OwnAddress{area.originAddress.zone, area.originAddress.net,
                                  area.originAddress.node, area.originAddress.point,
                                  area.originDomain};
  message.originLine = config.useAreaOrigin ? area.originText : std::string();

  // 5. The text, ready for sending.
  const std::size_t limit = config.maxMessageSize > 256 ? config.maxMessageSize - 256u : 0u;
  ErrorCode st = run.base.readText(stored.startBlock, stored.numBlocks, limit, message, text_);
  if (st != status::kOk) {
    run.screen << "Can't read the message\n";
    return st;
  }
  IgnoreStatus(PrepareText(message, text_, true, config.maxMessageSize, run.lineSettings, run.serials));
  const bool isNetmail = message.isNetmail;
  fromHudsonAttr(message);
  message.isNetmail = isNetmail;

  // 6. The dupe and link databases.
  EnterDupe(run.databases.dupes, message, text_);
  if (config.useLinkDatabase) {
    if (LinkRecord* record = run.databases.links.FindOrCreateLink(message);
        record != nullptr && (record->msgNum == 0 || record->headerPos < hit.headerPos)) {
      // A thread's new record names no message yet (number 0), whatever
      // its position says: the first header of a base is at position 0.
      run.databases.links.Update(*record, hit.headerPos, static_cast<std::uint16_t>(stored.msgNum));
    }
  }

  // 7.
  if (config.showDetails) run.screen << RightAligned(stored.msgNum, 5) << "   ";

  // 8. Too big to send.
  if (message.textLength > config.maxExportSize) {
    MessageStores stores{config, run.base, run.msgStore, run.folders, run.screen};
    st = StoreSpecial(stores, run.counters, message, text_, SpecialKind::kBadMessage,
                      "message " + std::to_string(stored.msgNum) + " of " + area.name +
                          " too big to send (" + std::to_string(message.textLength) +
                          " bytes of text)");
    run.log.Line('-', "Message " + std::to_string(stored.msgNum) + " in " + area.name + " to big");
    outcome = "to big";
    return st;
  }

  if (netmailBoard) {
    // 9. Into the netmail folder, for the mailer.
    const std::string line = PadRight(area.name + " (NETMAIL)", 20);
    if (config.showDetails) run.screen << line << " .... ";
    message.areaTag.clear();
    message.isNetmail = true;
    message.origZone = area.originAddress.zone;
    message.origNet = area.originAddress.net;
    message.origNode = area.originAddress.node;
    message.origPoint = area.originAddress.point;
    message.attribute |= fts_attr::kLocal;
    std::uint16_t number = 0;
    bool linkOk = false;
    MsgDirArea& folder = run.folders.loaded(config.netmailDir);
    st = run.msgStore.storeNext(folder, MsgCounter::kNetNumber, message, text_, number, linkOk);
    if (st != status::kOk) return st;
    outcome = "saved to " + NormaliseDir(config.netmailDir) + std::to_string(number) + ".MSG";
    run.resultBits = static_cast<std::uint16_t>(run.resultBits | 8);
    return status::kOk;
  }

  // 10. To the area's links, with the SEEN-BY and PATH of this system.
  if (config.showDetails) run.screen << PadRight(area.name, 20) << " .... ";
  message.seenByCount = 0;
  message.path.clear();
  for (std::size_t index : area.links) run.nodes[index].seenMark = false;
  AddSeenBy(message, area, run.nodes, run.lineSettings);
  AddOwnPath(message, area, run.lineSettings);
  message.origZone = area.originAddress.zone;
  message.origNet = area.originAddress.net;
  message.origNode = area.originAddress.node;
  message.origPoint = area.originAddress.point;
  run.packets.clearSentMarks();
  st = run.packets.sendToLinks(message, text_, area.links);
  if (st == status::kOk) {
    bool sent = false;
    st = run.packets.sendByName(message, text_, sent);
  }
  if (st != status::kOk) return st;
  outcome = "sent";
  held = true;
  run.resultBits = static_cast<std::uint16_t>(run.resultBits | 4);
  return status::kOk;
}

bool BaseExport::Unmark(const IndexHit& hit, std::uint16_t before, ErrorCode why,
                        const AreaEntry& area) {
  ExportRun& run = run_;
  HudsonBase& base = run.base;
  PackedMessage current;
  HudsonHeader stored;
  ErrorCode st = base.lock();
  if (st == status::kOk) {
    st = base.readHeader(hit.headerPos, current, stored);
    if (st == status::kOk) {
      current.hudsonAttr = before;
      current.isNetmail = area.kind == AreaKind::kNetmail || (before & attr::kNetmail) != 0;
      st = base.updateHeader(hit.headerPos, current);
    }
    IgnoreStatus(base.unlock());
  }
  const std::string which = "Message " + std::to_string(stored.msgNum) + " of board " +
                            std::to_string(area.number) + " (" + area.name + ")";
  if (st == status::kOk) {
    run.log.Line('-', which + " not sent: " + statusText(why) + "; it waits for the next run");
  } else {
    run.log.Line('-', which + " not sent: " + statusText(why) +
                          "; it could not be marked waiting again: " + statusText(st));
  }
  return st == status::kOk;
}

// The messages of a directory area that are in the held packets and wait
// for their sent mark (see exportDirectoryArea).
class ExportBatch {
 public:
  ExportBatch(ExportRun& run, const std::string& dir, AreaEntry& area, std::uint16_t scanMark)
      : run_(run), dir_(dir), area_(area), mark_(scanMark) {
    if (!run.config.showDetails) {
      // Each message waiting holds its file open: a quarter of the free
      // handles at most.
      limit_ = std::clamp<std::size_t>(
          static_cast<std::size_t>(std::max(run.host.freeFileHandles(), 0)) / 4, 1, kMessages);
    }
    run_.packets.holdWrites(limit_ > 1);
  }
  ~ExportBatch() {
    run_.packets.dropHeld();
    run_.packets.holdWrites(false);
  }
  ExportBatch(const ExportBatch&) = delete;
  ExportBatch& operator=(const ExportBatch&) = delete;

  void add(std::unique_ptr<HostFile> file, std::uint16_t number, std::uint16_t attribute) {
    waiting_.push_back(Waiting{std::move(file), number, attribute});
  }
  bool full() const {
    return waiting_.size() >= limit_ || run_.packets.heldBytes() >= kHeldBytes;
  }

  // Writes the held packets; then marks every waiting message sent and
  // counts it, and `scanMark` (the directory's new mark so far) becomes
  // the settled mark. When the packets cannot be written, every waiting
  // message is logged as not sent and stays unmarked.
  [[nodiscard]] ErrorCode settle(std::uint16_t scanMark) {
    const ErrorCode st = run_.packets.flushHeld();
    if (st != status::kOk) {
      giveUp(0, st);
      return st;
    }
    for (Waiting& w : waiting_) {
      run_.msgStore.markSentIn(*w.file, w.attribute);
      IgnoreStatus(w.file->close());
      if (run_.config.showDetails) run_.screen << "sent\n";
      Bump(area_.exportedThisRun);
      Bump(run_.counters.exportedPerBoard[area_.number]);
      Bump(settled_);
      run_.resultBits = static_cast<std::uint16_t>(run_.resultBits | 4);
    }
    waiting_.clear();
    mark_ = scanMark;
    return status::kOk;
  }

  // The waiting messages, and `failed` when not 0, are not sent: their
  // bytes are dropped from the packets' memory, and the log names each.
  void giveUp(std::uint16_t failed, ErrorCode why) {
    run_.packets.dropHeld();
    for (const Waiting& w : waiting_) logNotSent(w.number, why);
    if (failed != 0) logNotSent(failed, why);
    waiting_.clear();
  }

  std::uint16_t settled() const { return settled_; }
  // The directory's mark as far as every message in front of it is settled.
  std::uint16_t settledMark() const { return mark_; }

 private:
  static constexpr std::size_t kMessages = 32;
  static constexpr std::size_t kHeldBytes = 256 * 1024;
  struct Waiting {
    std::unique_ptr<HostFile> file;
    std::uint16_t number = 0;
    std::uint16_t attribute = 0;
  };
  void logNotSent(std::uint16_t number, ErrorCode why) {
    run_.log.Line('-', "Message " + dir_ + std::to_string(number) + ".MSG not sent: " +
                           statusText(why) + "; it waits for the next run");
  }

  ExportRun& run_;
  const std::string& dir_;
  AreaEntry& area_;
  std::uint16_t mark_;
  std::size_t limit_ = 1;
  std::vector<Waiting> waiting_;
  std::uint16_t settled_ = 0;
};

bool RoomOnWorkDrive(ExportRun& run) {
  const ProcessorConfig& config = run.config;
  return run.host.freeDiskBytes(config.messageBaseDir) >
         static_cast<std::uint64_t>(config.minFreeWorkKb) * 1024u;
}


}  // namespace

std::array<std::uint8_t, kExportMarkSize> EncodeExportMark(const ExportMark& mark) {
  std::array<std::uint8_t, kExportMarkSize> bytes{};
  PutU16(bytes, 0, mark.lastMsgNum);
  PutU16(bytes, 2, mark.lastBoard);
  const MessageDateTime& d = mark.lastDateTime;
  const std::uint16_t fields[] = {d.year, d.month, d.day, d.hour, d.minute, d.second};
  for (std::size_t i = 0; i < 6; ++i) PutU16(bytes, 4 + 2 * i, fields[i]);
  return bytes;
}

ExportMark DecodeExportMark(const std::array<std::uint8_t, kExportMarkSize>& bytes) {
  ExportMark mark;
  mark.lastMsgNum = GetU16(bytes, 0);
  mark.lastBoard = GetU16(bytes, 2);
  MessageDateTime& d = mark.lastDateTime;
  std::uint16_t* fields[] = {&d.year, &d.month, &d.day, &d.hour, &d.minute, &d.second};
  for (std::size_t i = 0; i < 6; ++i) *fields[i] = GetU16(bytes, 4 + 2 * i);
  return mark;
}

bool IsWaitingLocalMessage(std::uint16_t hudsonAttr) {
  return (hudsonAttr & attr::kLocal) != 0 && (hudsonAttr & attr::kDeleted) == 0 &&
         (hudsonAttr & (attr::kEchomailWaiting | attr::kNetmailWaiting)) != 0;
}

ErrorCode exportEchomail(ExportRun& run) {
  const ProcessorConfig& config = run.config;
  run.screen << "Exporting echomail\n";

  // 2. Room on the work drive.
  if (!RoomOnWorkDrive(run)) {
    const std::string text =
        std::string("Not enough room on drive ") + CurrentDriveLetter(config.workDrive);
    run.screen << text << kBell << '\n';
    run.log.Line('-', text);
    return status::kNoRoomOnDisk;
  }
  // 3. The text buffer.
  if (!HasRoomForBuffer(run.host, config)) return status::kNotEnoughMemory;
  MessageText text(static_cast<std::size_t>(config.maxMessageSize) + 1024u);

  std::uint16_t exported = 0;
  ErrorCode baseStatus = status::kOk;
  {
    BaseExport scan(run, text);
    baseStatus = scan.Scan(exported);
    if (baseStatus != status::kOk) {
      run.log.Line('-', "Export out of the message base stopped: " + statusText(baseStatus));
    }
  }
  // 10.
  run.log.Line('-', exported > 0 ? std::to_string(exported) + " messages exported out of the base"
                                 : std::string("No messages exported out of the base"));

  // 12. The directory areas, in name order.
  ErrorCode st = status::kOk;
  std::uint32_t fromDirectories = 0;
  for (AreaEntry* area : run.areas.inNameOrder()) {
    if (run.host.stopRequested() != 0) break;
    if (!area->scan || area->directory.empty()) continue;
    run.screen << "Processing " << area->directory;
    if (run.host.directoryExists(area->directory)) {
      std::uint16_t count = 0;
      st = exportDirectoryArea(run, *area, !config.quickScan, count);
      fromDirectories += count;
    } else {
      run.screen << "  ==>  Bad message path";
    }
    run.screen << '\n';
  }
  // 13.
  run.log.Line('-', fromDirectories > 0
                        ? std::to_string(fromDirectories) + " messages exported out of directories"
                        : std::string("No messages exported out of directories"));
  // The directory areas are processed whatever became of the base; a
  // failure there still ends the run with an error, so the batch file
  // knows that mail waits.
  return st != status::kOk ? st : baseStatus;
}

ErrorCode exportDirectoryArea(ExportRun& run, AreaEntry& area, bool fullScan,
                              std::uint16_t& count) {
  count = 0;
  if (area.directory.empty()) return status::kOk;
  const ProcessorConfig& config = run.config;
  if (!HasRoomForBuffer(run.host, config)) return status::kNotEnoughMemory;
  MessageText text(static_cast<std::size_t>(config.maxMessageSize) + 1024u);
  const std::string& dir = area.directory;

  // 2. The directory's bookkeeping.
  MsgDirArea& folder = run.folders.folder(dir);
  if (!folder.info.loaded) {
    if (fullScan) {
      folder.info = MsgDirInfo::FreshScan();
    } else {
      run.msgStore.loadDirInfo(dir, folder.info);
    }
  }
  // 3.
  const std::uint16_t mark = folder.info.scanMark;
  std::uint16_t newMark = mark;
  ControlLinePreparer preparer(run.lineSettings, run.serials);

  // The messages go into the packets a batch at a time (one write per
  // packet, not one per message and link); each is marked sent only once
  // its batch is in the packet files, and its file stays open until then.
  // With details on the screen every message is its own batch, so that
  // its line ends with what became of it.
  ExportBatch batch(run, dir, area, mark);

  ErrorCode result = status::kOk;
  for (const std::string& name : run.host.findFileNames(dir, "*.MSG")) {
    if (run.host.stopRequested() != 0) break;
    const std::uint16_t n = MsgNumberOfName(name);
    if (n == 0 || n <= mark) continue;
    PackedMessage message;
    std::unique_ptr<HostFile> open;
    if (run.msgStore.readWhole(dir, n, message, text, open) != status::kOk) {
      run.screen << "Can't read the message header\n";
      continue;
    }
    const std::uint16_t attribute = message.attribute;
    const bool local = (attribute & fts_attr::kLocal) != 0;
    if (local && (attribute & fts_attr::kSent) == 0) {
      message.areaTag = area.name;
      message.origZone = area.originAddress.zone;
      message.origPoint = area.originAddress.point;
      message.ownAddress = OwnAddress{area.originAddress.zone, area.originAddress.net,
                                      area.originAddress.node, area.originAddress.point,
                                      area.originDomain};
      message.originLine = config.useAreaOrigin ? area.originText : std::string();
      IgnoreStatus(preparer.prepareText(message, text, true, config.maxMessageSize));
      if (!message.isNetmail) EnterDupe(run.databases.dupes, message, text);
      if (config.useLinkDatabase) {
        if (LinkRecord* record = run.databases.links.FindOrCreateLink(message);
            record != nullptr && record->msgNum != n) {
          run.databases.links.Update(*record, n, n);
        }
      }
      for (std::size_t index : area.links) run.nodes[index].seenMark = false;
      message.origNet = area.originAddress.net;
      message.origNode = area.originAddress.node;
      message.seenByCount = 0;
      message.path.clear();
      AddSeenBy(message, area, run.nodes, run.lineSettings);
      AddOwnPath(message, area, run.lineSettings);
      if (config.showDetails) run.screen << PadRight(dir + std::to_string(n) + ".MSG", 30) << " ... ";
      run.packets.clearSentMarks();
      ErrorCode st = run.packets.sendToLinks(message, text, area.links);
      if (st == status::kOk) {
        bool sent = false;
        st = run.packets.sendByName(message, text, sent);
      }
      if (st != status::kOk) {
        // Neither this message nor the batch in front of it is marked;
        // the directory's mark stays in front of them, so the next run
        // sends them.
        batch.giveUp(n, st);
        if (config.showDetails) run.screen << statusText(st) << '\n';
        result = st;
        break;
      }
      batch.add(std::move(open), n, attribute);
    }
    // c. A local message killed once sent may vanish before the next run;
    // the mark does not rest on it.
    const bool killSentLocal = local && (attribute & fts_attr::kKillSent) != 0;
    if (n > newMark && !killSentLocal) newMark = n;
    if (batch.full()) {
      result = batch.settle(newMark);
      if (result != status::kOk) break;
    }
  }
  if (result == status::kOk) result = batch.settle(newMark);
  count = batch.settled();
  // A batch that could not be written leaves the mark in front of it.
  if (result != status::kOk) newMark = batch.settledMark();

  // 5.
  if (newMark != folder.info.scanMark) {
    folder.info.scanMark = newMark;
    folder.info.scanMarkDirty = true;
  }
  return result;
}

}  // namespace vmr
