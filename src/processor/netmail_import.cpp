#include "processor/netmail_import.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "core/coding.h"
#include "core/utils.h"
#include "msgbase/hudson_attr.h"
#include "msgbase/msg_header.h"
#include "processor/run_driver.h"

namespace vmr {

namespace {

bool SameLocal(const NetAddress& a, std::uint16_t zone, std::uint16_t net, std::uint16_t node,
               std::uint16_t point, std::uint16_t mainZone) {
  return a.net == net && a.node == node && a.point == point &&
         (a.zone == zone || zone == 0 || zone == mainZone);
}

constexpr ErrorCode kMsgWriteFault = status::Code(status::kMsgFiles, status::kWrite);
constexpr ErrorCode kMsgCreateFault = status::Code(status::kMsgFiles, status::kCreate);
constexpr std::size_t kIntlMax = 30;

// The file beside n.MSG that records a move into the base: written before
// the base is touched, removed once n.MSG carries its received mark or is
// gone. A pass that finds it looks into the base before storing again, so
// a run killed between the append and the mark leaves no second copy.
//   offset 0  word  board
//   offset 2  word  the base's highest message number before the append
//   offset 4  word  board XOR number XOR 5A5Ah, so a torn record is seen
constexpr char kMoveRecordExtension[] = ".VMB";
constexpr std::size_t kMoveRecordSize = 6;
// The new form of a readdressed n.MSG, complete before the old one goes.
constexpr char kReaddressExtension[] = ".RDR";

std::string SideFilePath(const std::string& folder, std::uint16_t number, const char* ext) {
  return NormaliseDir(folder) + std::to_string(number) + ext;
}

void MapPointNet(const ProcessorConfig& config, std::uint16_t& net, std::uint16_t& node,
                 std::uint16_t& point) {
  if (config.pointNet == 0 || net != config.pointNet) return;
  point = node;
  net = config.mainAddress.net;
  node = config.mainAddress.node;
}

// The INTL text of a netmail that leaves our main zone or comes from
// another: "<dest> <orig>", cut to its field.
void SetIntlFor(const ProcessorConfig& config, PackedMessage& m) {
  const std::uint16_t mainZone = config.mainAddress.zone;
  if (m.origZone == mainZone && m.destZone == mainZone) {
    m.intlText.clear();
  } else {
    m.intlText = CutText(FormatAddress(DestAddressOf(m)) + " " + FormatAddress(OrigAddressOf(m)), kIntlMax);
  }
}

bool IsReceived(NetmailRun& run, const std::string& folder, std::uint16_t number) {
  PackedMessage m;
  return run.store.readMsgHeader(folder, number, m) == status::kOk &&
         (m.attribute & fts_attr::kReceived) != 0;
}

// ---- the move record ----

struct MoveRecord {
  std::uint16_t board = 0;
  std::uint16_t highMsg = 0;
};

bool ReadMoveRecord(Host& host, const std::string& path, std::uint16_t number,
                    MoveRecord& record) {
  std::unique_ptr<HostFile> file;
  if (host.openFile(path, OpenMode::Read, file) != dos::kOk) return false;
  std::vector<std::uint8_t> bytes(kMoveRecordSize);
  std::size_t got = 0;
  const bool read = file->read(bytes, got) == dos::kOk && got == kMoveRecordSize;
  IgnoreStatus(file->close());
  if (!read) return false;
  record.board = GetU16(bytes, 0);
  record.highMsg = GetU16(bytes, 2);
  return GetU16(bytes, 4) == static_cast<std::uint16_t>(record.board ^ number ^ 0x5A5A);
}

bool WriteMoveRecord(Host& host, const std::string& path, std::uint16_t number,
                     const MoveRecord& record) {
  std::unique_ptr<HostFile> file;
  if (host.openFile(path, OpenMode::Create, file) != dos::kOk) return false;
  std::vector<std::uint8_t> bytes(kMoveRecordSize);
  PutU16(bytes, 0, record.board);
  PutU16(bytes, 2, record.highMsg);
  PutU16(bytes, 4, static_cast<std::uint16_t>(record.board ^ number ^ 0x5A5A));
  const bool written = file->write(bytes) == dos::kOk && file->commit() == dos::kOk;
  const bool closed = file->close() == dos::kOk;
  if (written && closed) return true;
  IgnoreStatus(host.removeFile(path));
  return false;
}

bool SameStart(const std::string& stored, const std::string& text) {
  return text.compare(0, stored.size(), stored) == 0;
}

// Whether the base holds, above the recorded highest number, a message of
// the board with the netmail's addresses, names and subject.
bool AlreadyInBase(HudsonBase& base, const MoveRecord& record, const PackedMessage& message) {
  IndexHit hit;
  for (bool more = base.scanFirst(record.board, hit); more; more = base.scanNext(record.board, hit)) {
    if (static_cast<std::uint16_t>(hit.msgNum) <= record.highMsg) continue;
    PackedMessage stored;
    HudsonHeader header;
    if (base.readHeader(hit.headerPos, stored, header) != status::kOk) continue;
    if (header.origNet == message.origNet && header.origNode == message.origNode &&
        header.destNet == message.destNet && header.destNode == message.destNode &&
        SameStart(stored.fromName, message.fromName) &&
        SameStart(stored.toName, message.toName) && SameStart(stored.subject, message.subject)) {
      return true;
    }
  }
  return false;
}

// Writes a whole message file (header, netmail prefix, text, zero byte)
// under `path` in one write and commits it. A file that could not be
// written completely is removed again.
ErrorCode WriteWholeMsgFile(Host& host, const std::string& path, const PackedMessage& message,
                            const MessageText& text) {
  std::unique_ptr<HostFile> file;
  if (host.openFile(path, OpenMode::Create, file) != dos::kOk) return kMsgCreateFault;
  const MsgHeaderBytes header = EncodeMsgHeader(message);
  const std::string prefix = NetmailPrefix(message);
  const std::size_t textLen = std::min<std::size_t>(message.textLength, text.size());
  std::vector<std::uint8_t> all(header.begin(), header.end());
  all.insert(all.end(), prefix.begin(), prefix.end());
  all.insert(all.end(), text.begin(), text.begin() + static_cast<std::ptrdiff_t>(textLen));
  all.push_back(0);
  ErrorCode st = file->write(all) == dos::kOk && file->commit() == dos::kOk ? status::kOk
                                                                             : kMsgWriteFault;
  if (file->close() != dos::kOk && st == status::kOk) {
    st = status::Code(status::kMsgFiles, status::kClose);
  }
  if (st != status::kOk) IgnoreStatus(host.removeFile(path));
  return st;
}

// Writes n.MSG anew for a readdressed message. The new file is made
// complete under another name first; only then does the old one go, so a
// failing disk or a killed run never leaves the message half written.
ErrorCode ReplaceMsgFile(NetmailRun& run, const std::string& folder, std::uint16_t number,
                         const PackedMessage& message, const MessageText& text) {
  const std::string temp = SideFilePath(folder, number, kReaddressExtension);
  if (const ErrorCode st = WriteWholeMsgFile(run.host, temp, message, text); st != status::kOk) {
    return st;
  }
  if (run.host.removeFile(MsgFilePath(folder, number)) != dos::kOk) {
    IgnoreStatus(run.host.removeFile(temp));
    return kMsgCreateFault;
  }
  if (run.host.moveFile(temp, MsgFilePath(folder, number)) != dos::kOk) {
    // The complete new file stays; the next pass puts it in place.
    return kMsgCreateFault;
  }
  return status::kOk;
}

// ---- forward copies ----
//
// The copies of one rule are written as n.F00, n.F01, ... beside their
// source n.MSG (the mailer and the packer look only at *.MSG files). Then
// the source is marked forwarded or erased: from that moment the copies
// count as made, and each is renamed into the next free number of the
// netmail folder. A run killed before the mark leaves copies that the
// next pass drops and makes again; one killed after it leaves copies that
// the next pass puts into place. Either way every target gets one copy.

std::string ForwardCopyPath(const std::string& folder, std::uint16_t number, std::size_t index) {
  const std::string digits = std::to_string(index);
  return NormaliseDir(folder) + std::to_string(number) + ".F" +
         (digits.size() < 2 ? "0" : "") + digits;
}

std::vector<std::string> ForwardCopiesOf(Host& host, const std::string& folder,
                                         std::uint16_t number) {
  std::vector<std::string> paths;
  for (const FileInfo& f : host.findFiles(folder, std::to_string(number) + ".F??")) {
    paths.push_back(NormaliseDir(folder) + f.name);
  }
  return paths;
}

void DropForwardCopies(Host& host, const std::string& folder, std::uint16_t number) {
  for (const std::string& path : ForwardCopiesOf(host, folder, number)) IgnoreStatus(host.removeFile(path));
}

// Renames the copies of source `number` into free numbers of the netmail
// folder, in target order, with the run's netmail counter. A copy that
// cannot be placed stays for the next pass.
// Gives the netmail counter a number when it has none: one above the
// highest file, found while the source of the copies still counts.
MsgDirArea& NetmailCounter(NetmailRun& run) {
  MsgDirArea& netFolder = run.folders.loaded(run.config.netmailDir);
  if (netFolder.info.netNumber == 0) {
    std::uint16_t highest = 0;
    for (const FileInfo& f : run.host.findFiles(netFolder.path, "*.MSG")) {
      highest = std::max(highest, MsgNumberOfName(f.name));
    }
    netFolder.info.netNumber = static_cast<std::uint16_t>(highest + 1);
  }
  return netFolder;
}

void PlaceForwardCopies(NetmailRun& run, const std::string& folder, std::uint16_t number) {
  MsgDirArea& netFolder = NetmailCounter(run);
  std::uint16_t& counter = netFolder.info.netNumber;
  for (const std::string& path : ForwardCopiesOf(run.host, folder, number)) {
    // DOS never renames over a file: a number taken meanwhile is skipped.
    while (counter != 0 && (run.host.fileExists(MsgFilePath(netFolder.path, counter)) ||
                            run.host.moveFile(path, MsgFilePath(netFolder.path, counter)) !=
                                dos::kOk)) {
      ++counter;
    }
    if (counter == 0) break;
    ++counter;
    netFolder.info.netNumberDirty = true;
    run.result |= result::kMailForMailer;
  }
}

// Writes the copies of `rule` as n.F00, ...; on a failure none is left.
ErrorCode WriteForwardCopies(NetmailRun& run, const std::string& folder, std::uint16_t number,
                             const ForwardRule& rule, const PackedMessage& message,
                             const MessageText& text) {
  DropForwardCopies(run.host, folder, number);
  PackedMessage copy = message;
  copy.attribute &= static_cast<std::uint16_t>(~(fts_attr::kPrivate | fts_attr::kCrash |
                                                 fts_attr::kSent | fts_attr::kFileAttached));
  copy.attribute |= fts_attr::kKillSent | fts_attr::kLocal;
  copy.forwardedMark = false;
  copy.replyToNum = 0;
  copy.nextReplyNum = 0;
  for (std::size_t i = 0; i < rule.targets.size() && i < 100; ++i) {
    const ForwardTarget& target = rule.targets[i];
    copy.toName = target.name;
    SetDestAddress(copy, target.address);
    SetIntlFor(run.config, copy);
    const ErrorCode st =
        WriteWholeMsgFile(run.host, ForwardCopyPath(folder, number, i), copy, text);
    if (st != status::kOk) {
      DropForwardCopies(run.host, folder, number);
      return st;
    }
  }
  NetmailCounter(run);
  return status::kOk;
}

// What an earlier, killed pass left beside the message files: a finished
// readdress file whose original is already gone is put in its place, an
// unfinished one is dropped (the original is still there); forward copies
// are placed when their source is gone or marked forwarded, else dropped;
// a move record whose message is gone or marked received has done its
// work.
void RecoverSideFiles(NetmailRun& run, const std::string& folder) {
  std::uint16_t lastSource = 0;
  for (const FileInfo& f : run.host.findFiles(folder, "*.F??")) {
    const std::uint16_t n = MsgNumberOfName(f.name);
    if (n == 0 || n == lastSource) continue;
    lastSource = n;
    PackedMessage source;
    const bool committed =
        !run.host.fileExists(MsgFilePath(folder, n)) ||
        (run.store.readMsgHeader(folder, n, source) == status::kOk && source.forwardedMark);
    if (committed) {
      PlaceForwardCopies(run, folder, n);
    } else {
      DropForwardCopies(run.host, folder, n);
    }
  }
  for (const FileInfo& f : run.host.findFiles(folder, std::string("*") + kReaddressExtension)) {
    const std::uint16_t n = MsgNumberOfName(f.name);
    const std::string path = NormaliseDir(folder) + f.name;
    if (n == 0) continue;
    if (run.host.fileExists(MsgFilePath(folder, n))) {
      IgnoreStatus(run.host.removeFile(path));
    } else {
      IgnoreStatus(run.host.moveFile(path, MsgFilePath(folder, n)));
    }
  }
  for (const FileInfo& f : run.host.findFiles(folder, std::string("*") + kMoveRecordExtension)) {
    const std::uint16_t n = MsgNumberOfName(f.name);
    if (n == 0) continue;
    if (!run.host.fileExists(MsgFilePath(folder, n)) || IsReceived(run, folder, n)) {
      IgnoreStatus(run.host.removeFile(NormaliseDir(folder) + f.name));
    }
  }
}

}  // namespace

bool IsOwnAddress(const ProcessorConfig& config, std::uint16_t zone, std::uint16_t net,
                  std::uint16_t node, std::uint16_t point) {
  const std::uint16_t mainZone = config.mainAddress.zone;
  // The main address is ours whether or not the sysop repeated it as an
  // AKA: a system with only NODEADR must still receive its own netmail.
  if (SameLocal(config.mainAddress, zone, net, node, point, mainZone)) return true;
  return std::any_of(config.akas.begin(), config.akas.end(), [&](const AkaEntry& aka) {
    return SameLocal(aka.address, zone, net, node, point, mainZone);
  });
}

const ForwardRule* ApplyForwardRules(const ProcessorConfig& config, const PackedMessage& message) {
  const std::string name = UpperCaseNational(message.toName);
  const NetAddress dest{message.destZone, message.destNet, message.destNode, message.destPoint};
  for (const ForwardRule& rule : config.forwardRules) {
    if (rule.name == name && MatchPattern(dest, rule.pattern)) return &rule;
  }
  return nullptr;
}

const ReaddressRule* ApplyReaddressRules(const ProcessorConfig& config,
                                         const PackedMessage& message) {
  const std::string name = UpperCaseNational(message.toName);
  const NetAddress dest{message.destZone, message.destNet, message.destNode, message.destPoint};
  for (const ReaddressRule& rule : config.readdressRules) {
    if (rule.name == name && MatchPattern(dest, rule.pattern)) return &rule;
  }
  return nullptr;
}

ErrorCode FileNetmailFromPacket(NetmailRun& run, PacketCounters& counters,
                                PackedMessage& message, const MessageText& text,
                                const std::string& packetPath) {
  if (run.journal != nullptr && run.journal->AlreadyFiled(packetPath)) {
    // An earlier read of this packet filed it; the folder pass of that run
    // or of this one handles the file.
    if (run.config.showDetails) run.screen << "filed before";
    return status::kOk;
  }
  ++counters.netmailsImported;
  const bool ours = IsOwnAddress(run.config, message.destZone, message.destNet,
                                 message.destNode, message.destPoint);
  if (!ours) message.attribute |= fts_attr::kInTransit;
  if (ours && message.visibleChars == 0 && run.config.killEmptyMessages) {
    ++counters.emptyNetmailsKilled;
    if (run.journal != nullptr) run.journal->Filed();
    return status::kOk;
  }
  run.result |= result::kMailForMailer;
  MsgDirArea& folder = run.folders.loaded(run.config.netmailDir);
  if (run.journal != nullptr) {
    // The number the store starts from, as it will find it.
    if (folder.stamp == 0 || folder.info.netNumber == 0) {
      run.store.prepareFolder(folder, MsgCounter::kNetNumber);
    }
    run.journal->Filing(folder.info.netNumber, message, text);
  }
  std::uint16_t number = 0;
  bool linkOk = true;
  const ErrorCode st =
      run.store.storeNext(folder, MsgCounter::kNetNumber, message, text, number, linkOk);
  if (st == status::Code(status::kMsgFiles, status::kWrite) && number != 0) {
    // The packet keeps the message and is read again by the next run; a
    // half-written file would only be a broken second copy.
    IgnoreStatus(run.host.removeFile(MsgFilePath(folder.path, number)));
  }
  if (st == status::kOk && run.journal != nullptr) run.journal->Filed();
  if (st == status::kOk && run.config.showDetails) run.screen << 'w';
  return st;
}

namespace {

// The Netmail board a netmail for us goes to: the Netmail area of its
// destination, else that of the own address of a netmailBoardGroups entry
// naming the destination; kNoArea when there is none.
std::uint16_t NetmailBoardFor(const NetmailRun& run, const NetAddress& dest) {
  std::uint16_t area = run.areas.netmailAreaFor(dest);
  if (area != kNoArea) return area;
  for (const NetmailBoardGroup& group : run.config.netmailBoardGroups) {
    if (std::find(group.members.begin(), group.members.end(), dest) != group.members.end()) {
      area = run.areas.netmailAreaFor(group.own);
      if (area != kNoArea) return area;
    }
  }
  return kNoArea;
}

bool IsExternalName(const ProcessorConfig& config, const std::string& toName) {
  const std::string name = UpperCaseNational(toName);
  return std::find(config.externalNames.begin(), config.externalNames.end(), name) !=
         config.externalNames.end();
}

enum class FixKind { kAreafix, kFilefix };

// A request for the areafix or filefix service. The service answers it;
// when it leaves a status, the request as the service left it goes back
// into the netmail folder, marked received, sent and local.
ErrorCode HandleRequest(NetmailRun& run, FixKind kind, const std::string& folder,
                        std::uint16_t number, PackedMessage& message, MessageText& text,
                        bool& handled, bool& pending) {
  const bool areafix = kind == FixKind::kAreafix;
  const char* service = areafix ? "Areafix" : "Filefix";
  if (run.services == nullptr) {
    // Nothing may answer it yet: it waits in the folder, unmarked, for a
    // run that has the service.
    run.log.Line('-', std::string(service) + " request " + NormaliseDir(folder) +
                          std::to_string(number) + ".MSG left in the folder: the " +
                          (areafix ? "areafix" : "filefix") + " service is not available");
    if (run.config.showDetails) run.screen << service << " not available";
    pending = true;
    return status::kOk;
  }
  if (run.config.showDetails) {
    run.screen << service << " of " << FormatAddress(OrigAddressOf(message));
  }
  ErrorCode st = areafix ? run.services->AreafixRequest(message, text)
                         : run.services->FilefixRequest(message, text);
  ++(areafix ? run.counters.areafixRequests : run.counters.filefixRequests);
  handled = true;
  if (st == status::kOk) return st;
  message.attribute |= fts_attr::kReceived | fts_attr::kSent | fts_attr::kLocal;
  message.replyToNum = 0;
  message.replyToPos = 0;
  message.nextReplyNum = 0;
  MsgDirArea& netFolder = run.folders.loaded(run.config.netmailDir);
  std::uint16_t stored = 0;
  bool linkOk = true;
  const ErrorCode storeSt =
      run.store.storeNext(netFolder, MsgCounter::kNetNumber, message, text, stored, linkOk);
  if (storeSt != status::kOk) {
    // Without its stored copy the request must not be marked or erased.
    if (storeSt == kMsgWriteFault && stored != 0) {
      IgnoreStatus(run.host.removeFile(MsgFilePath(netFolder.path, stored)));
    }
    handled = false;
    pending = true;
    return storeSt;
  }
  run.result |= result::kMailForMailer;
  return st;
}

// The move of one netmail into its Netmail board, guarded by the move
// record beside the file.
ErrorCode MoveIntoBase(NetmailRun& run, const std::string& folder, std::uint16_t number,
                       std::uint16_t board, PackedMessage& message, MessageText& text,
                       bool& handled, bool& pending) {
  const std::string recordPath = SideFilePath(folder, number, kMoveRecordExtension);
  MoveRecord record;
  if (run.host.fileExists(recordPath) && ReadMoveRecord(run.host, recordPath, number, record) &&
      record.board == board && AlreadyInBase(run.base, record, message)) {
    // An earlier run stored it and died before it could mark the file.
    handled = true;
    return status::kOk;
  }
  record.board = board;
  record.highMsg = run.base.info().highMsg;
  if (!WriteMoveRecord(run.host, recordPath, number, record)) {
    pending = true;
    return kMsgWriteFault;
  }
  // Reply words of a folder file name other *.MSG files, never messages
  // of the base.
  message.replyToNum = 0;
  message.replyToPos = 0;
  message.nextReplyNum = 0;
  LinkRecord* link = nullptr;
  if (run.config.useLinkDatabase && run.links != nullptr) {
    if (run.config.showDetails) run.screen << 'l';
    link = run.links->FindOrCreateLink(message);
    if (link != nullptr) {
      message.replyToNum = link->msgNum;
      message.replyToPos = link->headerPos;
    }
  }
  if (run.config.showDetails) run.screen << 's';
  message.hudsonAttr &= static_cast<std::uint16_t>(~(0x0200u | 0x1000u | 0x2000u | 0x4000u));
  AppendResult appended;
  const ErrorCode st = run.base.appendMessage(board, message, text, appended);
  if (st != status::kOk) {
    // The base took nothing; the file stays unmarked for the next pass.
    IgnoreStatus(run.host.removeFile(recordPath));
    pending = true;
    return st;
  }
  if (link != nullptr && appended.linkOk && link->headerPos != appended.headerPos) {
    run.links->Update(*link, appended.headerPos, static_cast<std::uint16_t>(appended.msgNum));
  }
  if (AreaEntry* entry = run.areas.entry(board)) ++entry->importedThisRun;
  ++run.counters.importedPerBoard[board];
  run.result |= result::kNetmailImported;
  handled = true;
  return status::kOk;
}

// Marks a handled file received, or erases it with killProcessedRequests,
// and then drops its move record. When the mark did not reach the file the
// record stays, so the next pass does not store the message again.
void FinishHandled(NetmailRun& run, const std::string& folder, std::uint16_t number) {
  bool done = false;
  if (run.config.killProcessedRequests) {
    IgnoreStatus(run.host.removeFile(MsgFilePath(folder, number)));
    done = !run.host.fileExists(MsgFilePath(folder, number));
  } else {
    run.store.markReceived(folder, number);
    done = IsReceived(run, folder, number);
  }
  const std::string recordPath = SideFilePath(folder, number, kMoveRecordExtension);
  if (done && run.host.fileExists(recordPath)) IgnoreStatus(run.host.removeFile(recordPath));
}

struct PassCounts {
  std::uint16_t killed = 0;
  std::uint16_t readdressed = 0;
  std::uint16_t forwarded = 0;
};

// The handling of one folder file n after its header was read; answers
// the status and sets `pending` when the file must be looked at again.
ErrorCode HandleFolderFile(NetmailRun& run, const std::string& folder, std::uint16_t n,
                           PackedMessage& message, MessageText& text, PassCounts& counts,
                           bool& pending, std::string& errorText) {
  const ProcessorConfig& config = run.config;
  const PackedMessage asRead = message;
  if (const ErrorCode st = run.store.readMsgText(folder, n, false, &run.preparer, message, text);
      st != status::kOk) {
    errorText = "Can't read the message";
    return st;
  }
  message.isNetmail = true;
  toHudsonAttr(message);
  MapPointNet(config, message.origNet, message.origNode, message.origPoint);
  MapPointNet(config, message.destNet, message.destNode, message.destPoint);

  // Forwarding.
  constexpr std::uint16_t kNeverForwarded = fts_attr::kFileAttached | fts_attr::kFileRequest;
  if (!message.forwardedMark && (message.attribute & kNeverForwarded) == 0) {
    if (const ForwardRule* rule = ApplyForwardRules(config, message)) {
      if (const ErrorCode st = WriteForwardCopies(run, folder, n, *rule, message, text);
          st != status::kOk) {
        return st;
      }
      if (rule->deleteSource) {
        IgnoreStatus(run.host.removeFile(MsgFilePath(folder, n)));
        if (run.host.fileExists(MsgFilePath(folder, n))) {
          DropForwardCopies(run.host, folder, n);
          return status::Code(status::kMsgFiles, status::kAccess);
        }
      } else {
        // The header as the file holds it, only the mark added: the pass's
        // own view (points mapped) must not be written into it.
        PackedMessage marked = asRead;
        marked.forwardedMark = true;
        message.forwardedMark = true;
        if (const ErrorCode st = run.store.rewriteHeader(folder, n, marked); st != status::kOk) {
          DropForwardCopies(run.host, folder, n);
          return st;
        }
      }
      PlaceForwardCopies(run, folder, n);
      ++counts.forwarded;
      if (rule->deleteSource) return status::kOk;
    }
  }

  // Readdressing.
  if (const ReaddressRule* rule = ApplyReaddressRules(config, message)) {
    const NetAddress oldDest = DestAddressOf(message);
    message.readdressedFrom = oldDest;
    SetDestAddress(message, rule->newAddress);
    SetIntlFor(config, message);
    run.log.Line('-', "Readdress " + std::to_string(n) + ".MSG from " + FormatAddress(oldDest) +
                          " to " + FormatAddress(rule->newAddress));
    if (const ErrorCode st = ReplaceMsgFile(run, folder, n, message, text); st != status::kOk) {
      return st;
    }
    ++counts.readdressed;
  }

  if (!IsOwnAddress(config, message.destZone, message.destNet, message.destNode,
                    message.destPoint)) {
    return status::kOk;
  }
  if (config.showDetails) {
    run.screen << PadRight(NormaliseDir(folder) + std::to_string(n) + ".MSG", 30) << " ... ";
  }
  ErrorCode st = status::kOk;
  if (message.visibleChars != 0 || !config.killEmptyMessages) {
    bool handled = false;
    st = HandleOwnNetmail(run, folder, n, message, text, handled, pending);
    if (handled) FinishHandled(run, folder, n);
  } else {
    if (config.showDetails) run.screen << 'k';
    IgnoreStatus(run.host.removeFile(MsgFilePath(folder, n)));
    ++counts.killed;
  }
  if (config.showDetails) run.screen << '\n';
  return st;
}

}  // namespace

ErrorCode HandleOwnNetmail(NetmailRun& run, const std::string& folder, std::uint16_t number,
                           PackedMessage& message, MessageText& text, bool& handled,
                           bool& pending) {
  const ProcessorConfig& config = run.config;
  handled = false;
  pending = false;
  const bool services = run.services != nullptr;
  if (config.areafixEnabled && (services ? run.services->IsAreafixName(message.toName)
                                         : ConfiguredAreafixName(config, message.toName))) {
    return HandleRequest(run, FixKind::kAreafix, folder, number, message, text, handled,
                         pending);
  }
  if (config.filefixEnabled && (services ? run.services->IsFilefixName(message.toName)
                                         : ConfiguredFilefixName(config, message.toName))) {
    return HandleRequest(run, FixKind::kFilefix, folder, number, message, text, handled,
                         pending);
  }
  if (!config.importNetmailToBase) return status::kOk;
  const std::uint16_t board = NetmailBoardFor(run, DestAddressOf(message));
  if (board == kNoArea || board > 200) return status::kOk;
  if (IsExternalName(config, message.toName)) return status::kOk;
  return MoveIntoBase(run, folder, number, board, message, text, handled, pending);
}

ErrorCode NetmailFolderPass(NetmailRun& run, const std::string& folder, bool rescan,
                            std::uint16_t& count) {
  const ProcessorConfig& config = run.config;
  const std::size_t bufferSize = static_cast<std::size_t>(config.maxMessageSize) + 1024;
  if (run.host.largestFreeBlock() <= bufferSize) return status::kNotEnoughMemory;
  MessageText text(bufferSize);

  MsgDirInfo info;
  if (rescan) {
    info = MsgDirInfo::FreshScan();
  } else {
    run.store.loadDirInfo(folder, info);
  }
  std::uint16_t newMark = info.scanMark;
  // The lowest number that a later pass must see again: a request that
  // found no service, a move that failed, a file that could not be read.
  std::uint16_t firstPending = 0;
  RecoverSideFiles(run, folder);

  PassCounts counts;
  ErrorCode passStatus = status::kOk;
  for (const FileInfo& file : run.host.findFiles(folder, "*.MSG")) {
    const std::uint16_t n = MsgNumberOfName(file.name);
    if (n == 0 || n <= info.scanMark) continue;
    ++count;
    PackedMessage message;
    std::string errorText;
    bool pending = false;
    ErrorCode st = run.store.readMsgHeader(folder, n, message);
    const std::uint16_t attributeRead = message.attribute;
    if (st != status::kOk) {
      errorText = "Can't read the message header";
    } else if ((message.attribute & fts_attr::kReceived) == 0) {
      st = HandleFolderFile(run, folder, n, message, text, counts, pending, errorText);
    }
    const bool localKillSent = (attributeRead & fts_attr::kLocal) != 0 &&
                               (attributeRead & fts_attr::kKillSent) != 0;
    if (st == status::kOk && n > newMark && !localKillSent) newMark = n;
    // A file that failed is looked at again, unless it was dealt with all
    // the same (a request answered with a status is marked received).
    if (pending || (st != status::kOk && run.host.fileExists(MsgFilePath(folder, n)) &&
                    !IsReceived(run, folder, n))) {
      if (firstPending == 0 || n < firstPending) firstPending = n;
    }
    if (st != status::kOk) {
      if (errorText.empty()) errorText = statusText(st);
      const std::string line = NormaliseDir(folder) + std::to_string(n) + ".MSG, " + errorText;
      run.screen << line << '\n';
      run.log.Line('-', line);
      if (st <= 10) {
        // Memory, a full base, a lock that cannot be had: the files
        // after this one would fail the same way.
        passStatus = st;
        break;
      }
    }
  }

  if (firstPending != 0 && newMark >= firstPending) {
    newMark = static_cast<std::uint16_t>(firstPending - 1);
  }
  if (newMark != info.scanMark) {
    info.scanMark = newMark;
    info.scanMarkDirty = true;
  }
  // The run's record of the folder is saved after this one and keeps its
  // own netmail counter: it must carry the new mark too, or its save
  // would put the old one back.
  MsgDirArea& runRecord = run.folders.folder(folder);
  if (runRecord.info.loaded) {
    info.netNumber = runRecord.info.netNumber;
    if (runRecord.info.scanMark != info.scanMark) {
      runRecord.info.scanMark = info.scanMark;
      runRecord.info.scanMarkDirty = true;
    }
  }
  run.store.saveDirInfo(folder, info);

  const std::string in = " in " + folder;
  if (counts.killed != 0) {
    run.log.Line('-', std::to_string(counts.killed) + " empty message killed" + in);
  }
  if (counts.readdressed != 0) {
    run.log.Line('-', std::to_string(counts.readdressed) + " message readdressed" + in);
  }
  if (counts.forwarded != 0) {
    run.log.Line('-', std::to_string(counts.forwarded) + " message forwarded" + in);
  }
  return passStatus;
}

}  // namespace vmr
