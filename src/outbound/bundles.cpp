#include "outbound/bundles.h"

#include <memory>
#include <vector>

#include "import/packet_header.h"
#include "outbound/bundle_names.h"
#include "outbound/packet_repair.h"
#include "outbound/program_runner.h"

namespace vmr {

namespace {

std::string FileNameOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string DirectoryOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

bool IsOurAddress(const ProcessorConfig& config, const NetAddress& a) {
  if (config.mainAddress == a) return true;
  for (const AkaEntry& aka : config.akas) {
    if (aka.address == a) return true;
  }
  return false;
}

// A leftover packet belongs to the system with its whole address: 21:1/100
// and 1:1/100 are two systems.
bool SameSystem(const NetAddress& a, const NetAddress& b) {
  return a.zone == b.zone && a.net == b.net && a.node == b.node && a.point == b.point;
}

bool HasArchiver(const ProcessorConfig& config, int arcCode) {
  return arcCode >= 1 && arcCode <= static_cast<int>(cfg::kArchiverSlots) &&
         !config.archiver(arcCode).packCommand.empty();
}

std::uint64_t SizeOf(Host& host, const std::string& path) {
  std::unique_ptr<HostFile> file;
  std::uint64_t size = 0;
  if (host.openFile(path, OpenMode::Read, file) != dos::kOk) return 0;
  IgnoreStatus(file->size(size));
  IgnoreStatus(file->close());
  return size;
}

// True when the bundle names `entry` (any letter case) among its bytes.
// zip, arj and LHA keep the names of their entries uncompressed, so a
// packet of that name already in the bundle shows here; a name that only
// happens to appear in compressed data costs no more than a renaming.
bool BundleHoldsName(Host& host, const std::string& bundle, const std::string& entry) {
  std::unique_ptr<HostFile> file;
  if (host.openFile(bundle, OpenMode::Read, file) != dos::kOk) return false;
  std::string bytes;
  std::vector<std::uint8_t> chunk(65536);
  for (;;) {
    std::size_t got = 0;
    if (file->read(chunk, got) != dos::kOk) break;
    bytes.append(chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(got));
    if (got < chunk.size()) break;
  }
  IgnoreStatus(file->close());
  return UpperCaseAscii(bytes).find(UpperCaseAscii(entry)) != std::string::npos;
}

}  // namespace

bool MailerAnnouncer::takeSystem(const NodeLink& link) {
  BusyFlag flag = mailer_.busyFlagFor(link.address);
  if (flag.tryTake() != BusyFlag::Take::kTaken) return false;
  held_.emplace(&link, std::move(flag));
  return true;
}

ErrorCode MailerAnnouncer::addFlowEntry(const std::string& file, const NodeLink& link,
                                        MailStatus flavour, SendAction action) {
  bool alreadyListed = false;
  if (held_.count(&link) != 0) {
    return mailer_.addFlowEntry(file, link.address, flavour, action, alreadyListed);
  }
  BusyFlag flag = mailer_.busyFlagFor(link.address);
  if (flag.take() != BusyFlag::Take::kTaken) {
    return status::Code(status::kBinkleyFiles, status::kOpen);
  }
  return mailer_.addFlowEntry(file, link.address, flavour, action, alreadyListed);
}

void Bundler::logLine(char marker, const std::string& text) {
  if (run_.log != nullptr && run_.log->isOpen()) run_.log->Line(marker, text);
}

bool Bundler::handOverPlainPacket(const std::string& packetPath, NodeLink& link) {
  Host& host = run_.host;
  const ProcessorConfig& config = run_.config;
  const std::string who = FormatAddress(link.address);
  run_.screen << "Plain packet for " << who << "\n";
  auto stays = [&](const std::string& why) {
    const std::string text = "Packet " + packetPath + " for " + who + " " + why +
                             "; it is left for a later run";
    run_.screen << text << "\n";
    logLine('-', text);
    return false;
  };
  if (const DosError e = MakePointDir(host, config, link.address); e != dos::kOk) {
    return stays("cannot go to its outbound (DOS: " + DosErrorText(e) + ")");
  }
  const std::string dir = OutboundDirFor(host, config, link.address);
  std::string name;
  if (config.mailerKind == kMailerDBridge) {
    // D'Bridge finds mail by the destination in the file's name.
    name = DBridgeBundleName(link.arcmailStatus, link.address);
    if (!host.resolveExisting(dir + name).empty()) return stays("waits behind " + dir + name);
  } else {
    // Its own name, or the next number no file of the outbound has: a
    // plain packet is never put over a file that waits to be sent.
    name = FileNameOf(packetPath);
    std::uint32_t number = 0;
    for (std::size_t i = 0; i < 8 && i < name.size(); ++i) {
      const int digit = SequenceValue(name[i]);
      number = number * 16 + static_cast<std::uint32_t>(digit >= 0 && digit < 16 ? digit : 0);
    }
    for (int tries = 0; !host.resolveExisting(dir + name).empty(); ++tries) {
      if (tries == 1000) return stays("finds no free name in " + dir);
      name = PacketFileName(++number);
    }
  }
  const std::string target = dir + name;
  if (const DosError e = host.placeFile(packetPath, target); e != dos::kOk) {
    return stays("cannot go to " + target + " (DOS: " + DosErrorText(e) + ")");
  }
  ErrorCode error = status::kOk;
  if (run_.announcer != nullptr && config.mailerKind == kMailerBinkley) {
    error = run_.announcer->addFlowEntry(target, link, link.arcmailStatus, SendAction::kDelete);
  } else if (run_.announcer != nullptr && config.mailerKind == kMailerFrontDoor) {
    error = run_.announcer->attachForFrontDoor(target, link, link.arcmailStatus,
                                               SendAction::kDelete);
    if (error == status::kOk && run_.resultBits != nullptr) {
      *run_.resultBits = static_cast<std::uint16_t>(*run_.resultBits | result::kMailForMailer);
    }
  }
  if (error != status::kOk) {
    const std::string text = "Can't create file attache for " + target + " to " + who;
    run_.screen << text << "\n";
    logLine('-', text);
    // Unannounced, the mailer would never send it: back where the next
    // run's bundling takes it up.
    if (host.placeFile(target, packetPath) != dos::kOk) {
      logLine('-', "Packet " + target + " stays in the outbound; REATTACH announces it");
    }
    return stays("was not announced");
  }
  return true;
}

bool Bundler::mayAppend() {
  // binkd sends a bundle while it holds the system's busy flag, and
  // truncates it to the length it sent afterwards: what was appended
  // meanwhile is lost. FrontDoor in a call may be sending it as well.
  if (systemBusy_) return false;
  return !(run_.networkMode && run_.config.mailerKind == kMailerFrontDoor &&
           run_.announcer != nullptr && run_.announcer->mailerInCall());
}

std::string Bundler::chooseBundle(NodeLink& link, const std::string& bundleDir,
                                  std::uint64_t packetSize, MailStatus flavour,
                                  bool& updating) {
  Host& host = run_.host;
  // The busy test comes before every choice that appends, the bundle of
  // this run's earlier packet included.
  const bool appendAllowed = mayAppend();
  if (!link.bundleName.empty() && appendAllowed) {
    // The bundle of this run's earlier packet. If the mailer has sent and
    // truncated or removed it meanwhile, it is announced again.
    updating = SizeOf(host, link.bundleName) > 0;
    link.needsAttach = !updating;
    return link.bundleName;
  }
  if (run_.config.mailerKind == kMailerDBridge) {
    const std::string path = bundleDir + DBridgeBundleName(flavour, link.address);
    updating = host.fileExists(path);
    link.needsAttach = !updating;
    return path;
  }

  const DateTime today = host.now();
  const std::string base =
      BundleBaseName(link.ourAddress, link.address, run_.config.netNodeBundleNames);
  BundleScan scan = ScanBundles(host, bundleDir, base, today, link.appendArcmail);
  if (!scan.candidate.empty()) {
    std::unique_ptr<HostFile> probe;
    if (host.openFile(bundleDir + scan.candidate, OpenMode::Read, probe) != dos::kOk) {
      scan.candidate.clear();
    } else {
      IgnoreStatus(probe->close());
    }
  }

  updating = !scan.candidate.empty() && link.appendArcmail &&
             (scan.rememberedSize == 0 || link.maxBundleKB == 0 ||
              (packetSize / 2 + scan.rememberedSize) / 1024 < link.maxBundleKB) &&
             BundleYoungEnough(scan.rememberedTime, today, link.maxBundleAgeDays);
  std::string name;
  if (!appendAllowed) {
    // A new bundle beside the one that may be in use; never a name that
    // exists, which the archiver would append to.
    updating = false;
    link.needsAttach = true;
    name = NameBesideBusyBundle(host, bundleDir, base, today, scan);
  } else if (!updating) {
    link.needsAttach = true;
    name = base + "." + std::string(DayCode(today)) + SequenceChar(scan.nextValue);
  } else {
    // A run killed between packing and announcing leaves its new bundle
    // unannounced, and the next run appends to it: binkd would never send
    // it. A flow file gets no line twice, so the bundle is announced again
    // for binkd; a FrontDoor attach would be doubled.
    link.needsAttach = run_.config.mailerKind == kMailerBinkley;
    name = scan.candidate;
  }
  return bundleDir + name;
}

void Bundler::stepPastNamesInBundle(std::string& packetPath, const std::string& bundle) {
  // An archiver replaces an entry of the same name, and the packet in the
  // bundle would be lost: a packet of an earlier run (the clock set back,
  // or a new year) may carry the name of ours. Ours takes the next number
  // that is neither in the bundle nor in the packet directory.
  Host& host = run_.host;
  std::string name = FileNameOf(packetPath);
  if (!BundleHoldsName(host, bundle, name)) return;
  std::uint32_t number = 0;
  for (std::size_t i = 0; i < 8 && i < name.size(); ++i) {
    const int digit = SequenceValue(name[i]);
    number = number * 16 + static_cast<std::uint32_t>(digit >= 0 && digit < 16 ? digit : 0);
  }
  const std::string dir = DirectoryOf(packetPath);
  for (int tries = 0; tries < 1000; ++tries) {
    name = PacketFileName(++number);
    if (FileExists(host, dir + name) || BundleHoldsName(host, bundle, name)) continue;
    if (host.moveFile(packetPath, dir + name) == dos::kOk) packetPath = dir + name;
    return;
  }
}

int Bundler::pack(std::string& packetPath, NodeLink& link, int arcCode, MailStatus flavour) {
  const ProcessorConfig& config = run_.config;
  lastCommandLine_.clear();
  // Beside the system's flow files: for a point of binkd, its point
  // directory, which is made when missing.
  if (const DosError e = MakePointDir(run_.host, config, link.address); e != dos::kOk) {
    return 256 + e;
  }
  const std::string bundleDir = OutboundDirFor(run_.host, config, link.address);

  bool updating = false;
  const std::uint64_t packetSize = SizeOf(run_.host, packetPath);
  link.bundleName = chooseBundle(link, bundleDir, packetSize, flavour, updating);
  const bool existed = run_.host.fileExists(link.bundleName);
  const std::uint64_t sizeBefore = existed ? SizeOf(run_.host, link.bundleName) : 0;
  if (existed) stepPastNamesInBundle(packetPath, link.bundleName);

  run_.screen << (updating ? "Updating" : "Creating") << " arcmail-packet for "
              << FormatAddress(link.address) << "\n";
  const std::string& command = config.archiver(arcCode).packCommand;
  const ArchiverRun result = RunArchiver(run_.host, command, link.bundleName, packetPath);
  lastCommandLine_ = result.commandLine.empty() ? command : result.commandLine;
  if (config.showDetails) {
    run_.screen << "\nCALL -> " << (result.commandLine.empty() ? command : result.commandLine)
                << "\n";
  }
  int status = result.status;
  newBundle_ = !existed;
  // An archiver may end with 0 without having written anything (jlha when
  // it cannot create the bundle): the packet is deleted only when the
  // bundle is there and has grown.
  if (status == 0 && !(run_.host.fileExists(link.bundleName) &&
                       SizeOf(run_.host, link.bundleName) > sizeBefore)) {
    status = kBundleNotWritten;
  }
  if (status != 0 && !existed) {
    // What a failed archiver left of a new bundle is not announced and not
    // appended to later: it goes.
    if (run_.host.fileExists(link.bundleName)) IgnoreStatus(run_.host.removeFile(link.bundleName));
    link.bundleName.clear();
  }
  return status;
}

void Bundler::reportFailure(const NodeLink& link, int arcCode, int status) {
  std::string text = "Error during arc mail for " + FormatAddress(link.address) + "; ";
  // The command as it was run, with the bundle and the packet in place of
  // %1 and %2: the template alone does not say which files failed.
  const std::string command = !HasArchiver(run_.config, arcCode) ? std::string()
                              : !lastCommandLine_.empty()        ? lastCommandLine_
                                                                 : run_.config.archiver(arcCode).packCommand;
  // The packet waits for a later run, but this run did not do its work:
  // it does not end as a success.
  if (firstFailure_ == status::kOk) firstFailure_ = outpkt_status::kCantCreate;
  if (status == kBundleNotWritten) {
    text += command + " Exitcode 0, but wrote no bundle";
  } else if (status < 256) {
    text += command + " Exitcode " + std::to_string(status);
  } else {
    text += "DOS: " + DosErrorText(static_cast<DosError>(status - 256));
  }
  run_.screen << text << "\n";
  logLine('-', text);
}

bool Bundler::announce(NodeLink& link, const std::string& file, bool isEcho, bool isBundle) {
  if (run_.announcer == nullptr) return true;
  const std::uint8_t mailer = run_.config.mailerKind;
  ErrorCode error = status::kOk;
  bool frontDoor = false;
  if (isEcho) {
    if (mailer == kMailerBinkley) {
      error = run_.announcer->addFlowEntry(file, link, link.arcmailStatus, SendAction::kTruncate);
    } else if (mailer == kMailerFrontDoor && link.echoArcCode != ArchiverCode::kNoArc) {
      frontDoor = true;
      error = run_.announcer->attachForFrontDoor(file, link, link.arcmailStatus,
                                                 SendAction::kTruncate);
    } else {
      return true;
    }
  } else {
    if (mailer != kMailerFrontDoor) return true;
    frontDoor = true;
    error = run_.announcer->attachForFrontDoor(
        file, link, link.netmailStatus, isBundle ? SendAction::kTruncate : SendAction::kDelete);
  }
  if (error != status::kOk) {
    const std::string text =
        "Can't create file attache for " + file + " to " + FormatAddress(link.address);
    run_.screen << text << "\n";
    logLine('-', text);
    return false;
  }
  if (frontDoor && run_.resultBits != nullptr) {
    *run_.resultBits = static_cast<std::uint16_t>(*run_.resultBits | result::kMailForMailer);
  }
  return true;
}

void Bundler::bundleNode(NodeLink& link) {
  const ErrorCode closed =
      run_.packets != nullptr ? run_.packets->closePacket(link) : status::kOk;
  // A packet whose last write failed, or that has no end, is not sent as it
  // stands: it stays in outPacketDir, and bundleLeftovers of a later run
  // ends it behind its last whole message.
  if (closed != status::kOk || link.packetFaulty) {
    if (!link.packetName.empty()) {
      const std::string text = "Packet " + link.packetName + " for " +
                               FormatAddress(link.address) +
                               " could not be finished; it is left for a later run";
      run_.screen << text << "\n";
      logLine('-', text);
      if (firstFailure_ == status::kOk) {
        firstFailure_ = closed != status::kOk ? closed : outpkt_status::kWriteFault;
      }
    }
    link.packetExists = false;
    link.packetName.clear();
    link.packetBytes = 0;
    link.packetLength = 0;
    link.packetMessages = 0;
    link.packetFaulty = false;
    return;
  }
  // The system's busy flag is ours while its bundle and flow file change;
  // held by another program, the waiting bundle is left alone.
  const bool held = run_.announcer == nullptr || run_.config.mailerKind != kMailerBinkley ||
                    run_.announcer->takeSystem(link);
  systemBusy_ = !held;
  std::string packet = link.packetName;
  if (!packet.empty()) {
    const bool isEcho = link.isEchoPacket;
    const int arcCode = static_cast<int>(isEcho ? link.echoArcCode : link.netmailArcCode);
    std::string file = packet;
    bool isBundle = false;
    int status = 0;
    if (isEcho && !HasArchiver(run_.config, arcCode)) {
      // Handed over as it is; what was written for it counts as sent only
      // once the mailer was told.
      if (!handOverPlainPacket(packet, link)) {
        link.messageCount =
            static_cast<std::uint16_t>(link.messageCount - std::min(link.messageCount,
                                                                    link.packetMessages));
      }
    } else if (isEcho || arcCode != 0) {
      // The packet may be renamed on the way into the bundle.
      status = pack(packet, link, arcCode, isEcho ? link.arcmailStatus : link.netmailStatus);
      if (status == 0) {
        file = link.bundleName;
        isBundle = true;
      }
    }
    if (status != 0) {
      reportFailure(link, arcCode, status);
    } else {
      // The bundle is announced before its packet goes: a run killed in
      // between leaves the packet, which the next run bundles again (the
      // link's dupe check takes the second copy), rather than a bundle
      // that no flow line names and nothing left to put that right.
      const bool announced = !link.needsAttach || announce(link, file, isEcho, isBundle);
      if (announced) {
        if (isBundle) IgnoreStatus(run_.host.removeFile(packet));
      } else if (isBundle) {
        // The mailer would never send it: the packet stays for a later
        // run, and a bundle made for it alone goes again.
        if (newBundle_) {
          IgnoreStatus(run_.host.removeFile(link.bundleName));
          link.bundleName.clear();
        }
        const std::string text = "Packet " + packet + " for " + FormatAddress(link.address) +
                                 " is left for a later run";
        run_.screen << text << "\n";
        logLine('-', text);
      }
    }
  }
  link.packetExists = false;
  link.packetName.clear();
  link.packetBytes = 0;
  link.packetLength = 0;
  link.packetMessages = 0;
  if (held && run_.announcer != nullptr && run_.config.mailerKind == kMailerBinkley) {
    run_.announcer->releaseSystem(link);
  }
  systemBusy_ = false;
}

ErrorCode Bundler::closeAndBundleAll() {
  firstFailure_ = status::kOk;
  ErrorCode first = run_.packets != nullptr ? run_.packets->closeAll() : status::kOk;
  for (NodeLink& link : run_.nodes) {
    if (link.packetExists) bundleNode(link);
  }
  if (first == status::kOk) first = firstFailure_;
  return first;
}

ErrorCode Bundler::bundleLeftovers() {
  firstFailure_ = status::kOk;
  Host& host = run_.host;
  const ProcessorConfig& config = run_.config;
  const std::string dir = NormaliseDir(config.outPacketDir);
  for (const FileInfo& f : host.findFiles(dir, "*.PKT")) {
    const std::string path = dir + f.name;
    PacketHeader header;
    {
      std::unique_ptr<HostFile> file;
      if (host.openFile(path, OpenMode::Read, file) != dos::kOk) continue;
      const ErrorCode read = ReadPacketHeader(*file, header);
      IgnoreStatus(file->close());
      if (read != status::kOk) continue;
    }
    NetAddress dest{header.destZone, header.destNet, header.destNode, header.destPoint};
    if (config.pointNet != 0 && dest.net == config.pointNet) {
      dest.point = dest.node;
      dest.net = config.mainAddress.net;
      dest.node = config.mainAddress.node;
    }
    if (dest.zone == 0) dest.zone = config.mainAddress.zone;  // a packet without its zone
    if (IsOurAddress(config, dest)) continue;

    const bool isEcho = header.echomailFlag != 0;
    const std::string text = std::string("Packing ") + (isEcho ? "ArcMail for " : "NetMail for ") +
                             FormatAddress(dest);
    run_.screen << text << "\n";
    logLine('-', text);

    for (NodeLink& link : run_.nodes) {
      if (SameSystem(link.altAddress, dest) || SameSystem(link.address, dest)) {
        // A packet left by a run that died or ran out of disk may end
        // inside a message or without its end mark.
        const PacketState state = RepairOutboundPacket(host, path);
        if (state == PacketState::kUnreadable || state == PacketState::kRemoved) {
          if (state == PacketState::kUnreadable) {
            logLine('-', "Packet " + path + " cannot be finished; it stays");
          }
          break;
        }
        if (state == PacketState::kMended) {
          logLine('-', "Packet " + path + " ended behind its last whole message");
        }
        link.packetName = path;
        link.needsAttach = true;
        link.isEchoPacket = isEcho;
        bundleNode(link);
        break;
      }
    }
  }
  return firstFailure_;
}

std::string UsedBundleName(const std::string& bundlePath) {
  std::string name = bundlePath;
  const std::size_t nameStart = DirectoryOf(bundlePath).size();
  if (name.size() >= nameStart + 3) name[name.size() - 3] = '~';
  return name;
}

int unpackBundle(Host& host, const ProcessorConfig& config, const std::string& bundlePath) {
  const int slot = IdentifyArchiver(host, config, bundlePath);
  if (slot == 0) return unpack_status::kUnknownPacker;
  const ArchiverRun run =
      RunArchiver(host, config.archiver(slot).unpackCommand, bundlePath, config.unpackDir);
  if (run.status != 0) return unpack_status::kFailed;
  if (config.deleteProcessedFiles) {
    IgnoreStatus(host.removeFile(bundlePath));
  } else {
    const std::string kept = UsedBundleName(bundlePath);
    if (host.fileExists(kept)) IgnoreStatus(host.removeFile(kept));
    IgnoreStatus(host.moveFile(bundlePath, kept));
  }
  return unpack_status::kOk;
}

}  // namespace vmr
