#include "processor/toss.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <new>
#include <system_error>
#include <thread>

#include "import/packet_reader.h"
#include "processor/store_threads.h"
#include "msgbase/hudson_attr.h"
#include "outbound/bundle_unpack.h"
#include "outbound/bundles.h"

namespace vmr {

namespace {

constexpr char kBell = '\a';
constexpr std::size_t kScreenTextWidth = 30;
// The Hudson attribute bits a stored echomail must not carry: netmail,
// and the marks that would make the BBS send it on.
constexpr std::uint16_t kNotStoredAttr = 0x0200 | 0x0400 | 0x1000 | 0x2000 | 0x4000;

void Bump(std::uint16_t& counter) { counter = static_cast<std::uint16_t>(counter + 1); }

// The board stores of a toss share the base's lock and its MSGINFO.BBS
// round in batches; a BBS or another node waiting for the lock gives up
// after six seconds, so a batch ends after this many messages or ticks
// (about a quarter of a second), whichever comes first.
constexpr std::uint32_t kBatchStores = 200;
constexpr std::uint32_t kBatchTicks = 5;

// The echomail for *.MSG areas kept back to be stored together: at most
// this many messages or bytes of text at a time. The links have their
// copies already; a killed run tosses the unstored ones of the batch
// again.
constexpr std::size_t kPendingMessages = 128;
constexpr std::size_t kPendingBytes = 512 * 1024;
// Below this many stores in a batch a second thread costs more than it
// saves.
constexpr std::size_t kStoresForTwoThreads = 16;

// A net equal to the point net names one of our points: the node is the
// point, and the address is our main net and node.
void MapPointNet(const ProcessorConfig& config, std::uint16_t& net, std::uint16_t& node,
                 std::uint16_t& point) {
  if (config.pointNet == 0 || net != config.pointNet) return;
  point = node;
  net = config.mainAddress.net;
  node = config.mainAddress.node;
}

// What the forwarding changes in the message and gives back before the
// stored copy is written.
struct OriginFields {
  std::uint16_t zone, net, node, point;
  static OriginFields Of(const PackedMessage& m) {
    return {m.origZone, m.origNet, m.origNode, m.origPoint};
  }
  void restore(PackedMessage& m) const {
    m.origZone = zone;
    m.origNet = net;
    m.origNode = node;
    m.origPoint = point;
  }
};

}  // namespace

Toss::Toss(TossRun& run) : run_(run), jam_(run.host) {}

MessageStores Toss::stores() {
  return MessageStores{run_.config, run_.base, run_.msgStore, run_.folders, run_.screen};
}

ErrorCode Toss::storeSpecial(PackedMessage& message, MessageText& text, SpecialKind kind,
                             const std::string& reason) {
  // The folders of the bad, dupe and illegal messages may be an area's
  // own; the messages kept back come first there as in the packet.
  if (const ErrorCode flushed = flushPending(true); flushed != status::kOk) return flushed;
  MessageStores s = stores();
  return StoreSpecial(s, run_.counters, message, text, kind, reason);
}

ErrorCode Toss::putAside(ImportedPacket& packet, PackedMessage& message, MessageText& text,
                         SpecialKind kind, const std::string& reason) {
  if (kind != SpecialKind::kDuplicate) {
    // Duplicates are routine on a hub and only counted; the other two
    // need the sysop, who must see which area and why.
    const NetAddress origin{message.origZone, message.origNet, message.origNode, message.origPoint};
    run_.log.Line('-', std::string(SpecialScreenText(kind)) + " in area " +
                           (message.areaTag.empty() ? "(none)" : message.areaTag) + ": " + reason +
                           " (from " + FormatAddress(origin) + ", packet " + packet.name + ")");
  }
  // The SEEN-BY lines as they came: a message retossed from here is
  // forwarded only to the systems that have not seen it.
  WriteSeenBy(run_.config.mainAddress.zone, message, text, run_.lineSettings);
  WritePath(run_.config.mainAddress.zone, message, text, run_.lineSettings);
  return storeSpecial(message, text, kind, reason);
}

ErrorCode Toss::TossMessage(ImportedPacket& packet, PackedMessage& message, MessageText& text) {
  // A batch opened by a board store ends in time even when no board store
  // follows (a packet of messages for *.MSG areas after one for a board).
  if (run_.base.inBatch() && run_.host.ticks() - batchStarted_ >= kBatchTicks) EndBatch();
  const ProcessorConfig& config = run_.config;
  std::ostream& screen = run_.screen;
  toHudsonAttr(message);
  MapPointNet(config, message.origNet, message.origNode, message.origPoint);
  MapPointNet(config, message.destNet, message.destNode, message.destPoint);

  // 1. The area.
  std::uint16_t number = kNoArea;
  bool placed = false;
  std::string screenText;
  if (message.isNetmail) {
    number = run_.areas.netmailAreaFor(
        NetAddress{message.destZone, message.destNet, message.destNode, message.destPoint});
    if (number != kNoArea) {
      message.areaTag = run_.areas.nameOf(number);
      screenText = message.areaTag + " (NETMAIL)";
    } else {
      screenText = "NETMAIL";
    }
    placed = true;
  } else if (!message.areaFault.empty()) {
    // An AREA line that names no area: echomail all the same, never
    // netmail.
    return putAside(packet, message, text, SpecialKind::kBadMessage, message.areaFault);
  } else {
    screenText = message.areaTag;
    number = run_.areas.findByName(message.areaTag);
    if (number != kNoArea) {
      placed = true;
    } else if (packet.sender != nullptr && packet.sender->record.createUnknownEchos &&
               run_.installer != nullptr && !IsEchoTag(message.areaTag)) {
      return putAside(packet, message, text, SpecialKind::kBadMessage,
                      "AREA tag with characters an echo tag does not use");
    } else if (packet.sender != nullptr && packet.sender->record.createUnknownEchos &&
               run_.installer != nullptr) {
      std::uint16_t created = kNoArea;
      if (run_.installer->InstallArea(*packet.sender, message.areaTag, created) == status::kOk &&
          run_.areas.entry(created) != nullptr) {
        run_.log.Line('-', "New area " + message.areaTag + " installed");
        number = created;
        placed = true;
      }
    }
  }
  if (config.showDetails) screen << PadRight(screenText, kScreenTextWidth) << " ... ";

  // 2. Nowhere to go.
  if (!placed) {
    const bool mayCreate = packet.sender != nullptr && packet.sender->record.createUnknownEchos &&
                           run_.installer != nullptr;
    return putAside(packet, message, text, SpecialKind::kBadMessage,
                    mayCreate ? "area " + message.areaTag + " could not be created"
                              : "unknown area " + message.areaTag);
  }

  AreaEntry* area = run_.areas.entry(number);

  // 3. The link check: only a linked system may post; the walk also tells
  // the outbound writer who sent the message.
  bool illegal = false;
  if (area != nullptr) {
    if (packet.sender != nullptr) illegal = true;
    for (std::size_t index : area->links) {
      NodeLink& link = run_.nodes[index];
      link.seenMark = false;
      if (&link == packet.sender) {
        link.seenMark = true;
        illegal = false;
      }
    }
  } else if (packet.sender != nullptr) {
    illegal = true;
  }

  // 4. An illegal import.
  if (illegal && config.checkIllegal && !message.isNetmail) {
    const ErrorCode st =
        putAside(packet, message, text, SpecialKind::kIllegalImport,
                 "sender " + FormatAddress(packet.sender->address) + " is not linked to " +
                     (area != nullptr ? area->name : message.areaTag));
    if (st == status::kOk) Bump(run_.counters.illegalImports);
    return st;
  }

  // 5. Our own address in the PATH: the message has been here before.
  // Messages of our own points carry our address legitimately unless the
  // sysop asked for every message to be tested.
  if (area != nullptr && area->originAddress.point == 0 &&
      (config.dupeCheckMode == 2 || (config.dupeCheckMode == 1 && packet.header.origPoint == 0)) &&
      PathHasOwn(message.path, area->originAddress.net, area->originAddress.node) &&
      config.checkDupes) {
    const ErrorCode st = putAside(packet, message, text, SpecialKind::kDuplicate,
                                  "PATH names this system (" +
                                      FormatAddress(NetAddress{area->originAddress.zone,
                                                               area->originAddress.net,
                                                               area->originAddress.node, 0}) +
                                      ")");
    if (st == status::kOk) Bump(run_.counters.dupesByOwnAddress);
    return st;
  }

  // 6. The dupe key. It is entered only once the message has been handled
  // (stored and forwarded, or killed empty): a message whose store failed
  // stays in its packet and must not come back as its own duplicate.
  DupeKey key = 0;
  bool keyIsNew = false;
  if (!message.isNetmail) {
    key = DupeKeyOf(message, text);
    keyIsNew = !run_.databases.dupes.IsDupeKey(key);
    // A message kept back for its batch has no key in the table yet.
    if (keyIsNew && keyKeptBack(key)) keyIsNew = false;
    // A copy of a message tossed before the dupe file had its present
    // layout is known by the old key only.
    const bool byOldKey =
        keyIsNew && run_.databases.dupes.IsLegacyDupe(LegacyDupeKeyOf(message));
    if (byOldKey) keyIsNew = false;
    if (!keyIsNew && config.checkDupes) {
      std::string msgid = message.msgid;
      while (!msgid.empty() && msgid.back() == ' ') msgid.pop_back();
      const ErrorCode st = putAside(
          packet, message, text, SpecialKind::kDuplicate,
          byOldKey ? std::string("seen before (by the key of the earlier dupe file)")
          : msgid.empty() ? std::string("seen before (same header and text, no MSGID)")
                          : "seen before (MSGID " + msgid + ")");
      if (st == status::kOk) Bump(run_.counters.dupesByDatabase);
      return st;
    }
  }

  // 7. Netmail belongs to the netmail import.
  if (message.isNetmail) {
    if (const ErrorCode flushed = flushPending(true); flushed != status::kOk) return flushed;
    if (!run_.fileNetmail) {
      // Without the netmail import the packet must stay whole: the run
      // stops here and the packet waits for a processor that can file it.
      run_.log.Line('-', "Netmail in packet " + packet.name + " can't be filed by this version");
      return status::Code(status::kMsgFiles, status::kAccess);
    }
    return run_.fileNetmail(packet, message, text);
  }

  // 8. An empty echomail.
  if (message.visibleChars == 0 && config.killEmptyMessages) {
    Bump(packet.counters.emptyEchomailsKilled);
    if (keyIsNew) keyHandled(key);
    return status::kOk;
  }
  const bool keep = batchable(*area, number);
  if (!keep) {
    // A store of its own. A board store touches no folder and goes on
    // beside a batch being stored, which the journal then names with it;
    // any other store waits for the batches first.
    if (number > 200 || !area->jamBase.empty()) {
      if (const ErrorCode flushed = flushPending(true); flushed != status::kOk) return flushed;
    }
    if (keyIsNew && run_.journal != nullptr) beginJournal(key, message, *area);
  }

  // 9. SEEN-BY and PATH as this system passes the message on. A packet
  // from one of our points starts the PATH and SEEN-BY afresh with our own
  // address.
  const std::uint16_t textLength = message.textLength;
  if (packet.header.origPoint != 0 ||
      (config.pointNet != 0 && packet.header.origNet == config.pointNet)) {
    message.path =
        std::to_string(area->originAddress.net) + "/" + std::to_string(area->originAddress.node);
    message.seenByCount = 0;
  }
  AddSeenBy(message, *area, run_.nodes, run_.lineSettings);
  AddOwnPath(message, *area, run_.lineSettings);

  // 11. Forwarding comes before the store: a run that dies between the two
  // then leaves a message that the next run stores (and sends again,
  // which the links' dupe checks absorb), never one that is stored but
  // was not sent. The forwarded copies travel under the area's address.
  if (!config.noForwardOnImport) {
    const OriginFields origin = OriginFields::Of(message);
    message.origZone = area->originAddress.zone;
    message.origNet = area->originAddress.net;
    message.origNode = area->originAddress.node;
    message.origPoint = area->originAddress.point;
    run_.packets.clearSentMarks();
    ErrorCode st = run_.packets.sendToLinks(message, text, area->links);
    if (st == status::kOk) {
      bool sent = false;
      st = run_.packets.sendByName(message, text, sent);
    }
    origin.restore(message);
    message.textLength = textLength;
    if (st != status::kOk) return st;
  }

  // 9.3. The stored copy's own SEEN-BY and PATH, for the area's zone.
  const std::uint16_t zone = area->originAddress.zone;
  if (!config.noAddSeenBy) WriteSeenBy(zone, message, text, run_.lineSettings);
  if (!config.noAddPath) WritePath(zone, message, text, run_.lineSettings);

  // 10. The store.
  if (keep) {
    keepBack(packet, message, text, *area, key, keyIsNew);
    message.textLength = textLength;
    const Batch& batch = batches_[filling_];
    if (batch.count >= kPendingMessages || batch.bytes >= kPendingBytes) return flushPending(false);
    return status::kOk;
  }
  ErrorCode st = status::kOk;
  if (area->kind == AreaKind::kNewmail && number > 200) {
    st = StoreNewmail(message, text);
    if (st != status::kOk) return st;
    Bump(run_.counters.importedPerBoard[number]);
    Bump(packet.counters.echomailsToDirectory);
  } else {
    st = StoreEchomail(message, text, *area);
    if (st != status::kOk) return st;
    if (number <= 200 && area->directory.empty() && area->jamBase.empty()) {
      Bump(run_.counters.importedPerBoard[number]);
      Bump(packet.counters.echomailsToBase);
    } else if (!area->directory.empty() || !area->jamBase.empty()) {
      Bump(run_.counters.importedPerBoard[number]);
      Bump(packet.counters.echomailsToDirectory);
    } else {
      Bump(run_.counters.passedThroughPerBoard[number]);
      Bump(packet.counters.passThrough);
    }
    Bump(area->importedThisRun);
    run_.resultBits |= 1;
  }
  message.textLength = textLength;
  if (keyIsNew) keyHandled(key);
  return status::kOk;
}

ErrorCode Toss::EndPacket(ImportedPacket& /*packet*/, ErrorCode st) {
  if (run_.netmailJournal != nullptr) run_.netmailJournal->EndPacket();
  const ErrorCode flushed = flushPending(true);
  return st != status::kOk ? st : flushed;
}

Toss::~Toss() {
  // Every packet ends with its batches settled; this only keeps a thread
  // from outliving the toss should one not have.
  if (storer_.joinable()) {
    storerEnd_.wait();
    storer_.join();
  }
}

bool Toss::batchable(const AreaEntry& area, std::uint16_t number) const {
  if (run_.config.useLinkDatabase) return false;
  if (area.kind == AreaKind::kNewmail && number > 200) return false;
  // A JAM store is named in TOSSING.VMR alone, as a board store is.
  if (!area.jamBase.empty()) return false;
  return number > 200;
}

bool Toss::keyKeptBack(DupeKey key) const {
  for (int b = 0; b < 2; ++b) {
    // The batch being stored is only read here, and only its keys, which
    // its thread does not touch.
    if (b != filling_ && !inFlight_) continue;
    const Batch& batch = batches_[b];
    for (std::size_t i = 0; i < batch.count; ++i) {
      if (batch.items[i].keyIsNew && batch.items[i].key == key) return true;
    }
  }
  return false;
}

void Toss::keepBack(ImportedPacket& packet, PackedMessage& message, const MessageText& text,
                    AreaEntry& area, DupeKey key, bool keyIsNew) {
  Batch& batch = batches_[filling_];
  if (batch.items.size() <= batch.count) batch.items.resize(batch.count + 1);
  Pending& p = batch.items[batch.count];
  p.message = message;
  p.message.replyToNum = 0;
  p.message.replyToPos = 0;
  p.message.nextReplyNum = 0;
  const std::size_t length = std::min<std::size_t>(message.textLength, text.size());
  p.text.assign(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(length));
  p.area = &area;
  // Above 500 an area is never stored, whatever its directory says.
  p.folder = !area.directory.empty() && area.number <= 500 ? &run_.folders.folder(area.directory)
                                                            : nullptr;
  if (p.folder != nullptr && run_.config.showDetails) run_.screen << 'w';
  p.counters = &packet.counters;
  p.key = key;
  p.keyIsNew = keyIsNew;
  p.status = status::kOk;
  ++batch.count;
  batch.bytes += length;
}

void Toss::storeList(Batch& batch, const std::vector<std::size_t>& which) {
  // A folder that refused one message is not tried again in this batch;
  // the packet stays and the next run stores the rest.
  std::vector<std::pair<const MsgDirArea*, ErrorCode>> refused;
  const MsgDirArea* last = nullptr;
  for (std::size_t i : which) {
    Pending& p = batch.items[i];
    const auto it = std::find_if(refused.begin(), refused.end(),
                                 [&p](const auto& r) { return r.first == p.folder; });
    if (it != refused.end()) {
      p.status = it->second;
      continue;
    }
    try {
      std::uint16_t stored = 0;
      bool linkOk = false;
      // The folder's stamp is asked for before its first message of the
      // batch and after each; the next message follows at once.
      p.status = run_.msgStore.storeNext(*p.folder, MsgCounter::kNextNumber, p.message, p.text,
                                         stored, linkOk, p.folder == last);
      last = p.folder;
    } catch (const std::bad_alloc&) {
      p.status = status::kNotEnoughMemory;
    }
    if (p.status != status::kOk) refused.emplace_back(p.folder, p.status);
  }
}

std::vector<std::vector<std::size_t>> Toss::byFolder(const Batch& batch) {
  std::vector<MsgDirArea*> folders;
  std::vector<std::vector<std::size_t>> lists;
  for (std::size_t i = 0; i < batch.count; ++i) {
    MsgDirArea* folder = batch.items[i].folder;
    if (folder == nullptr) continue;
    const auto it = std::find(folders.begin(), folders.end(), folder);
    if (it == folders.end()) {
      folders.push_back(folder);
      lists.push_back({i});
    } else {
      lists[static_cast<std::size_t>(it - folders.begin())].push_back(i);
    }
  }
  return lists;
}

void Toss::storeBatch(Batch& batch, bool twoThreads) {
  // Each folder's messages in the order of the packet; with two threads
  // the folders are shared out, a folder never split, so that its numbers
  // follow the packet.
  const std::vector<std::vector<std::size_t>> lists = byFolder(batch);
  std::size_t stores = 0;
  for (const auto& list : lists) stores += list.size();
  if (!twoThreads || lists.size() < 2 || stores < kStoresForTwoThreads) {
    for (const auto& list : lists) storeList(batch, list);
    return;
  }
  std::vector<std::size_t> order(lists.size());
  for (std::size_t f = 0; f < order.size(); ++f) order[f] = f;
  std::sort(order.begin(), order.end(),
            [&lists](std::size_t a, std::size_t b) { return lists[a].size() > lists[b].size(); });
  std::vector<std::size_t> mine, other;
  for (std::size_t f : order) {
    std::vector<std::size_t>& to = mine.size() <= other.size() ? mine : other;
    to.insert(to.end(), lists[f].begin(), lists[f].end());
  }
  std::thread helper;
  ThreadEnd helperEnd;
  try {
    helper = std::thread([this, &batch, &other, &helperEnd] {
      StoreThreadMark mark;
      try {
        storeList(batch, other);
      } catch (...) {
        // storeBatchCaught gives what is left its status.
      }
      helperEnd.tell();
    });
  } catch (const std::system_error&) {
    storeList(batch, other);
  }
  if (helper.joinable()) {
    // The helper works on `other` until it ends, whatever this thread
    // meets: its own failure waits for it.
    try {
      storeList(batch, mine);
    } catch (...) {
      helperEnd.wait();
      helper.join();
      throw;
    }
    helperEnd.wait();
    helper.join();
  } else {
    storeList(batch, mine);
  }
}

void Toss::ThreadEnd::tell() {
  {
    std::lock_guard<std::mutex> lock(mutex);
    done = true;
  }
  ended.notify_all();
}

void Toss::ThreadEnd::wait() {
  std::unique_lock<std::mutex> lock(mutex);
  while (!done) {
    if (!OnStoreThread()) {
      lock.unlock();
      TakeOverStoreThreadFault();
      lock.lock();
      if (done) break;
    }
    ended.wait_for(lock, std::chrono::milliseconds(10));
  }
}

void Toss::storeBatchCaught(Batch& batch, bool twoThreads) noexcept {
  // Every message to store starts as not stored; each store gives its own
  // status.
  constexpr ErrorCode kUnstored = status::kNotEnoughMemory;
  for (std::size_t i = 0; i < batch.count; ++i) {
    if (batch.items[i].folder != nullptr) batch.items[i].status = kUnstored;
  }
  ErrorCode caught = status::kOk;
  try {
    storeBatch(batch, twoThreads);
  } catch (const std::bad_alloc&) {
    caught = status::kNotEnoughMemory;
  } catch (...) {
    caught = status::Code(status::kMsgFiles, status::kWrite);
  }
  if (caught == status::kOk || caught == kUnstored) return;
  for (std::size_t i = 0; i < batch.count; ++i) {
    if (batch.items[i].folder != nullptr && batch.items[i].status == kUnstored) {
      batch.items[i].status = caught;
    }
  }
}

void Toss::nameInJournal(const Batch& batch) {
  if (run_.journal == nullptr) return;
  std::vector<MsgDirArea*> folders;
  std::vector<std::uint16_t> before;
  std::vector<TossJournal::Entry> entries;
  for (std::size_t i = 0; i < batch.count; ++i) {
    const Pending& p = batch.items[i];
    if (!p.keyIsNew) continue;
    TossJournal::Entry e;
    e.key = p.key;
    if (p.folder != nullptr) {
      e.dir = p.area->directory;
      const auto it = std::find(folders.begin(), folders.end(), p.folder);
      if (it != folders.end()) {
        e.before = before[static_cast<std::size_t>(it - folders.begin())];
      } else {
        e.before = numberBefore(*p.folder);
        folders.push_back(p.folder);
        before.push_back(e.before);
      }
    }
    e.check = StoredMessageCheck(p.message);
    entries.push_back(std::move(e));
  }
  run_.journal->BeginBatch(entries);
  inFlightEntries_ = std::move(entries);
}

ErrorCode Toss::settleStored() {
  if (!inFlight_) return status::kOk;
  if (storer_.joinable()) {
    storerEnd_.wait();
    storer_.join();
  }
  inFlight_ = false;
  inFlightEntries_.clear();
  Batch& batch = batches_[1 - filling_];
  ErrorCode first = status::kOk;
  std::vector<DupeKey> keys;
  for (std::size_t i = 0; i < batch.count; ++i) {
    Pending& p = batch.items[i];
    if (p.status != status::kOk) {
      if (first == status::kOk) first = p.status;
      continue;
    }
    const std::uint16_t number = p.area->number;
    if (!p.area->directory.empty()) {
      Bump(run_.counters.importedPerBoard[number]);
      Bump(p.counters->echomailsToDirectory);
    } else {
      Bump(run_.counters.passedThroughPerBoard[number]);
      Bump(p.counters->passThrough);
    }
    Bump(p.area->importedThisRun);
    run_.resultBits |= 1;
    if (p.keyIsNew) keys.push_back(p.key);
  }
  batch.count = 0;
  batch.bytes = 0;
  // Every message stored has its key entered, whatever failed beside it.
  if (run_.journal != nullptr) {
    run_.journal->DoneBatch(keys);
  } else {
    for (DupeKey key : keys) run_.databases.dupes.AddDupeKey(key);
  }
  return first;
}

ErrorCode Toss::flushPending(bool wait) {
  // The batch before is settled first: TOSSING.VMR names one batch at a
  // time, and the folders it stored in are this thread's again.
  const ErrorCode settled = settleStored();
  Batch& batch = batches_[filling_];
  if (batch.count == 0) return settled;
  if (settled != status::kOk) {
    // The packet stays and ends here; what was kept back is tossed again
    // from it by the next run (its links may get it twice).
    batch.count = 0;
    batch.bytes = 0;
    return settled;
  }
  nameInJournal(batch);
  inFlight_ = true;
  filling_ = 1 - filling_;
  const bool threads = run_.host.filesFromThreads();
  if (!wait && threads) {
    // Stored while this thread reads and forwards the next batch.
    storerEnd_.done = false;
    try {
      storer_ = std::thread([this, &batch] {
        StoreThreadMark mark;
        storeBatchCaught(batch, true);
        storerEnd_.tell();
      });
      return status::kOk;
    } catch (const std::system_error&) {
    }
  }
  storeBatchCaught(batch, threads);
  return settleStored();
}

void Toss::beforeBoardStore() {
  if (run_.base.inBatch()) return;
  // Without a batch (the lock is busy, the base's end needs mending) each
  // append takes the lock itself, as always.
  if (run_.base.beginBatch() != status::kOk) return;
  batchStores_ = 0;
  batchStarted_ = run_.host.ticks();
}

void Toss::afterBoardStore() {
  if (!run_.base.inBatch()) return;
  ++batchStores_;
  if (batchStores_ >= kBatchStores || run_.host.ticks() - batchStarted_ >= kBatchTicks) EndBatch();
}

void Toss::EndBatch() {
  // The messages of the batch are stored whatever this answers: a
  // MSGINFO.BBS that could not be written is counted afresh by the next
  // append of any writer.
  IgnoreStatus(run_.base.commitBatch());
}

void Toss::keyHandled(DupeKey key) {
  if (run_.journal != nullptr) {
    run_.journal->Done(key);
  } else {
    run_.databases.dupes.AddDupeKey(key);
  }
}

std::uint16_t Toss::numberBefore(MsgDirArea& folder) {
  // Prepared as the store will find it: the number recorded must be past
  // every message the directory already holds. Names this run has read
  // are taken as they stand; the store looks at the folder again.
  if (folder.stamp == 0) run_.msgStore.prepareFolder(folder, MsgCounter::kNextNumber);
  const std::uint16_t next = folder.info.nextNumber;
  return next > 0 ? static_cast<std::uint16_t>(next - 1) : 0;
}

void Toss::beginJournal(DupeKey key, const PackedMessage& message, const AreaEntry& area) {
  std::uint16_t board = 0;
  std::string dir;
  if (area.kind == AreaKind::kNewmail && area.number > 200) {
    const MessageDestination& dest = run_.config.newAreaDest;
    if (dest.board >= 1 && dest.board <= 200) {
      board = dest.board;
    } else {
      dir = dest.dir;
    }
  } else if (!area.jamBase.empty()) {
    std::uint32_t highest = 0;
    if (area.number > 500 || jam_.highest(area.jamBase, highest) != status::kOk) {
      // Nothing stored, or a base that cannot be opened: the store fails
      // as well, and the message stays in its packet.
      return;
    }
    run_.journal->Begin(key, message, kJournalJamBoard, area.jamBase,
                        static_cast<std::uint16_t>(highest & 0xFFFFu));
    return;
  } else if (!area.directory.empty()) {
    // Where StoreEchomail puts it: a *.MSG area is a folder whatever its
    // number, a board only an area without a directory.
    dir = area.directory;
  } else if (area.number <= 200) {
    board = area.number;
  }
  std::uint16_t before = 0;
  if (board != 0) {
    before = run_.base.info().highMsg;
  } else if (!dir.empty()) {
    before = numberBefore(run_.folders.folder(dir));
  }
  if (inFlightEntries_.empty()) {
    run_.journal->Begin(key, message, board, dir, before);
    return;
  }
  inFlightEntries_.push_back(
      TossJournal::Entry{key, board, dir, before, StoredMessageCheck(message)});
  run_.journal->BeginBatch(inFlightEntries_);
  inFlightEntries_.pop_back();
}

ErrorCode Toss::StoreEchomail(PackedMessage& message, MessageText& text, AreaEntry& area) {
  const ProcessorConfig& config = run_.config;
  if (area.number > 500) return status::kOk;
  if (!area.jamBase.empty()) {
    if (config.showDetails) run_.screen << 'j';
    return jam_.store(area.jamBase, message, text, config.flushAfterWrite);
  }
  if (area.number > 200 && area.directory.empty()) return status::kOk;
  message.replyToNum = 0;
  message.replyToPos = 0;
  message.nextReplyNum = 0;
  LinkRecord* record = nullptr;
  if (config.useLinkDatabase) {
    if (config.showDetails) run_.screen << 'l';
    record = BeginReplyChain(run_.databases.links, message);
  }
  if (!area.directory.empty()) {
    if (config.showDetails) run_.screen << 'w';
    std::uint16_t number = 0;
    bool linkOk = false;
    const ErrorCode st = run_.msgStore.storeNext(run_.folders.folder(area.directory),
                                                 MsgCounter::kNextNumber, message, text, number,
                                                 linkOk);
    if (st != status::kOk) return st;
    if (config.useLinkDatabase) {
      EndReplyChain(run_.databases.links, record, message, number, number, linkOk);
    }
    return status::kOk;
  }
  if (config.showDetails) run_.screen << 's';
  message.hudsonAttr = static_cast<std::uint16_t>(message.hudsonAttr & ~kNotStoredAttr);
  AppendResult result;
  beforeBoardStore();
  const ErrorCode st = run_.base.appendMessage(area.number, message, text, result);
  afterBoardStore();
  if (st != status::kOk) return st;
  if (config.useLinkDatabase) {
    EndReplyChain(run_.databases.links, record, message, result.headerPos,
                  static_cast<std::uint16_t>(result.msgNum), result.linkOk);
  }
  return status::kOk;
}

ErrorCode Toss::StoreNewmail(PackedMessage& message, MessageText& text) {
  const ProcessorConfig& config = run_.config;
  const MessageDestination& dest = config.newAreaDest;
  const bool toBoard = dest.board >= 1 && dest.board <= 200;
  if (!toBoard && dest.dir.empty()) return status::kOk;
  message.replyToNum = 0;
  message.replyToPos = 0;
  message.nextReplyNum = 0;
  const std::string areaLine = "\x01" "AREA:" + message.areaTag + "\r";
  if (text.size() < message.textLength) text.resize(message.textLength);
  text.insert(text.begin(), areaLine.begin(), areaLine.end());
  message.textLength = static_cast<std::uint16_t>(message.textLength + areaLine.size());
  const std::uint16_t hudsonAttr = message.hudsonAttr;
  const std::uint16_t attribute = message.attribute;
  ErrorCode st = status::kOk;
  if (toBoard) {
    if (config.showDetails) run_.screen << 's';
    message.hudsonAttr = static_cast<std::uint16_t>(message.hudsonAttr & ~kNotStoredAttr);
    AppendResult result;
    beforeBoardStore();
    st = run_.base.appendMessage(dest.board, message, text, result);
    afterBoardStore();
  } else {
    if (config.showDetails) run_.screen << 'w';
    message.attribute |= fts_attr::kInTransit;
    std::uint16_t number = 0;
    bool linkOk = false;
    st = run_.msgStore.storeNext(run_.folders.folder(dest.dir), MsgCounter::kNextNumber, message,
                                 text, number, linkOk);
  }
  // The caller's text and message as they came: the AREA line belongs to
  // the stored copy only.
  text.erase(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(areaLine.size()));
  message.textLength = static_cast<std::uint16_t>(message.textLength - areaLine.size());
  message.hudsonAttr = hudsonAttr;
  message.attribute = attribute;
  return st;
}

// ---- the import run ----

bool IsBundleName(const std::string& name) {
  if (name.empty()) return false;
  // Received files keep the letter case their sender gave them, so a
  // lower-case letter counts like an upper-case one here.
  return std::isalnum(static_cast<unsigned char>(name.back())) != 0;
}

std::string FailedBundleName(Host& host, const std::string& path) {
  static constexpr char kEndings[] = "1234567890ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  std::string candidate = path;
  for (const char* c = kEndings; *c != '\0'; ++c) {
    candidate.back() = *c;
    // The bundle's own name in another letter case is its own name too.
    if (UpperCaseAscii(candidate) == UpperCaseAscii(path)) return path;
    if (!host.fileExists(candidate)) return candidate;
  }
  return path;
}

namespace {

bool RoomOn(Host& host, const std::string& dir, std::uint16_t minKb) {
  return host.freeDiskBytes(dir) > static_cast<std::uint64_t>(minKb) * 1024u;
}

void NoRoom(TossRun& run, std::uint16_t drive) {
  const std::string text = std::string("Not enough room on drive ") + CurrentDriveLetter(drive);
  run.screen << text << kBell << '\n';
  run.log.Line('-', text);
}

// The packets of `dir` (unpackDir, or the folder of one bundle's packets,
// outbound/bundle_unpack.h), then every open outbound packet closed; a
// bundle's folder is closed once all its packets are read.
ErrorCode ImportUnpacked(TossRun& run, Toss& toss, std::uint16_t& count, const std::string& dir) {
  PacketImportContext context{run.host, run.config, run.nodes, run.log,
                              run.counters, run.screen, toss};
  ErrorCode st = ImportPacketDirectory(context, dir, true, count);
  toss.EndBatch();
  const ErrorCode closed = run.packets.closeAll();
  if (st == status::kOk) st = closed;
  if (st == status::kOk && dir != run.config.unpackDir) CloseBundleFolder(run.host, run.config, dir);
  return st;
}

// One search of the inbound for bundles of `dayCode`, up to the first
// bundle unpacked; answers the folder of its packets (empty when none
// was). A bundle whose packets do not fit on the unpack drive ends the
// search with kNoRoomOnDisk in `st`; it waits, as it is, for a run with
// room.
std::string UnpackDay(TossRun& run, const std::string& dayCode, ErrorCode& st) {
  Host& host = run.host;
  const ProcessorConfig& config = run.config;
  const std::string inbound = NormaliseDir(config.inboundDir);
  for (const FileInfo& found : host.findFiles(inbound, "*." + dayCode + "?")) {
    if (!IsBundleName(found.name)) continue;
    const std::uint64_t free = host.freeDiskBytes(inbound);
    if (free <= static_cast<std::uint64_t>(config.minFreeInboundKb) * 1024u ||
        free <= 2 * found.size) {
      break;
    }
    const std::string path = inbound + found.name;
    const WholeUnpack result = UnpackBundleWhole(host, config, path);
    if (result.status == whole_unpack::kOk) {
      // Its packets are imported before the next bundle is unpacked, so
      // that the toss of one bundle is over before the next begins.
      return result.folder;
    }
    if (result.status == whole_unpack::kNoRoom) {
      const std::string text = "Not enough room to unpack " + path + ": " + result.reason +
                               "; it waits for a later run";
      run.screen << text << kBell << '\n';
      run.log.Line('-', text);
      st = status::kNoRoomOnDisk;
      return {};
    }
    if (!result.reason.empty()) run.log.Line('-', path + ": " + result.reason);
    // Kept under a name the next search still finds, so that a bundle
    // that failed for want of a program is tried again once it is there.
    // moveFile never renames over a file: one that appeared since the
    // look leaves the bundle under its name.
    std::string renamed = FailedBundleName(host, path);
    if (renamed != path && host.moveFile(path, renamed) != dos::kOk) renamed = path;
    const std::string text =
        std::string(result.status == whole_unpack::kUnknownPacker ? "Unknown packer in arcmail packet "
                                                                  : "Can't unpack ") +
        path + (renamed == path ? std::string(" -> kept under its name")
                                : " -> renamed to " + renamed.substr(renamed.find_last_of('/') + 1));
    run.screen << text << '\n';
    run.log.Line('-', text);
  }
  return {};
}

}  // namespace

ErrorCode ImportEchomail(TossRun& run, std::uint16_t& count) {
  Host& host = run.host;
  const ProcessorConfig& config = run.config;
  run.screen << "Import echomail packets\n\n";

  // 2. Room to work in: the message base and the outbound packets grow.
  if (!RoomOn(host, config.messageBaseDir, config.minFreeWorkKb)) {
    NoRoom(run, config.workDrive);
    return status::kNoRoomOnDisk;
  }

  Toss toss(run);
  count = 0;
  // 3. What an earlier run left unpacked: loose packets, then the
  // folders of bundles whose toss a stopped run did not finish.
  ErrorCode st = ImportUnpacked(run, toss, count, config.unpackDir);
  for (const std::string& folder : TakeLeftBundleFolders(host, config, run.log)) {
    if (st != status::kOk || host.stopRequested() != 0) break;
    st = ImportUnpacked(run, toss, count, folder);
  }

  // 4. The bundles, day by day.
  for (const char* dayCode : kDayCodes) {
    while (st == status::kOk && host.stopRequested() == 0) {
      if (!RoomOn(host, config.inboundDir, config.minFreeInboundKb)) {
        NoRoom(run, config.inboundDrive);
        st = status::kNoRoomOnDisk;
        break;
      }
      const std::string folder = UnpackDay(run, dayCode, st);
      if (folder.empty()) break;
      st = ImportUnpacked(run, toss, count, folder);
    }
    if (st != status::kOk) break;
  }

  // The JAM bases stay open for the whole toss, so each is opened (and
  // its index end looked over) once a run.
  const ErrorCode jamClosed = toss.CloseJamBases();
  if (st == status::kOk) st = jamClosed;

  // 5.-6.
  run.log.Line('-', std::to_string(count) + " mail-packets imported");
  if (config.mailerKind == kMailerDBridge) IgnoreStatus(host.removeFile(config.semaphoreDir + "DBRIDGE.RSE"));

  // 7. The netmail folder.
  if (st != status::kOk || host.stopRequested() != 0) return st;
  run.screen << "\nImport netmail\n\n";
  if (run.folderPass) st = run.folderPass(count);

  // 8.
  if (config.mailerKind == kMailerDBridge) IgnoreStatus(host.removeFile(config.semaphoreDir + "DBRIDGE.RSN"));
  return st;
}

}  // namespace vmr
