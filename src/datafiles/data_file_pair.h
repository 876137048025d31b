// NODE.VMR and AREAS.VMR changed together, as one step.
//
// The node file keeps its links to the areas by area number, so a new
// NODE.VMR beside the old AREAS.VMR (or the other way round) links the
// systems to the wrong areas. When both are made anew at once (the setup
// program's AREAS.BBS import), neither replacement may happen without the
// other, even when the program is killed between the two renames.
//
// The steps, in the data directory:
//   1. NODE.$NW and AREAS.$NW are written whole and committed. Each is
//      made with create-new and locked for as long as it exists under
//      that name, as a FileReplacement's new file is.
//   2. VMRPAIR.$$$ is put in place in one step (FileReplacement). It names
//      the two new files with their sizes: from now on the change counts
//      as made.
//   3. NODE.$NW becomes NODE.VMR, then AREAS.$NW becomes AREAS.VMR.
//   4. VMRPAIR.$$$ is removed.
//
// Whoever opens the data files next (the setup program at its start, the
// processor before it reads AREAS.VMR and NODE.VMR) calls
// FinishPairReplacement first: with a note, the renames that are still to
// be done are done; without one, new files left by a run that died before
// its note are removed. So the two files on disk are always the old pair
// or the new pair once that call has run.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "host/host.h"

namespace vmr {

inline constexpr char kPairNodeName[] = "NODE.$NW";
inline constexpr char kPairAreaName[] = "AREAS.$NW";
inline constexpr char kPairNoteName[] = "VMRPAIR.$$$";

enum class PairReplace {
  kDone,       // NODE.VMR and AREAS.VMR hold the new bytes
  kUnchanged,  // both files as they were: a new file or the note could not
               // be written, or the first rename failed
  kPending,    // the change is on disk (new files and note) but a rename
               // failed and failed again; FinishPairReplacement completes
               // it at the next start. Until then NODE.VMR may be new and
               // AREAS.VMR old: the caller must not go on with the files.
};

// Replaces both files of `dir` with the given bytes as described above.
// An unfinished change found first is completed or removed before.
[[nodiscard]] PairReplace ReplaceNodeAndAreaFiles(Host& host, const std::string& dir,
                                                  std::span<const std::uint8_t> nodeBytes,
                                                  std::span<const std::uint8_t> areaBytes);

enum class PairRecovery {
  kNothing,   // no change was left unfinished
  kFinished,  // a change with its note was completed: both files are new
  kUndone,    // new files without a (valid) note were removed: both old
  kBusy,      // another program holds the new files: it is making the
              // change right now, nothing was touched
  kFailed,    // a rename or a removal failed; everything is left for the
              // next call
};

// Completes or removes an unfinished change in `dir`.
[[nodiscard]] PairRecovery FinishPairReplacement(Host& host, const std::string& dir);

// Why a program must not read the data files after FinishPairReplacement
// answered `recovery`: with kBusy or kFailed the files may be a new
// NODE.VMR beside an old AREAS.VMR, so the program stops with this text
// and touches nothing. Empty for the answers that leave a matched pair.
std::string PairRecoveryProblem(PairRecovery recovery);

}  // namespace vmr
