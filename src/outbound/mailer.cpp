#include "outbound/mailer.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "import/packet_header.h"
#include "outbound/bundle_names.h"

namespace vmr {

namespace {

constexpr ErrorCode kFlowCantOpen = status::Code(status::kBinkleyFiles, status::kOpen);
constexpr ErrorCode kFlowCantCreate = status::Code(status::kBinkleyFiles, status::kCreate);
constexpr ErrorCode kFlowReadFault = status::Code(status::kBinkleyFiles, status::kRead);
constexpr ErrorCode kFlowWriteFault = status::Code(status::kBinkleyFiles, status::kWrite);
constexpr ErrorCode kFlowCantClose = status::Code(status::kBinkleyFiles, status::kClose);
constexpr ErrorCode kAttachCantCreate = status::Code(status::kMsgFiles, status::kCreate);
// The text buffer of the attach message cannot take the FLAGS line.
constexpr ErrorCode kNoRoomForFlags = status::kCantFlush;

constexpr std::size_t kSubjectMax = message_limits::kMaxSubject;

// The returned string is empty for a value outside the enumeration, so callers can append it
// without a test. A new MailStatus value needs a case here and in PacketExtension.
const char* FlowExtension(MailStatus flavour) {
  switch (flavour) {
    case MailStatus::kNone: return ".FLO";
    case MailStatus::kHold: return ".HLO";
    case MailStatus::kCrash: return ".CLO";
    case MailStatus::kDirect: return ".DLO";
  }
  return "";
}

const char* PacketExtension(MailStatus flavour) {
  switch (flavour) {
    case MailStatus::kNone: return ".OUT";
    case MailStatus::kHold: return ".HUT";
    case MailStatus::kCrash: return ".CUT";
    case MailStatus::kDirect: return ".DUT";
  }
  return "";
}

// The lines of a list file without their line ends (CR LF, LF or CR).
std::vector<std::string> SplitLines(const std::string& bytes) {
  // Either line-end character closes a line and empty lines are dropped, so CR LF counts once: in
  // "a\r\nb" the CR stores "a", the LF finds nothing collected, and "b" is stored after the loop.
  std::vector<std::string> lines;
  std::string line;
  for (char c : bytes) {
    if (c == '\r' || c == '\n') {
      if (!line.empty()) lines.push_back(line);
      line.clear();
    } else {
      line += c;
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

// Appends to `out` block by block; a block that is not full marks the end. A file of 5000 bytes
// takes two reads (4096 and 904), one of exactly 4096 takes a second read that returns 0. After a
// fault `out` may hold part of the file.
ErrorCode ReadAll(HostFile& file, std::string& out) {
  std::array<std::uint8_t, 4096> buf{};
  for (;;) {
    std::size_t got = 0;
    if (file.read(buf, got) != dos::kOk) return kFlowReadFault;
    out.append(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(got));
    if (got < buf.size()) return status::kOk;
  }
}

// Lower-case letters do not count, so reattach passes over a bundle whose name ends in one.
bool IsSequenceChar(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'); }

constexpr std::array<const char*, 7> kDayCodes = {"SU", "MO", "TU", "WE", "TH", "FR", "SA"};

}  // namespace

// For 2:250/106 the name is "00FA006A". For point 7 of that node it is "03E80007" with pointNet
// 1000, and "P0FA0007" with pointNet 0, where the node number does not appear in the name at all.
std::string BinkleyBaseName(const NetAddress& dest, std::uint16_t pointNet) {
  if (dest.point == 0) return Hex4(dest.net) + Hex4(dest.node);
  if (pointNet != 0) return Hex4(pointNet) + Hex4(dest.point);
  return "P" + Hex4(dest.net).substr(1) + Hex4(dest.point);
}

std::string BinkleyFileName(const NetAddress& dest, BinkleyFile kind, MailStatus flavour,
                            std::uint16_t pointNet) {
  const char* ext = kind == BinkleyFile::kFlow ? FlowExtension(flavour) : PacketExtension(flavour);
  return BinkleyBaseName(dest, pointNet) + ext;
}

std::string BinkleyPointDir(const ProcessorConfig& config, const NetAddress& dest) {
  if (config.mailerKind != kMailerBinkley || !config.binkleyPointDirs || dest.point == 0) {
    return "";
  }
  return LowerCase(Hex4(dest.net) + Hex4(dest.node)) + ".pnt/";
}

std::string BinkleyBaseFor(const ProcessorConfig& config, const NetAddress& dest) {
  if (!BinkleyPointDir(config, dest).empty()) return Hex4(0) + Hex4(dest.point);
  return BinkleyBaseName(dest, config.pointNet);
}

std::string OutboundDirFor(Host& host, const ProcessorConfig& config, const NetAddress& dest) {
  const std::string outbound = BundleDirectory(config, dest.zone);
  const std::string pointDir = BinkleyPointDir(config, dest);
  if (pointDir.empty()) return outbound;
  // The closing '/' is cut before the lookup on disk and put back on return, so the result has the
  // same form whether or not the directory exists.
  const std::string wanted = outbound + pointDir.substr(0, pointDir.size() - 1);
  const std::string onDisk = host.resolveExisting(wanted);
  return (onDisk.empty() ? wanted : onDisk) + "/";
}

DosError MakePointDir(Host& host, const ProcessorConfig& config, const NetAddress& dest) {
  if (BinkleyPointDir(config, dest).empty()) return dos::kOk;
  const std::string dir = OutboundDirFor(host, config, dest);
  // Just the last directory level is created; when the outbound above it is missing, the error of
  // makeDirectory comes back to the caller.
  const std::string path = dir.substr(0, dir.size() - 1);
  if (host.directoryExists(path)) return dos::kOk;
  const DosError e = host.makeDirectory(path);
  // binkd or a second run may have made it meanwhile.
  return e == dos::kOk || host.directoryExists(path) ? dos::kOk : e;
}

std::string RescanSemaphorePath(const ProcessorConfig& config) {
  const std::string dir = NormaliseDir(config.semaphoreDir);
  if (config.mailerKind == kMailerFrontDoor) return dir + "FDRESCAN.NOW";
  if (config.mailerKind == kMailerDBridge) return dir + "DBRIDGE.RSN";
  return "";
}

// The order of the tests matters: an error outranks the count, so a run that announced three
// bundles and failed on a fourth reports the error.
std::string ReattachText(std::uint8_t mailerKind, ErrorCode error, std::uint16_t count) {
  if (mailerKind == kMailerDBridge) return "Reattache command can't run on D'Bridge systems";
  if (error != status::kOk) return "Error while reattache arcmail packets";
  if (count > 0) return std::to_string(count) + " file attaches for arcmail packets created";
  return "No new file attaches created";
}

std::string Mailer::binkleyName(const NetAddress& dest, BinkleyFile kind,
                                MailStatus flavour) const {
  const std::string pointDir = BinkleyPointDir(run_.config, dest);
  if (pointDir.empty()) return BinkleyFileName(dest, kind, flavour, run_.config.pointNet);
  const char* ext = kind == BinkleyFile::kFlow ? FlowExtension(flavour) : PacketExtension(flavour);
  return pointDir + BinkleyBaseFor(run_.config, dest) + ext;
}

void Mailer::logLine(const std::string& text) {
  if (run_.log != nullptr) run_.log->Line('-', text);
}

// binkd resolves a relative path against its own working directory and
// takes a path only when it names the file exactly: the path is made full
// and, when the file exists, given the letter case it has on disk.
std::string Mailer::fullPathOnDisk(const std::string& file) {
  std::string path = file;
  if (path.empty() || path.front() != '/') {
    path = NormaliseDir(run_.host.currentDirectory()) + path;
  }
  // A file that does not exist yet keeps the path as built, so the result is a full path in either
  // case. Applying this to its own result does no harm, which reattach relies on when it passes on
  // a path already made full.
  const std::string onDisk = run_.host.resolveExisting(path);
  return onDisk.empty() ? path : onDisk;
}

ErrorCode Mailer::attachForFrontDoor(const std::string& file, const std::string& sender,
                                     const NodeLink& link, MailStatus flavour,
                                     SendAction action) {
  const std::string path = fullPathOnDisk(file);
  // A cut path would name another file, and the mailer would send that.
  if (path.size() > kSubjectMax) return kAttachCantCreate;

  PackedMessage message;
  message.isNetmail = true;
  message.fromName = sender.substr(0, message_limits::kMaxName);
  message.toName = sender == "ARCmail" ? "Sysop" : link.sysopName;
  message.subject = path;
  SetOrigAddress(message, link.ourAddress);
  SetDestAddress(message, link.address);

  MessageText text;
  ErrorCode rc = ComposeLocalMessage(run_.host, run_.lines, run_.serials, message, text);
  if (rc != status::kOk) return rc;

  // The bits are added with OR because ComposeLocalMessage has already filled the message: these
  // three make 0091h, and the local bit of the documented 0191h is not set here.
  message.attribute |= fts_attr::kPrivate | fts_attr::kFileAttached | fts_attr::kKillSent;
  if (flavour == MailStatus::kHold) message.attribute |= fts_attr::kHoldForPickup;
  if (flavour == MailStatus::kCrash) message.attribute |= fts_attr::kCrash;

  std::string flags;
  if (action == SendAction::kTruncate) flags += " TFS";
  if (action == SendAction::kDelete) flags += " KFS";
  // Direct has no attribute bit here, so it travels only as a flag word, and can stand beside an
  // action: a truncated direct file gives " TFS DIR".
  if (flavour == MailStatus::kDirect) flags += " DIR";
  if (!flags.empty()) {
    // The literal is split after \x01 because a hex escape takes in every hex digit that follows:
    // written in one piece, the F of FLAGS would be read as part of the number and give 1Fh.
    const std::string line = "\x01" "FLAGS" + flags + "\r";
    // The line goes behind the text already composed, so both lengths count together. The longest
    // line, with TFS and DIR, takes 15 bytes including the 01h and the CR.
    if (message.textLength + line.size() > text.size()) return kNoRoomForFlags;
    std::copy(line.begin(), line.end(), text.begin() + message.textLength);
    message.textLength = static_cast<std::uint16_t>(message.textLength + line.size());
  }

  MsgDirArea& folder = run_.folders.loaded(run_.config.netmailDir);
  std::uint16_t number = 0;
  bool linkOk = true;
  rc = run_.store.storeNext(folder, MsgCounter::kNetNumber, message, text, number, linkOk);
  if (rc == status::kOk) mailWritten_ = true;
  return rc;
}

// Works in two steps: find or create the list file, then open it again for appending. A new file
// is closed empty first, so both cases share the same append code. `alreadyListed` is reset at the
// start and is true only together with an OK status.
ErrorCode Mailer::addLine(const std::string& listPath, const std::string& line,
                          bool& alreadyListed) {
  alreadyListed = false;
  Host& host = run_.host;
  std::unique_ptr<HostFile> file;
  std::string existing;
  std::string onDisk = host.resolveExisting(listPath);
  if (onDisk.empty()) {
    const DosError e = host.openFile(listPath, OpenMode::CreateNew, file);
    if (e == dos::kOk) {
      if (file->close() != dos::kOk) return kFlowCantClose;
      onDisk = listPath;
    } else if (e == dos::kFileExists) {
      onDisk = host.resolveExisting(listPath);  // the mailer made it meanwhile
    } else {
      return kFlowCantCreate;
    }
  } else {
    if (host.openFile(onDisk, OpenMode::Read, file) != dos::kOk) return kFlowCantOpen;
    const ErrorCode rc = ReadAll(*file, existing);
    // The file was only read, so a failed close loses nothing; the close after writing, by
    // contrast, is checked.
    IgnoreStatus(file->close());
    if (rc != status::kOk) return rc;
    // The prefix is part of the comparison: "#/out/a.mo1" matches "#/OUT/A.MO1", but "^/out/a.mo1"
    // is a different line and would be added.
    const std::string wanted = UpperCaseNational(line);
    for (const std::string& old : SplitLines(existing)) {
      if (UpperCaseNational(old) == wanted) {
        alreadyListed = true;
        return status::kOk;
      }
    }
  }

  // One write, so that the mailer never reads half a line; a last line
  // without its line end gets one first, or the two would run together.
  std::string bytes;
  // With "#/out/a" at the end of the file, the bytes written are CR LF, the new line, CR LF. An
  // empty or new file gets no leading line end.
  if (!existing.empty() && existing.back() != '\n' && existing.back() != '\r') bytes = "\r\n";
  bytes += line + "\r\n";
  if (host.openFile(onDisk, OpenMode::Append, file) != dos::kOk) return kFlowCantOpen;
  const std::vector<std::uint8_t> data(bytes.begin(), bytes.end());
  if (file->write(data) != dos::kOk) {
    IgnoreStatus(file->close());
    return kFlowWriteFault;
  }
  if (file->close() != dos::kOk) return kFlowCantClose;
  return status::kOk;
}

ErrorCode Mailer::addFlowEntry(const std::string& file, const NetAddress& dest,
                               MailStatus flavour, SendAction action, bool& alreadyListed) {
  // The path is resolved before the prefix is added, since "#" or "^" in front would make it look
  // relative and match no file on disk.
  std::string line = fullPathOnDisk(file);
  if (action == SendAction::kDelete) line = "^" + line;
  if (action == SendAction::kTruncate) line = "#" + line;
  if (MakePointDir(run_.host, run_.config, dest) != dos::kOk) return kFlowCantCreate;
  const std::string dir = OutboundDirFor(run_.host, run_.config, dest);
  const char* ext = FlowExtension(flavour);
  return addLine(dir + BinkleyBaseFor(run_.config, dest) + ext, line, alreadyListed);
}

ErrorCode Mailer::addRequest(const std::string& fileName, const NetAddress& dest,
                             bool& alreadyListed) {
  if (MakePointDir(run_.host, run_.config, dest) != dos::kOk) return kFlowCantCreate;
  const std::string dir = OutboundDirFor(run_.host, run_.config, dest);
  return addLine(dir + BinkleyBaseFor(run_.config, dest) + ".REQ", fileName, alreadyListed);
}

bool Mailer::mailerInCall(const std::string& markerDir) {
  if (run_.config.mailerKind != kMailerFrontDoor) return false;
  return !run_.host.findFiles(NormaliseDir(markerDir), "FDINSESS.*").empty();
}

void Mailer::touchSemaphore(const std::string& path) {
  // An existing semaphore keeps its content and time. If the file appears between this test and
  // the creation, CreateNew fails and leaves it alone.
  if (path.empty() || !run_.host.resolveExisting(path).empty()) return;
  std::unique_ptr<HostFile> file;
  if (run_.host.openFile(path, OpenMode::CreateNew, file) == dos::kOk) IgnoreStatus(file->close());
}

BusyFlag Mailer::busyFlagFor(const NetAddress& dest) {
  // The empty base name makes a flag that is taken at once and touches no file, so callers need no
  // case for the mailer.
  if (run_.config.mailerKind != kMailerBinkley) return BusyFlag(run_.host, "", "", run_.busy);
  // A failure shows when the flag cannot be created.
  IgnoreStatus(MakePointDir(run_.host, run_.config, dest));
  return BusyFlag(run_.host, OutboundDirFor(run_.host, run_.config, dest), BinkleyBaseFor(run_.config, dest), run_.busy);
}

bool Mailer::isBusy(const NetAddress& dest) {
  if (run_.config.mailerKind != kMailerBinkley) return false;
  // This only looks: no flag is taken and no directory made, so the answer can be out of date by
  // the next step. Before writing, take the flag from busyFlagFor.
  return BusyFlagState(run_.host, OutboundDirFor(run_.host, run_.config, dest),
                       BinkleyBaseFor(run_.config, dest), run_.busy) == BusyState::kBusy;
}

ErrorCode Mailer::reattach(const NodeList& nodes, std::uint16_t& count) {
  count = 0;
  const ProcessorConfig& config = run_.config;
  if (config.mailerKind == kMailerDBridge) return status::kOk;

  std::vector<std::string> bases;
  bases.reserve(nodes.size());
  for (const NodeLink& link : nodes) {
    bases.push_back(BundleBaseName(link.ourAddress, link.address, config.netNodeBundleNames));
  }
  std::vector<std::string> dirs = {NormaliseDir(config.outboundDir)};
  for (const ZoneOutbound& z : config.zoneOutbounds) dirs.push_back(NormaliseDir(z.dir));
  // The bundles of points kept in point directories wait there.
  for (const NodeLink& link : nodes) {
    if (BinkleyPointDir(config, link.address).empty()) continue;
    const std::string dir = OutboundDirFor(run_.host, config, link.address);
    if (std::find(dirs.begin(), dirs.end(), dir) == dirs.end() &&
        run_.host.directoryExists(dir.substr(0, dir.size() - 1))) {
      dirs.push_back(dir);
    }
  }

  ErrorCode first = status::kOk;
  for (const std::string& dir : dirs) {
    for (const FileInfo& f : run_.host.findFiles(dir, "*.PKT")) {
      const NodeLink* link = plainPacketOwner(nodes, dir + f.name);
      if (link != nullptr) {
        reannounce(*link, fullPathOnDisk(dir + f.name), SendAction::kDelete, count, first);
      }
    }
    for (const char* day : kDayCodes) {
      for (const FileInfo& f : run_.host.findFiles(dir, std::string("*.") + day + "?")) {
        if (f.name.size() < 8 || !IsSequenceChar(f.name.back()) || f.size == 0) continue;
        const std::string base = f.name.substr(0, 8);
        std::size_t i = 0;
        while (i < bases.size() && bases[i] != base) ++i;
        if (i == bases.size()) continue;
        reannounce(nodes[i], fullPathOnDisk(dir + f.name), SendAction::kTruncate, count, first);
      }
    }
  }
  return first;
}

void Mailer::reannounce(const NodeLink& link, const std::string& path, SendAction action,
                        std::uint16_t& count, ErrorCode& first) {
  auto keep = [&first](ErrorCode rc) {
    if (first == status::kOk) first = rc;
  };
  if (run_.config.mailerKind == kMailerBinkley) {
    BusyFlag flag = busyFlagFor(link.address);
    if (flag.take() == BusyFlag::Take::kBusy) {
      logLine("Busy: " + FormatAddress(link.address) + " is in a session; " + path +
              " is left for a later run");
      return;
    }
    bool listed = false;
    const ErrorCode rc = addFlowEntry(path, link.address, link.arcmailStatus, action, listed);
    if (rc != status::kOk) {
      keep(rc);
    } else if (!listed) {
      ++count;
    }
    return;
  }
  if (run_.store.findAttach(run_.config.netmailDir, path, link.address) != 0) return;
  run_.screen << "Create file attache for " << PadRight(FormatAddress(link.address), 20) << " ("
              << path << ")\n";
  const ErrorCode rc = attachForFrontDoor(path, "ARCmail", link, link.arcmailStatus, action);
  if (rc == status::kOk) {
    ++count;
  } else {
    keep(rc);
  }
}

namespace {

bool HasPackCommand(const ProcessorConfig& config, ArchiverCode code) {
  const int slot = static_cast<int>(code);
  return slot >= 1 && slot <= static_cast<int>(cfg::kArchiverSlots) &&
         !config.archiver(slot).packCommand.empty();
}

}  // namespace

const NodeLink* Mailer::plainPacketOwner(const NodeList& nodes, const std::string& path) {
  std::unique_ptr<HostFile> file;
  if (run_.host.openFile(path, OpenMode::Read, file) != dos::kOk) return nullptr;
  PacketHeader header;
  const ErrorCode read = ReadPacketHeader(*file, header);
  IgnoreStatus(file->close());
  if (read != status::kOk) return nullptr;
  const std::uint16_t mainZone = run_.config.mainAddress.zone;
  const NetAddress dest{header.destZone != 0 ? header.destZone : mainZone, header.destNet,
                        header.destNode, header.destPoint};
  const NetAddress orig{header.origZone != 0 ? header.origZone : mainZone, header.origNet,
                        header.origNode, header.origPoint};
  // Only a packet of ours for a system without an archiver: whatever else
  // lies in the outbound is another program's business.
  for (const NodeLink& link : nodes) {
    if (link.address == dest && link.ourAddress == orig &&
        !HasPackCommand(run_.config, link.echoArcCode)) {
      return &link;
    }
  }
  return nullptr;
}

}  // namespace vmr
