#include "outbound/bundles.h"

#include <memory>

#include "import/packet_header.h"
#include "outbound/bundle_names.h"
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

std::string WithExtension(const std::string& name, const std::string& extension) {
  const std::size_t dot = name.find_last_of('.');
  return (dot == std::string::npos ? name : name.substr(0, dot)) + extension;
}

bool IsOurAddress(const ProcessorConfig& config, const NetAddress& a) {
  if (config.mainAddress == a) return true;
  for (const AkaEntry& aka : config.akas) {
    if (aka.address == a) return true;
  }
  return false;
}

bool SameNetNodePoint(const NetAddress& a, const NetAddress& b) {
  return a.net == b.net && a.node == b.node && a.point == b.point;
}

bool HasArchiver(const ProcessorConfig& config, int arcCode) {
  return arcCode >= 1 && arcCode <= static_cast<int>(cfg::kArchiverSlots) &&
         !config.archiver(arcCode).packCommand.empty();
}

std::uint64_t SizeOf(Host& host, const std::string& path) {
  std::unique_ptr<HostFile> file;
  std::uint64_t size = 0;
  if (host.openFile(path, OpenMode::Read, file) != dos::kOk) return 0;
  file->size(size);
  file->close();
  return size;
}

}  // namespace

void Bundler::logLine(char marker, const std::string& text) {
  if (run_.log != nullptr && run_.log->isOpen()) run_.log->Line(marker, text);
}

int Bundler::copyWithoutArchiver(const std::string& packetPath, NodeLink& link,
                                 const std::string& bundleDir) {
  link.needsAttach = false;
  run_.screen << "Copy packet for " << FormatAddress(link.address) << "\n";
  const std::string target = bundleDir + WithExtension(FileNameOf(packetPath), ".QQQ");
  const DosError error = CopyFile(run_.host, packetPath, target);
  // A failed copy is reported like an archiver that did not start, with
  // the DOS error text.
  return error == dos::kOk ? 0 : 256 + error;
}

std::string Bundler::chooseBundle(NodeLink& link, const std::string& bundleDir,
                                  std::uint64_t packetSize, MailStatus flavour,
                                  bool& updating) {
  Host& host = run_.host;
  if (!link.bundleName.empty()) {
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
      probe->close();
    }
  }

  updating = !scan.candidate.empty() && link.appendArcmail &&
             (scan.rememberedSize == 0 || link.maxBundleKB == 0 ||
              (packetSize / 2 + scan.rememberedSize) / 1024 < link.maxBundleKB) &&
             BundleYoungEnough(scan.rememberedTime, today, link.maxBundleAgeDays);
  std::string name;
  if (!updating) {
    link.needsAttach = true;
    name = base + "." + std::string(DayCode(today)) + SequenceChar(scan.nextValue);
  } else if ((run_.networkMode && run_.config.mailerKind == kMailerFrontDoor &&
              run_.announcer != nullptr && run_.announcer->mailerInCall()) ||
             systemBusy_) {
    // FrontDoor may be sending the waiting bundle right now; so may binkd
    // while it holds the system's busy flag.
    updating = false;
    link.needsAttach = true;
    name = NameBesideBusyBundle(host, bundleDir, base, today, scan);
  } else {
    link.needsAttach = false;
    name = scan.candidate;
  }
  return bundleDir + name;
}

int Bundler::pack(const std::string& packetPath, NodeLink& link, int arcCode,
                  MailStatus flavour) {
  const ProcessorConfig& config = run_.config;
  const std::string bundleDir = BundleDirectory(config, link.address.zone);
  if (!HasArchiver(config, arcCode)) return copyWithoutArchiver(packetPath, link, bundleDir);

  bool updating = false;
  const std::uint64_t packetSize = SizeOf(run_.host, packetPath);
  link.bundleName = chooseBundle(link, bundleDir, packetSize, flavour, updating);

  run_.screen << (updating ? "Updating" : "Creating") << " arcmail-packet for "
              << FormatAddress(link.address) << "\n";
  const std::string& command = config.archiver(arcCode).packCommand;
  const ArchiverRun result = RunArchiver(run_.host, command, link.bundleName, packetPath);
  if (config.showDetails) {
    run_.screen << "\nCALL -> " << (result.commandLine.empty() ? command : result.commandLine)
                << "\n";
  }
  return result.status;
}

void Bundler::reportFailure(const NodeLink& link, int arcCode, int status) {
  std::string text = "Error during arc mail for " + FormatAddress(link.address) + "; ";
  if (status < 256) {
    const std::string command = HasArchiver(run_.config, arcCode)
                                    ? run_.config.archiver(arcCode).packCommand
                                    : std::string();
    text += command + " Exitcode " + std::to_string(status);
  } else {
    text += "DOS: " + DosErrorText(static_cast<DosError>(status - 256));
  }
  run_.screen << text << "\n";
  logLine('!', text);
}

void Bundler::announce(NodeLink& link, const std::string& file, bool isEcho, bool isBundle) {
  if (run_.announcer == nullptr) return;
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
      return;
    }
  } else {
    if (mailer != kMailerFrontDoor) return;
    frontDoor = true;
    error = run_.announcer->attachForFrontDoor(
        file, link, link.netmailStatus, isBundle ? SendAction::kTruncate : SendAction::kDelete);
  }
  if (error != status::kOk) {
    const std::string text =
        "Can't create file attache for " + file + " to " + FormatAddress(link.address);
    run_.screen << text << "\n";
    logLine('!', text);
  } else if (frontDoor && run_.resultBits != nullptr) {
    *run_.resultBits = static_cast<std::uint16_t>(*run_.resultBits | kResultMailerRescan);
  }
}

void Bundler::bundleNode(NodeLink& link) {
  if (run_.packets != nullptr) run_.packets->closePacket(link);
  // The system's busy flag is ours while its bundle and flow file change;
  // held by another program, the waiting bundle is left alone.
  const bool held = run_.announcer == nullptr || run_.config.mailerKind != kMailerBinkley ||
                    run_.announcer->takeSystem(link);
  systemBusy_ = !held;
  const std::string packet = link.packetName;
  if (!packet.empty()) {
    const bool isEcho = link.isEchoPacket;
    const int arcCode = static_cast<int>(isEcho ? link.echoArcCode : link.netmailArcCode);
    std::string file = packet;
    bool isBundle = false;
    int status = 0;
    if (isEcho || arcCode != 0) {
      status = pack(packet, link, arcCode, isEcho ? link.arcmailStatus : link.netmailStatus);
      if (status == 0) {
        run_.host.removeFile(packet);
        file = link.bundleName;
        isBundle = true;
      }
    }
    if (status != 0) {
      reportFailure(link, arcCode, status);
    } else if (link.needsAttach) {
      announce(link, file, isEcho, isBundle);
    }
  }
  link.packetExists = false;
  link.packetName.clear();
  link.packetBytes = 0;
  if (held && run_.announcer != nullptr && run_.config.mailerKind == kMailerBinkley) {
    run_.announcer->releaseSystem(link);
  }
  systemBusy_ = false;
}

void Bundler::closeAndBundleAll() {
  if (run_.packets != nullptr) run_.packets->closeAll();
  for (NodeLink& link : run_.nodes) {
    if (link.packetExists) bundleNode(link);
  }
}

void Bundler::bundleLeftovers() {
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
      file->close();
      if (read != status::kOk) continue;
    }
    NetAddress dest{header.destZone, header.destNet, header.destNode, header.destPoint};
    if (config.pointNet != 0 && dest.net == config.pointNet) {
      dest.point = dest.node;
      dest.net = config.mainAddress.net;
      dest.node = config.mainAddress.node;
    }
    if (IsOurAddress(config, dest)) continue;

    const bool isEcho = header.echomailFlag != 0;
    const std::string text = std::string("Packing ") + (isEcho ? "ArcMail for " : "NetMail for ") +
                             FormatAddress(dest);
    run_.screen << text << "\n";
    logLine('-', text);

    for (NodeLink& link : run_.nodes) {
      if (SameNetNodePoint(link.altAddress, dest) || SameNetNodePoint(link.address, dest)) {
        link.packetName = path;
        link.needsAttach = true;
        link.isEchoPacket = isEcho;
        bundleNode(link);
        break;
      }
    }
  }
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
    host.removeFile(bundlePath);
  } else {
    const std::string kept = UsedBundleName(bundlePath);
    if (host.fileExists(kept)) host.removeFile(kept);
    host.moveFile(bundlePath, kept);
  }
  return unpack_status::kOk;
}

}  // namespace vmr
