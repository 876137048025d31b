#include "outbound/bundle_unpack.h"

#include <algorithm>

#include "core/utils.h"
#include "outbound/bundles.h"
#include "outbound/packet_repair.h"
#include "outbound/program_runner.h"

namespace vmr {

namespace {

using Kind = DirectoryEntry::Kind;

std::string NameOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The bytes of the plain files below `dir`, links and the rest not counted
// (they are removed afterwards, and a link's target is not ours to count).
std::uint64_t TreeBytes(Host& host, const std::string& dir, int depth = 0) {
  std::uint64_t total = 0;
  for (const DirectoryEntry& e : host.listDirectory(dir)) {
    if (e.kind == Kind::kFile) total += e.size;
    if (e.kind == Kind::kDirectory && depth < 16) total += TreeBytes(host, dir + e.name + "/", depth + 1);
  }
  return total;
}

// Step 5, also for a bundle a killed run left behind its folder.
void DoneWithBundle(Host& host, const ProcessorConfig& config, const std::string& bundlePath) {
  if (config.deleteProcessedFiles) {
    IgnoreStatus(host.removeFile(bundlePath));
    return;
  }
  const std::string kept = UsedBundleName(bundlePath);
  if (host.fileExists(kept)) IgnoreStatus(host.removeFile(kept));
  IgnoreStatus(host.moveFile(bundlePath, kept));
}

}  // namespace

bool RemoveTree(Host& host, const std::string& path) {
  const std::string p = (!path.empty() && path.back() == '/') ? path.substr(0, path.size() - 1) : path;
  if (host.directoryExists(p)) {
    for (const DirectoryEntry& e : host.listDirectory(p + "/")) {
      const std::string child = p + "/" + e.name;
      if (e.kind == Kind::kDirectory) {
        RemoveTree(host, child);
      } else {
        IgnoreStatus(host.removeEntry(child));
      }
    }
  }
  const DosError removed = host.removeEntry(p);
  return removed == dos::kOk || removed == dos::kFileNotFound || removed == dos::kPathNotFound;
}

WholeUnpack UnpackBundleWhole(Host& host, const ProcessorConfig& config,
                              const std::string& bundlePath) {
  WholeUnpack result;
  const int slot = IdentifyArchiver(host, config, bundlePath);
  if (slot == 0) {
    result.status = whole_unpack::kUnknownPacker;
    return result;
  }
  const std::string unpackDir = NormaliseDir(config.unpackDir);
  const std::string name = NameOf(bundlePath);
  const std::string work = unpackDir + name + kUnpackingSuffix;
  const std::string ready = unpackDir + name + kUnpackedSuffix;
  const auto fail = [&](int status, std::string reason) {
    RemoveTree(host, work);
    result.status = status;
    result.reason = std::move(reason);
    return result;
  };
  if (host.directoryExists(ready)) {
    result.status = whole_unpack::kFailed;
    result.reason = "the packets of a bundle of that name still wait in " + ready + "/";
    return result;
  }
  // 1.
  RemoveTree(host, work);
  if (const DosError made = host.makeDirectory(work); made != dos::kOk) {
    return fail(whole_unpack::kFailed, "can't make " + work + "/ (DOS: " + DosErrorText(made) + ")");
  }
  const std::uint64_t bound = static_cast<std::uint64_t>(config.maxUnpackMb) * 1024 * 1024;
  const std::uint64_t reserve = static_cast<std::uint64_t>(config.minFreeInboundKb) * 1024;
  const std::uint64_t freeAtStart = host.freeDiskBytes(unpackDir);
  const std::uint64_t room = freeAtStart > reserve ? freeAtStart - reserve : 0;
  bool tooBig = false;
  bool noRoom = false;
  std::uint64_t written = 0;
  const auto withinBounds = [&] {
    written = TreeBytes(host, work + "/");
    tooBig = tooBig || written > bound;
    noRoom = noRoom || written > room || host.freeDiskBytes(unpackDir) <= reserve;
    return !tooBig && !noRoom;
  };
  const ArchiverRun run = RunArchiverWatched(host, config.archiver(slot).unpackCommand, bundlePath,
                                             work + "/", withinBounds);
  withinBounds();
  if (tooBig) {
    return fail(whole_unpack::kFailed, "it unpacks to more than MAXUNPACKSIZE " +
                                           std::to_string(config.maxUnpackMb) + " MB");
  }
  if (noRoom) {
    return fail(whole_unpack::kNoRoom, "its packets do not fit beside the reserve of the unpack drive");
  }
  if (run.status != 0) {
    return fail(whole_unpack::kFailed,
                run.status >= 256 ? "the archiver did not start (DOS: " +
                                        DosErrorText(static_cast<DosError>(run.status - 256)) + ")"
                                  : "the archiver ended with exit code " + std::to_string(run.status));
  }
  // 2.-3.
  for (const DirectoryEntry& e : host.listDirectory(work + "/")) {
    const std::string path = work + "/" + e.name;
    if (e.kind == Kind::kFile && WildcardMatch("*.PKT", e.name)) {
      if (!PacketReadsToItsEnd(host, path)) {
        return fail(whole_unpack::kFailed, "its packet " + e.name + " does not read to its end");
      }
      continue;
    }
    RemoveTree(host, path);
  }
  // 4.
  if (const DosError renamed = host.placeFile(work, ready); renamed != dos::kOk) {
    return fail(whole_unpack::kFailed, "can't rename " + work + "/ (DOS: " + DosErrorText(renamed) + ")");
  }
  // 5.
  DoneWithBundle(host, config, bundlePath);
  result.folder = ready + "/";
  return result;
}

std::vector<std::string> TakeLeftBundleFolders(Host& host, const ProcessorConfig& config,
                                               LogWriter& log) {
  std::vector<std::string> folders;
  const std::string unpackDir = NormaliseDir(config.unpackDir);
  const std::string inbound = NormaliseDir(config.inboundDir);
  for (const DirectoryEntry& e : host.listDirectory(unpackDir)) {
    if (e.kind != Kind::kDirectory) continue;
    if (EndsWith(e.name, kUnpackingSuffix)) {
      if (RemoveTree(host, unpackDir + e.name)) {
        log.Line('-', "Removed " + unpackDir + e.name + "/ of an unpack that did not end");
      }
      continue;
    }
    if (!EndsWith(e.name, kUnpackedSuffix)) continue;
    const std::string bundle =
        inbound + e.name.substr(0, e.name.size() - std::string(kUnpackedSuffix).size());
    if (host.fileExists(bundle)) {
      DoneWithBundle(host, config, bundle);
      log.Line('-', "The packets of " + bundle + " were unpacked by a run that stopped");
    }
    folders.push_back(unpackDir + e.name + "/");
  }
  return folders;
}

void CloseBundleFolder(Host& host, const ProcessorConfig& config, const std::string& folder) {
  if (!host.findFileNames(folder, "*.PKT").empty()) return;
  const std::string unpackDir = NormaliseDir(config.unpackDir);
  for (const DirectoryEntry& e : host.listDirectory(folder)) {
    if (e.kind != Kind::kFile) continue;
    // As the packet reader does with a name it gives: an older file of
    // that name goes first.
    const std::string to = unpackDir + e.name;
    if (host.fileExists(to)) IgnoreStatus(host.removeFile(to));
    IgnoreStatus(host.moveFile(folder + e.name, to));
  }
  RemoveTree(host, folder);
}

}  // namespace vmr
