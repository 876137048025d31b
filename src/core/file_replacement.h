// Rewriting a whole file so that no failure can leave it half written.
//
// Files that are written anew from memory at the end of a run (DUPES.VMR,
// LINKS.VMR) used to be truncated and rewritten in place: a full disk, a
// failing write or a killed process left a short file that the next run
// took for the whole table. A FileReplacement writes the new contents into
// a file of its own beside the old one, commits it, and only then puts it
// in the old one's place in one step (Host::replaceFile). Until `finish`
// has answered 0, the old file stays exactly as it was; after it, the new
// file is on disk whole.
//
// The new file is "NAME.$nn" in the same directory (nn = 00..99), made
// with create-new and locked for as long as it exists under that name, so
// two runs saving the same file at once each write their own and the last
// replacement wins with a whole file. A name left behind by a process that
// died while saving is found unlocked and removed before it is used again.
// A file that is to get a name of its own (kPlaceAsNew) is made without a
// name where the host can (Host::createUnnamed) and linked in under its
// name in one step: no temporary name, no lock, nothing left behind.
#pragma once

#include <memory>
#include <span>
#include <string>

#include "host/host.h"

namespace vmr {

class FileReplacement {
 public:
  explicit FileReplacement(Host& host) : host_(host) {}
  FileReplacement(const FileReplacement&) = delete;
  FileReplacement& operator=(const FileReplacement&) = delete;
  // An unfinished replacement is abandoned: the new file is removed.
  ~FileReplacement();

  // kReplace: the new file will take the place of `path` (finish);
  // kPlaceAsNew: it will get a name of its own (placeAsNew), and `path`
  // only names its directory and its temporary names.
  enum class Purpose { kReplace, kPlaceAsNew };

  // Makes the new file for `path`. The DOS error of the create when no
  // name could be made (the old file is untouched); 5 at once when a
  // directory stands in the place to be replaced.
  [[nodiscard]] DosError begin(const std::string& path, Purpose purpose = Purpose::kReplace);
  // Appends to the new file. After a failed write the replacement can
  // only be abandoned; finish refuses it.
  [[nodiscard]] DosError write(std::span<const std::uint8_t> bytes);
  // Commits and closes the new file and puts it in the place of `path`.
  // On any failure the new file is removed and `path` is as it was.
  [[nodiscard]] DosError finish();
  // Removes the new file; `path` stays as it was.
  void abandon();

  // For a file that must come into being whole under a name nobody has
  // yet (a *.MSG file, whose number another writer may take at the same
  // moment): puts the new file under `name`, in the directory of the
  // `path` given to begin, only when no file has that name in any letter
  // case. kFileExists when the name is taken: the new file stays, and
  // another name may be offered. After any other failure the new file is
  // removed. No commit: such files are written by the thousand, and one
  // lost in a power cut is lost as surely as one never written; what a
  // reader can never see is a part of one.
  [[nodiscard]] DosError placeAsNew(const std::string& name);

  // placeAsNew for a writer that has read the directory's names itself
  // and knows that no other letter case of `name` is there: `name` is
  // taken exactly as written, and only a file of exactly that name (one
  // another writer has just made) makes it kFileExists.
  [[nodiscard]] DosError placeAsNamed(const std::string& name);

  // Commits what was written so far, for a file placed by placeAsNew or
  // placeAsNamed that must survive a power cut once it has its name.
  // After a failed commit the replacement can only be abandoned.
  [[nodiscard]] DosError commit();

  // The name of the new file while it exists (for tests).
  const std::string& temporaryName() const { return tempName_; }

 private:
  // placeAsNew (other letter cases looked for) or placeAsNamed.
  [[nodiscard]] DosError place(const std::string& name, bool exactName);

  Host& host_;
  std::string path_;
  std::string tempName_;
  std::unique_ptr<HostFile> file_;
  DosError firstError_ = dos::kOk;
  bool unnamed_ = false;  // file_ has no name yet (Host::createUnnamed)
};

}  // namespace vmr
