#include "services/netmail_packer.h"

#include <algorithm>
#include <memory>

#include "core/coding.h"
#include "core/config_reader.h"
#include "core/file_replacement.h"
#include "core/product.h"
#include "import/packet_header.h"
#include "msgbase/msg_header.h"
#include "outbound/bundle_names.h"
#include "outbound/busy_flag.h"
#include "outbound/outbound_packets.h"
#include "services/service_run.h"

namespace vmr {

namespace {

constexpr ErrorCode kPacketNotWhole = status::Code(status::kOutPackets, status::kRead);

// The attribute bits that travel with a packed message (FTS-0001: private,
// crash, file attached, the unused bit 10 and the three receipt and audit
// requests); the others are this system's own bookkeeping and are zeroed
// before packing.
constexpr std::uint16_t kPackedAttributeMask = 0x7413;

// A record lock anywhere in a message file means another program has it in
// hand; the lock test covers every byte a message file can have.
constexpr std::uint64_t kWholeFileLock = 0x7FFFFFFF;

constexpr std::size_t kCopyChunk = 32768;

const char* FlavourWord(MailStatus flavour) {
  switch (flavour) {
    case MailStatus::kNone: return "normal";
    case MailStatus::kHold: return "hold";
    case MailStatus::kCrash: return "crash";
    case MailStatus::kDirect: return "direct";
  }
  return "normal";
}

bool SameLocal(const NetAddress& a, const NetAddress& b, std::uint16_t mainZone) {
  return a.net == b.net && a.node == b.node && a.point == b.point &&
         (a.zone == b.zone || b.zone == 0 || b.zone == mainZone);
}

const NodeLink* LinkOf(const NodeList& nodes, const NetAddress& address) {
  for (const auto& link : nodes) {
    if (link.address == address) return &link;
  }
  return nullptr;
}

// Our address towards a system that NODE.VMR may not know: the node
// record's, as in the echomail packets it gets from us, else the one of
// its zone.
NetAddress OurAddressTowards(const ProcessorConfig& config, const NodeList& nodes,
                             const NetAddress& hop) {
  if (const NodeLink* link = LinkOf(nodes, hop)) return link->ourAddress;
  return vmr::OurAddressTowards(config, hop);
}

enum class FileHold { kFree, kLocked, kNotWritable };

FileHold HoldOn(Host& host, const std::string& path) {
  std::unique_ptr<HostFile> file;
  if (host.openFile(path, OpenMode::ReadWrite, file) != dos::kOk) {
    // A file we may not write cannot be marked sent: packed, it would go
    // again with every run.
    return FileHold::kNotWritable;
  }
  const DosError lock = file->lockRegion(0, kWholeFileLock);
  if (lock == dos::kOk) IgnoreStatus(file->unlockRegion(0, kWholeFileLock));
  IgnoreStatus(file->close());
  return lock == dos::kLockViolation ? FileHold::kLocked : FileHold::kFree;
}

// The line a system adds to a netmail it passes on (FTS-4009):
// 01h "Via 2:292/854 @20261216.131415 Velmor 1.01a" CR.
std::string ViaLine(const NetAddress& ours, const DateTime& now, const std::string& product) {
  return "\x01Via " + FormatAddress(ours) + " @" + ZeroPadded(static_cast<std::uint16_t>(now.year), 4) +
         TwoDigits(static_cast<std::uint16_t>(now.month)) +
         TwoDigits(static_cast<std::uint16_t>(now.day)) + "." +
         TwoDigits(static_cast<std::uint16_t>(now.hour)) +
         TwoDigits(static_cast<std::uint16_t>(now.minute)) +
         TwoDigits(static_cast<std::uint16_t>(now.second)) + " " + product + " " + kVersionText +
         "\r";
}

std::vector<std::string> SubjectWords(const std::string& subject) {
  std::vector<std::string> words;
  std::string word;
  for (char c : subject) {
    if (c == ' ' || c == '\t') {
      if (!word.empty()) words.push_back(word);
      word.clear();
    } else {
      word += c;
    }
  }
  if (!word.empty()) words.push_back(word);
  return words;
}

}  // namespace

// ---- selection ----

unsigned NetmailClasses(const PackedMessage& m) {
  unsigned classes = 0;
  const bool crash = (m.attribute & fts_attr::kCrash) != 0;
  const bool hold = (m.attribute & fts_attr::kHoldForPickup) != 0;
  if (crash) classes |= netmail_class::kCrash;
  if (hold) classes |= netmail_class::kHold;
  if (m.flagDIR || (crash && hold)) classes |= netmail_class::kDirect;
  if (!crash && !hold && !m.flagDIR) classes |= netmail_class::kNormal;
  const bool local = (m.attribute & fts_attr::kLocal) != 0 &&
                     (m.attribute & fts_attr::kInTransit) == 0;
  classes |= local ? netmail_class::kLocal : netmail_class::kInTransit;
  return classes;
}

MailStatus NetmailFlavour(const PackedMessage& m, MailStatus normal) {
  const unsigned classes = NetmailClasses(m);
  if ((classes & netmail_class::kDirect) != 0) return MailStatus::kDirect;
  if ((classes & netmail_class::kCrash) != 0) return MailStatus::kCrash;
  if ((classes & netmail_class::kHold) != 0) return MailStatus::kHold;
  return normal;
}

bool PackTargets::accepts(unsigned messageClasses, const NetAddress& dest) const {
  if (classes != 0 && (classes & messageClasses) == 0) return false;
  if (patterns.empty()) return true;
  return std::any_of(patterns.begin(), patterns.end(),
                     [&](const AddressPattern& p) { return MatchPattern(dest, p); });
}

PackTargets ReadPackTargets(const std::array<std::string, cfg::kPackNetmailSlots>& slots) {
  static const std::pair<const char*, unsigned> kWords[] = {
      {"NORMAL", netmail_class::kNormal},    {"CRASH", netmail_class::kCrash},
      {"HOLD", netmail_class::kHold},        {"DIRECT", netmail_class::kDirect},
      {"LOCAL", netmail_class::kLocal},      {"INTRANSIT", netmail_class::kInTransit},
      {"IN-TRANSIT", netmail_class::kInTransit},
  };
  PackTargets targets;
  for (const auto& slot : slots) {
    for (const auto& word : SubjectWords(slot)) {
      const std::string upper = UpperCaseAscii(word);
      bool known = false;
      for (const auto& [name, cls] : kWords) {
        if (upper == name) {
          targets.classes |= cls;
          known = true;
        }
      }
      if (known) continue;
      AddressPattern pattern;
      if (ParsePatternWord(word, pattern)) {
        targets.patterns.push_back(pattern);
      } else {
        targets.unknown.push_back(word);
      }
    }
  }
  return targets;
}

bool IsOurNetmailAddress(const ProcessorConfig& config, const NetAddress& address) {
  const std::uint16_t mainZone = config.mainAddress.zone;
  if (SameLocal(config.mainAddress, address, mainZone)) return true;
  return std::any_of(config.akas.begin(), config.akas.end(), [&](const AkaEntry& aka) {
    return SameLocal(aka.address, address, mainZone);
  });
}

NetAddress NextHop(const ProcessorConfig& config, const NetAddress& dest, MailStatus flavour) {
  if (dest.point != 0) {
    const NetAddress boss{dest.zone, dest.net, dest.node, 0};
    // Our own points call us for their mail.
    if (IsOurNetmailAddress(config, boss)) return dest;
  }
  if (flavour == MailStatus::kNone) {
    for (const auto& route : config.routes) {
      for (const auto& pattern : route.patterns) {
        if (MatchPattern(dest, pattern)) return route.via;
      }
    }
  }
  return NetAddress{dest.zone, dest.net, dest.node, 0};
}

// ---- the packer ----

struct NetmailPacker::Chosen {
  std::uint16_t number = 0;
  NetAddress dest;
  bool killSent = false;
  bool inTransit = false;
  std::vector<std::string> files;  // the subject's words of a file attach
  SendAction action = SendAction::kNone;
};

struct NetmailPacker::Group {
  NetAddress hop;
  MailStatus flavour = MailStatus::kNone;
  std::vector<Chosen> items;
};

void NetmailPacker::logLine(const std::string& text) {
  run_.screen << text << '\n';
  run_.log.Line('-', text);
}

void NetmailPacker::choose(const std::string& dir, const FileInfo& file,
                           const PackTargets& targets, std::vector<Group>& groups) {
  const std::uint16_t number = MsgNumberOfName(file.name);
  if (number == 0) return;
  const ProcessorConfig& config = run_.config;
  PackedMessage m;
  if (run_.store.readMsgHeader(dir, number, m) != status::kOk) return;
  if ((m.attribute & (fts_attr::kSent | fts_attr::kReceived)) != 0) return;
  if (run_.store.readMsgText(dir, number, false, &run_.preparer, m, text_) != status::kOk) {
    logLine("Can't read " + file.name + "; left for a later run");
    ++counts_.left;
    return;
  }
  NetAddress dest = DestAddressOf(m);
  if (config.pointNet != 0 && dest.net == config.pointNet && dest.point == 0) {
    // Our point under its point net address: packed for the point itself.
    dest = NetAddress{dest.zone, config.mainAddress.net, config.mainAddress.node, dest.node};
  }
  if (IsOurNetmailAddress(config, dest)) return;
  // The text is read up to maxMessageSize - 256 bytes; a longer message
  // would go out cut, so it stays whole in the folder.
  const std::uint64_t stored = file.size > msg_layout::kHeaderSize
                                   ? file.size - msg_layout::kHeaderSize : 0;
  if (stored > static_cast<std::uint64_t>(config.maxMessageSize) - 256 + 1) {
    logLine(file.name + " is larger than the message size limit; not packed");
    ++counts_.left;
    return;
  }
  if (dest.net == 0 && dest.node == 0) {
    logLine(file.name + " has no destination address; not packed");
    return;
  }
  const unsigned classes = NetmailClasses(m);
  if (((classes & netmail_class::kHold) != 0 && !config.packHold) ||
      ((classes & netmail_class::kCrash) != 0 && !config.packCrash) ||
      ((classes & netmail_class::kInTransit) != 0 && !config.packInTransit) ||
      ((classes & netmail_class::kLocal) != 0 && !config.packLocal)) {
    return;
  }
  if (!targets.accepts(classes, dest)) return;
  switch (HoldOn(run_.host, MsgFilePath(dir, number))) {
    case FileHold::kFree:
      break;
    case FileHold::kLocked:
      logLine(file.name + " is locked by another program; left for a later run");
      ++counts_.left;
      return;
    case FileHold::kNotWritable:
      logLine(file.name + " cannot be written (no permission); not packed");
      ++counts_.left;
      return;
  }

  const MailStatus own = NetmailFlavour(m, MailStatus::kNone);
  const NetAddress hop = NextHop(config, dest, own);
  MailStatus flavour = own;
  if (own == MailStatus::kNone) {
    if (const NodeLink* link = LinkOf(run_.nodes, hop)) flavour = link->netmailStatus;
  }
  Chosen chosen;
  chosen.number = number;
  chosen.dest = dest;
  chosen.killSent = (m.attribute & fts_attr::kKillSent) != 0;
  chosen.inTransit = (classes & netmail_class::kInTransit) != 0;
  if ((m.attribute & fts_attr::kFileAttached) != 0) {
    chosen.files = SubjectWords(m.subject);
    // A file that only passes through goes from the inbound once sent.
    chosen.action = m.flagKFS || chosen.inTransit ? SendAction::kDelete
                    : m.flagTFS                   ? SendAction::kTruncate
                                                  : SendAction::kNone;
  }
  for (auto& group : groups) {
    if (group.hop == hop && group.flavour == flavour) {
      group.items.push_back(std::move(chosen));
      return;
    }
  }
  groups.push_back(Group{hop, flavour, {}});
  groups.back().items.push_back(std::move(chosen));
}

ErrorCode NetmailPacker::pack(const std::string& netmailDir) {
  const ProcessorConfig& config = run_.config;
  if (config.mailerKind != kMailerBinkley) {
    logLine(std::string("Netmail is sent by ") +
            (config.mailerKind == kMailerFrontDoor ? "FrontDoor" : "D'Bridge") +
            " from the netmail folder; nothing packed");
    return status::kOk;
  }
  const PackTargets targets = ReadPackTargets(config.packNetmailFor);
  if (!targets.unknown.empty()) {
    // A word that is not understood could stand for a narrower choice than
    // everything: nothing is packed rather than too much.
    std::string words;
    for (const auto& w : targets.unknown) words += (words.empty() ? "" : " ") + w;
    logLine("Unknown pack target " + words + "; nothing packed");
    return status::kOk;
  }
  text_.assign(config.maxMessageSize, 0);
  const std::string dir = NormaliseDir(netmailDir);
  std::vector<Group> groups;
  for (const auto& file : run_.host.findFiles(dir, "*.MSG")) {
    if (run_.host.stopRequested() != 0) break;
    choose(dir, file, targets, groups);
  }
  ErrorCode first = status::kOk;
  for (auto& group : groups) {
    if (run_.host.stopRequested() != 0) break;
    const ErrorCode st = packGroup(dir, group);
    if (first == status::kOk) first = st;
  }
  if (counts_.packed == 0) {
    logLine("No netmail packed");
  } else {
    logLine(std::to_string(counts_.packed) + " netmail messages packed" +
            (counts_.erased > 0 ? ", " + std::to_string(counts_.erased) + " erased (kill/sent)"
                                : std::string()));
  }
  return first;
}

ErrorCode NetmailPacker::packGroup(const std::string& dir, Group& group) {
  const std::string hopText = FormatAddress(group.hop);
  BusyFlag flag = run_.mailer.busyFlagFor(group.hop);
  if (flag.take() != BusyFlag::Take::kTaken) {
    logLine("Busy: " + hopText + " is in a session; its netmail is left for a later run");
    counts_.left = static_cast<std::uint16_t>(counts_.left + group.items.size());
    return status::kOk;
  }
  const std::string name = run_.mailer.binkleyName(group.hop, BinkleyFile::kPacket, group.flavour);
  const std::string wanted =
      OutboundDirFor(run_.host, run_.config, group.hop) + name.substr(name.rfind('/') + 1);
  const std::string onDisk = run_.host.resolveExisting(wanted);
  const std::string path = onDisk.empty() ? wanted : onDisk;

  // The files first: a file announced without its message is sent at
  // worst once too often, a message marked sent without its file is a
  // file that never goes.
  announceFiles(group);
  const ErrorCode st = writePacket(dir, group, path);
  if (st != status::kOk) {
    logLine("Can't write the netmail packet " + path + " for " + hopText + ": " +
            statusText(st) + "; its netmail is left for a later run");
    counts_.left = static_cast<std::uint16_t>(counts_.left + group.items.size());
    return st;
  }
  for (const auto& chosen : group.items) {
    const std::string via = chosen.dest == group.hop ? "" : " via " + hopText;
    logLine("Packed " + std::to_string(chosen.number) + ".MSG for " + FormatAddress(chosen.dest) +
            via + " (" + FlavourWord(group.flavour) + ")");
    finishMessage(dir, chosen);
  }
  // Only now may a second run take the flag: until the marks are on, it
  // would find these messages unsent and pack them again.
  flag.release();
  if (!group.items.empty()) run_.result |= result::kMailForMailer;
  return status::kOk;
}

void NetmailPacker::announceFiles(Group& group) {
  const ProcessorConfig& config = run_.config;
  for (auto& chosen : group.items) {
    for (const auto& word : chosen.files) {
      std::string wanted = word;
      std::replace(wanted.begin(), wanted.end(), '\\', '/');
      const std::size_t slash = wanted.rfind('/');
      std::vector<std::string> places;
      std::string fileName = wanted;
      bool refused = false;
      if (slash == std::string::npos) {
        // A bare name: a file that came with an in-transit message lies in
        // the inbound; a local one in an attach directory.
        places.push_back(config.inboundDir);
        if (!chosen.inTransit) places.insert(places.end(), config.attachDirs.begin(), config.attachDirs.end());
      } else {
        // A path is taken only from a local message, only when it is full,
        // and only in one of the attach directories themselves: a netmail
        // must not be able to send any file of the system.
        fileName = wanted.substr(slash + 1);
        const std::string parent = wanted.substr(0, slash + 1);
        refused = chosen.inTransit || wanted[0] != '/' || wanted.find("/../") != std::string::npos ||
                  wanted.find("/./") != std::string::npos;
        if (!refused) {
          for (const auto& allowed : config.attachDirs) {
            if (run_.host.sameDirectory(parent, allowed)) places.push_back(parent);
          }
        }
      }
      std::string found;
      if (!refused && !fileName.empty() && fileName != "." && fileName != "..") {
        for (const auto& place : places) {
          // findFiles returns regular files only: no links, no devices.
          for (const auto& info : run_.host.findFiles(place, fileName)) {
            if (UpperCaseAscii(info.name) == UpperCaseAscii(fileName)) {
              found = NormaliseDir(place) + info.name;
              break;
            }
          }
          if (!found.empty()) break;
        }
      }
      if (found.empty()) {
        logLine("File " + word + " of " + std::to_string(chosen.number) + ".MSG is not " +
                (refused || places.empty() ? "in an attach directory" : "there") +
                "; it is not sent");
        continue;
      }
      bool listed = false;
      const ErrorCode st = run_.mailer.addFlowEntry(found, group.hop, group.flavour, chosen.action, listed);
      if (st != status::kOk) {
        logLine("Can't announce " + found + " for " + FormatAddress(group.hop) + ": " +
                statusText(st));
        continue;
      }
      if (!listed) ++counts_.files;
    }
  }
}

ErrorCode NetmailPacker::writePacket(const std::string& dir, Group& group, const std::string& path) {
  Host& host = run_.host;
  std::uint64_t oldSize = 0;
  std::unique_ptr<HostFile> old;
  if (host.fileExists(path)) {
    if (host.openFile(path, OpenMode::Read, old) != dos::kOk) return outpkt_status::kCantOpen;
    std::array<std::uint8_t, kPacketHeaderSize> header{};
    std::array<std::uint8_t, kPacketEndSize> end{};
    std::size_t got = 0, gotEnd = 0;
    bool whole = old->size(oldSize) == dos::kOk && oldSize >= kPacketHeaderSize + kPacketEndSize &&
                 old->read(header, got) == dos::kOk && got == header.size() &&
                 old->seek(oldSize - kPacketEndSize) == dos::kOk &&
                 old->read(end, gotEnd) == dos::kOk && gotEnd == end.size() && end[0] == 0 &&
                 end[1] == 0 && old->seek(0) == dos::kOk;
    if (whole) whole = DecodePacketHeader(header).packetType == 2;
    if (!whole) {
      IgnoreStatus(old->close());
      return kPacketNotWhole;
    }
  }

  FileReplacement replacement(host);
  if (replacement.begin(path) != dos::kOk) {
    if (old) IgnoreStatus(old->close());
    return outpkt_status::kCantCreate;
  }
  bool ok = true;
  if (old) {
    // The old packet without its end.
    std::vector<std::uint8_t> chunk(kCopyChunk);
    std::uint64_t left = oldSize - kPacketEndSize;
    while (ok && left > 0) {
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, chunk.size()));
      std::size_t got = 0;
      ok = old->read(std::span(chunk.data(), want), got) == dos::kOk && got == want &&
           replacement.write(std::span<const std::uint8_t>(chunk.data(), got)) == dos::kOk;
      left -= want;
    }
    IgnoreStatus(old->close());
    if (!ok) return outpkt_status::kWriteFault;
  } else {
    NodeLink link;
    link.address = group.hop;
    link.ourAddress = OurAddressTowards(run_.config, run_.nodes, group.hop);
    if (const NodeLink* known = LinkOf(run_.nodes, group.hop)) link.packetPassword = known->packetPassword;
    link.isEchoPacket = false;
    std::array<std::uint8_t, kPacketHeaderSize> header{};
    EncodePacketHeader(OutboundPacketHeader(link, host.now()), header);
    if (replacement.write(header) != dos::kOk) return outpkt_status::kWriteFault;
  }

  const std::string via =
      ViaLine(OurAddressTowards(run_.config, run_.nodes, group.hop), host.now(), run_.productIdentifier);
  std::vector<Chosen> written;
  for (auto& chosen : group.items) {
    PackedMessage m;
    if (run_.store.readMsgHeader(dir, chosen.number, m) != status::kOk ||
        (m.attribute & (fts_attr::kSent | fts_attr::kReceived)) != 0 ||
        run_.store.readMsgText(dir, chosen.number, false, &run_.preparer, m, text_) != status::kOk) {
      // Gone or changed since it was chosen: whatever it is now, a later
      // run judges it again.
      continue;
    }
    m.attribute &= kPackedAttributeMask;
    if ((m.attribute & fts_attr::kFileAttached) != 0) {
      // The other side finds the files in its inbound by their names: our
      // directories mean nothing there and would not even name them.
      std::string names;
      for (const auto& word : SubjectWords(m.subject)) {
        std::string name = word;
        std::replace(name.begin(), name.end(), '\\', '/');
        names += (names.empty() ? "" : " ") + name.substr(name.rfind('/') + 1);
      }
      m.subject = names;
    }
    if (m.textLength + via.size() <= text_.size()) {
      std::copy(via.begin(), via.end(), text_.begin() + m.textLength);
      m.textLength = static_cast<std::uint16_t>(m.textLength + via.size());
    }
    if (replacement.write(EncodePackedMessage(m, text_)) != dos::kOk) {
      return outpkt_status::kWriteFault;
    }
    written.push_back(std::move(chosen));
  }
  const std::array<std::uint8_t, kPacketEndSize> end{};
  if (replacement.write(end) != dos::kOk) return outpkt_status::kWriteFault;
  if (replacement.finish() != dos::kOk) return outpkt_status::kCantClose;
  group.items = std::move(written);
  return status::kOk;
}

void NetmailPacker::finishMessage(const std::string& dir, const Chosen& chosen) {
  ++counts_.packed;
  const std::string path = MsgFilePath(dir, chosen.number);
  if (chosen.killSent) {
    if (run_.host.removeFile(path) == dos::kOk) {
      ++counts_.erased;
      return;
    }
    logLine("Can't erase " + std::to_string(chosen.number) + ".MSG; it is marked sent instead");
  }
  // The sent bit is one word of the header, written in place under a lock
  // so that the board program does not rewrite the header meanwhile.
  std::unique_ptr<HostFile> file;
  bool marked = false;
  if (run_.host.openFile(path, OpenMode::ReadWrite, file) == dos::kOk) {
    std::array<std::uint8_t, 2> word{};
    std::size_t got = 0;
    if (file->lockRegion(0, kWholeFileLock) == dos::kOk) {
      if (file->seek(msg_layout::kAttribute) == dos::kOk && file->read(word, got) == dos::kOk &&
          got == word.size()) {
        PutU16(word, 0, static_cast<std::uint16_t>(GetU16(word, 0) | fts_attr::kSent));
        marked = file->seek(msg_layout::kAttribute) == dos::kOk && file->write(word) == dos::kOk &&
                 file->commit() == dos::kOk;
      }
      IgnoreStatus(file->unlockRegion(0, kWholeFileLock));
    }
    if (file->close() != dos::kOk) marked = false;
  }
  if (!marked) {
    logLine("Can't mark " + std::to_string(chosen.number) + ".MSG sent; a later run packs it again");
  }
}

}  // namespace vmr
