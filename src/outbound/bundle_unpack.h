// Received bundles unpacked whole, or not at all.
//
// An archiver that fails leaves what it wrote: on a full disk a packet cut
// short, after a warning some packets and not others, from a bundle made
// to hurt the output of a thousand times its size, or symbolic links
// named like packets. None of that may be tossed. So each bundle is
// unpacked into a folder of its own below the unpack directory, checked
// there, and only then handed to the toss:
//
//   1. NAME.UNPACKING/ (NAME: the bundle's name) is made empty, and the
//      unpack command of the bundle's archiver writes into it, watched:
//      output beyond MAXUNPACKSIZE, or beyond the free space of the unpack
//      drive less its reserve (minFreeInboundKb), stops the archiver.
//   2. Everything in it that is not a plain file is removed (links are
//      removed, never followed), and so is every plain file that is no
//      packet (*.PKT): the toss takes nothing else.
//   3. The unpack counts only when the archiver ended with 0, the output
//      stayed within its bounds, and every packet reads to its end mark.
//      Any other exit code, a warning (1) included, is a failure: the
//      archivers say so for an entry they skipped or could not check, and
//      the bundle itself stays for the sysop. On failure the folder is
//      removed whole and the bundle is left as it is, for the caller to
//      rename (once) or to try again later.
//   4. The folder is renamed NAME.PACKETS/ in one step: from here on its
//      packets are the bundle's mail.
//   5. The bundle is deleted (deleteProcessedFiles) or kept as NAME with
//      '~' two places before its end (UsedBundleName).
//   6. The toss imports the packets of NAME.PACKETS/ (each erased once
//      read), then CloseBundleFolder moves what the packet reader left
//      there (*.ERR, *.BAD, *.~KT) into the unpack directory and removes
//      the folder.
//
// What a killed run leaves, and what the next run's TakeLeftBundleFolders
// makes of it: NAME.UNPACKING/ (killed in 1-3; the bundle is still in the
// inbound) is removed and the bundle is unpacked again. NAME.PACKETS/
// (killed in 4-6) is tossed first; a bundle of that name still in the
// inbound (killed between 4 and 5) is the bundle it came from, since a
// mailer does not receive a file over one of the same name, so step 5 is
// done for it first, and it is never unpacked twice.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/log.h"
#include "host/host.h"

namespace vmr {

// The statuses of UnpackBundleWhole.
namespace whole_unpack {
inline constexpr int kOk = 0;
inline constexpr int kUnknownPacker = 1;  // no archiver's signature matches
inline constexpr int kFailed = 2;         // the archiver failed, a packet is cut, the bound passed
inline constexpr int kNoRoom = 3;         // the output would not fit beside the reserve
}  // namespace whole_unpack

struct WholeUnpack {
  int status = whole_unpack::kOk;
  std::string reason;  // for kFailed and kNoRoom: what happened, for the log
  std::string folder;  // for kOk: NAME.PACKETS/ with the bundle's packets
};

inline constexpr char kUnpackingSuffix[] = ".UNPACKING";
inline constexpr char kUnpackedSuffix[] = ".PACKETS";

// Steps 1-5 for the received bundle `bundlePath`.
WholeUnpack UnpackBundleWhole(Host& host, const ProcessorConfig& config,
                              const std::string& bundlePath);

// At the start of a toss: removes the NAME.UNPACKING/ folders and answers
// the NAME.PACKETS/ folders to toss first, in name order, with step 5 done
// for any bundle of theirs still in the inbound. Each removal or
// completion is logged.
std::vector<std::string> TakeLeftBundleFolders(Host& host, const ProcessorConfig& config,
                                               LogWriter& log);

// Step 6 after the toss of `folder` (one TakeLeftBundleFolders or
// UnpackBundleWhole gave). A folder that still holds a packet (its toss
// stopped) stays as it is.
void CloseBundleFolder(Host& host, const ProcessorConfig& config, const std::string& folder);

// Removes `path` and everything in it, links removed and never followed.
// False when something stays.
bool RemoveTree(Host& host, const std::string& path);

}  // namespace vmr
