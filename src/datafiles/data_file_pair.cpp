#include "datafiles/data_file_pair.h"

#include <array>
#include <memory>
#include <vector>

#include "core/file_replacement.h"
#include "core/utils.h"
#include "datafiles/area_file.h"
#include "datafiles/node_file.h"

namespace vmr {

namespace {

struct PairMember {
  const char* newName;
  const char* fileName;
};

// In the order of the renames: the node file first.
constexpr std::array<PairMember, 2> kMembers{{{kPairNodeName, kNodeFileName},
                                              {kPairAreaName, kAreaFileName}}};

enum class NewFileState { kAbsent, kFree, kHeld };

// A new file that exists and cannot be locked belongs to a program that
// is making the change right now.
NewFileState Probe(Host& host, const std::string& path) {
  if (!host.fileExists(path)) return NewFileState::kAbsent;
  std::unique_ptr<HostFile> probe;
  if (host.openFile(path, OpenMode::Read, probe) != dos::kOk) {
    return host.fileExists(path) ? NewFileState::kHeld : NewFileState::kAbsent;
  }
  const bool free = probe->lockRegion(0, 1) == dos::kOk;
  IgnoreStatus(probe->close());
  return free ? NewFileState::kFree : NewFileState::kHeld;
}

std::uint64_t SizeOf(Host& host, const std::string& path, bool& ok) {
  std::unique_ptr<HostFile> f;
  std::uint64_t size = 0;
  ok = host.openFile(path, OpenMode::Read, f) == dos::kOk && f->size(size) == dos::kOk;
  if (f) IgnoreStatus(f->close());
  return size;
}

// "NODE.$NW 1588\r\n" and "AREAS.$NW 200000\r\n": each new file by name
// with the size it was written with.
std::string NoteText(std::uint64_t nodeSize, std::uint64_t areaSize) {
  return std::string(kPairNodeName) + " " + std::to_string(nodeSize) + "\r\n" + kPairAreaName + " " +
         std::to_string(areaSize) + "\r\n";
}

// The sizes the note gives, in member order; false when it is not a note
// of this kind.
bool ReadNote(Host& host, const std::string& path, std::array<std::uint64_t, 2>& sizes) {
  std::unique_ptr<HostFile> f;
  if (host.openFile(path, OpenMode::Read, f) != dos::kOk) return false;
  std::vector<std::uint8_t> bytes(256);
  std::size_t got = 0;
  const bool read = f->read(bytes, got) == dos::kOk;
  IgnoreStatus(f->close());
  if (!read || got == bytes.size()) return false;
  const std::string text(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(got));
  std::size_t at = 0;
  for (std::size_t k = 0; k < kMembers.size(); ++k) {
    const std::string name = std::string(kMembers[k].newName) + " ";
    if (text.compare(at, name.size(), name) != 0) return false;
    at += name.size();
    const std::size_t end = text.find("\r\n", at);
    if (end == std::string::npos || end == at || end - at > 12) return false;
    std::uint64_t value = 0;
    for (std::size_t i = at; i < end; ++i) {
      if (text[i] < '0' || text[i] > '9') return false;
      value = value * 10 + static_cast<std::uint64_t>(text[i] - '0');
    }
    sizes[k] = value;
    at = end + 2;
  }
  return at == text.size();
}

// One new file, written whole and committed, held open and locked.
struct NewFile {
  std::string path;
  std::unique_ptr<HostFile> file;
};

bool WriteNewFile(Host& host, const std::string& path, std::span<const std::uint8_t> bytes, NewFile& out) {
  out.path = path;
  std::unique_ptr<HostFile> f;
  if (host.openFile(path, OpenMode::CreateNew, f) != dos::kOk) return false;
  // Locked before anything else, so nobody takes it for a left-over.
  if (f->lockRegion(0, 1) != dos::kOk) {
    // Another program is probing it as a left-over and will remove it.
    IgnoreStatus(f->close());
    return false;
  }
  out.file = std::move(f);
  if (!bytes.empty() && out.file->write(bytes) != dos::kOk) return false;
  return out.file->commit() == dos::kOk;
}

// Removes the new files that are still under their own names (while the
// lock still guards them) and closes them.
void Drop(Host& host, std::array<NewFile, 2>& files) {
  for (auto& f : files) {
    if (!f.file) continue;
    IgnoreStatus(host.removeFile(f.path));
    IgnoreStatus(f.file->close());
    f.file.reset();
  }
}

void CloseAll(std::array<NewFile, 2>& files) {
  for (auto& f : files) {
    if (!f.file) continue;
    IgnoreStatus(f.file->close());
    f.file.reset();
  }
}

}  // namespace

PairRecovery FinishPairReplacement(Host& host, const std::string& dir) {
  const std::string d = NormaliseDir(dir);
  std::array<NewFileState, 2> states{};
  for (std::size_t k = 0; k < kMembers.size(); ++k) {
    states[k] = Probe(host, d + kMembers[k].newName);
    if (states[k] == NewFileState::kHeld) return PairRecovery::kBusy;
  }
  // The note's own new file, left when a run died while writing it.
  const std::string note = d + kPairNoteName;
  if (Probe(host, d + "VMRPAIR.$00") == NewFileState::kFree) IgnoreStatus(host.removeFile(d + "VMRPAIR.$00"));

  const bool bothThere = states[0] == NewFileState::kFree && states[1] == NewFileState::kFree;
  auto removeNewFiles = [&]() {
    bool ok = true;
    for (std::size_t k = 0; k < kMembers.size(); ++k) {
      if (states[k] != NewFileState::kAbsent && host.removeFile(d + kMembers[k].newName) != dos::kOk) ok = false;
    }
    return ok;
  };

  if (!host.fileExists(note)) {
    // The run died before the change was made: whatever it wrote goes.
    if (states[0] == NewFileState::kAbsent && states[1] == NewFileState::kAbsent) return PairRecovery::kNothing;
    return removeNewFiles() ? PairRecovery::kUndone : PairRecovery::kFailed;
  }

  std::array<std::uint64_t, 2> sizes{};
  bool whole = ReadNote(host, note, sizes);
  for (std::size_t k = 0; whole && k < kMembers.size(); ++k) {
    if (states[k] == NewFileState::kAbsent) continue;  // already renamed
    bool ok = false;
    const std::uint64_t size = SizeOf(host, d + kMembers[k].newName, ok);
    whole = ok && size == sizes[k];
  }
  if (!whole) {
    // The note is only written after both files are whole, so this is
    // damage from outside. Undone while nothing has been renamed yet;
    // after a rename there is no old pair left to go back to.
    if (!bothThere) return PairRecovery::kFailed;
    if (!removeNewFiles()) return PairRecovery::kFailed;
    return host.removeFile(note) == dos::kOk ? PairRecovery::kUndone : PairRecovery::kFailed;
  }
  for (std::size_t k = 0; k < kMembers.size(); ++k) {
    if (states[k] == NewFileState::kAbsent) continue;
    if (host.replaceFile(d + kMembers[k].newName, d + kMembers[k].fileName) != dos::kOk) {
      return PairRecovery::kFailed;
    }
  }
  // Both files are new now; a note that stays names no file and goes at
  // the next call.
  IgnoreStatus(host.removeFile(note));
  return PairRecovery::kFinished;
}

PairReplace ReplaceNodeAndAreaFiles(Host& host, const std::string& dir, std::span<const std::uint8_t> nodeBytes,
                                    std::span<const std::uint8_t> areaBytes) {
  const std::string d = NormaliseDir(dir);
  // A change left unfinished is completed (or removed) first; while one
  // is being made by another program, or cannot be completed, no new one
  // starts.
  const PairRecovery before = FinishPairReplacement(host, d);
  if (before == PairRecovery::kBusy || before == PairRecovery::kFailed) return PairReplace::kUnchanged;

  std::array<NewFile, 2> files;
  if (!WriteNewFile(host, d + kPairNodeName, nodeBytes, files[0]) ||
      !WriteNewFile(host, d + kPairAreaName, areaBytes, files[1])) {
    Drop(host, files);
    return PairReplace::kUnchanged;
  }
  {
    FileReplacement note(host);
    const std::string text = NoteText(nodeBytes.size(), areaBytes.size());
    const std::vector<std::uint8_t> bytes(text.begin(), text.end());
    if (note.begin(d + kPairNoteName) != dos::kOk || note.write(bytes) != dos::kOk ||
        note.finish() != dos::kOk) {
      Drop(host, files);
      return PairReplace::kUnchanged;
    }
  }
  // From here on the change counts as made. The renames are done while
  // the files are still open and locked, so that nobody takes them for
  // left-overs in between.
  if (host.replaceFile(files[0].path, d + kNodeFileName) != dos::kOk) {
    // Nothing is in place yet: the note goes first, then the new files.
    if (host.removeFile(d + kPairNoteName) != dos::kOk) {
      CloseAll(files);
      return FinishPairReplacement(host, d) == PairRecovery::kFinished ? PairReplace::kDone
                                                                        : PairReplace::kPending;
    }
    Drop(host, files);
    return PairReplace::kUnchanged;
  }
  IgnoreStatus(files[0].file->close());
  files[0].file.reset();
  if (host.replaceFile(files[1].path, d + kAreaFileName) != dos::kOk) {
    // NODE.VMR is new already: there is no way back, only forward.
    CloseAll(files);
    return FinishPairReplacement(host, d) == PairRecovery::kFinished ? PairReplace::kDone
                                                                      : PairReplace::kPending;
  }
  CloseAll(files);
  IgnoreStatus(host.removeFile(d + kPairNoteName));
  return PairReplace::kDone;
}

std::string PairRecoveryProblem(PairRecovery recovery) {
  switch (recovery) {
    case PairRecovery::kBusy:
      return std::string("NODE.VMR and AREAS.VMR are being replaced by another program (") +
             kPairNoteName + "); try again when it is done";
    case PairRecovery::kFailed:
      return std::string("Can't complete the half-done replacement of NODE.VMR and AREAS.VMR (") +
             kPairNoteName + ", " + kPairNodeName + ", " + kPairAreaName + ")";
    case PairRecovery::kNothing:
    case PairRecovery::kFinished:
    case PairRecovery::kUndone:
      break;
  }
  return {};
}

}  // namespace vmr
