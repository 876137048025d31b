// Mailer conventions: how the processor tells the front-end mailer which
// files to send.
//
// The mailer named by mailerKind (core/config.h) decides the form:
//  - BinkleyTerm (and binkd): flow files in the outbound directory of the
//    destination's zone, named from the destination address
//    (binkleyName), one path per line, CR LF ended, with a prefix for what
//    the mailer does after sending: "^" delete, "#" truncate to 0 bytes.
//    binkd's busy flag (outbound/busy_flag.h) keeps Velmor from writing
//    under a session.
//  - FrontDoor: a file-attach netmail in the netmail folder
//    (attachForFrontDoor), FDRESCAN.NOW to make it rescan, and its
//    call-in-progress marker FDINSESS.* that the bundling respects
//    (mailerInCall).
//  - D'Bridge: bundles named for the destination (the bundling's job) and
//    DBRIDGE.RSN; no announcement here.
//
// Paths written for the mailer are full paths exactly as they are on disk:
// Linux names are case-sensitive and binkd resolves relative paths against
// its own working directory. Lines already in a flow file are compared
// without regard to letter case.
//
// How the bundling uses this for a BinkleyTerm system (docs/MAILERS.md):
//   BusyFlag flag = mailer.busyFlagFor(link.address);
//   bool mayAppend = flag.tryTake() == BusyFlag::Take::kTaken;
//   ... choose the bundle: without the flag never append, make a new one
//   ... pack
//   if (needsAttach) {
//     if (!flag.held()) flag.take();           // waits a bounded time
//     if (flag.held()) addFlowEntry(bundle, link.address, flavour, kTruncate, listed);
//     else log: busy, the bundle waits unannounced for a later run
//   }
//   flag.release();                             // or let it go out of scope
//
// Failures are status codes. The BinkleyTerm files use group 16
// ("Binkley attches: "): 161 the file cannot be opened for appending, 162
// it cannot be created, 163 it cannot be read, 164 the line cannot be
// written, 166 it cannot be closed. Attach messages report the *.MSG
// codes 151..156 of msgbase/msg_dir.h.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

#include "core/config.h"
#include "core/log.h"
#include "core/status.h"
#include "core/utils.h"
#include "datafiles/node_list.h"
#include "host/host.h"
#include "import/control_lines.h"
#include "msgbase/message.h"
#include "msgbase/msg_dir.h"
#include "msgbase/msg_folders.h"
#include "outbound/busy_flag.h"

namespace vmr {

// What the mailer does with a file after sending it.
enum class SendAction : std::uint8_t {
  kNone = 0,      // leave it alone
  kDelete = 5,    // "^" / KFS: a bare netmail packet
  kTruncate = 6,  // "#" / TFS: a bundle, which the bundling refills
};

enum class BinkleyFile { kFlow, kPacket };

// Eight upper-case hex digits naming a destination in the outbound: net
// and node; for a point, pointNet and the point when pointNet is not 0,
// else "P", the last three hex digits of the net and four of the point.
// The zone is not part of the name.
std::string BinkleyBaseName(const NetAddress& dest, std::uint16_t pointNet);

// The base name with the extension of `kind` and `flavour`: flow files
// .FLO .HLO .CLO .DLO, packets .OUT .HUT .CUT .DUT for none, hold, crash,
// direct; a flavour outside 0..3 gives the base name alone.
std::string BinkleyFileName(const NetAddress& dest, BinkleyFile kind, MailStatus flavour,
                            std::uint16_t pointNet);

// binkd keeps the files of a point in a directory of its boss's in the
// zone's outbound: the boss's net and node as eight lower-case hex digits
// and ".pnt" (2:250/106.7 -> "00fa006a.pnt/"), named as binkd makes it so
// that both programs meet in one directory (and one busy flag). With
// mailerKind BinkleyTerm, binkleyPointDirs on and a point: that name with
// a '/'; else empty.
std::string BinkleyPointDir(const ProcessorConfig& config, const NetAddress& dest);

// The base name of the files of `dest` in its directory: in a point
// directory eight hex digits of the point ("00000007"), else
// BinkleyBaseName with pointNet.
std::string BinkleyBaseFor(const ProcessorConfig& config, const NetAddress& dest);

// The directory that holds the flow files, busy flag and bundles of `dest`:
// the zone's outbound (BundleDirectory) + BinkleyPointDir, a point
// directory that exists in another letter case taken as it is on disk.
// Ends with '/'. Not created here.
std::string OutboundDirFor(Host& host, const ProcessorConfig& config, const NetAddress& dest);

// Creates the point directory of `dest` (OutboundDirFor) when it is
// missing; nothing for a destination without one. The outbound itself is
// never made here.
[[nodiscard]] DosError MakePointDir(Host& host, const ProcessorConfig& config, const NetAddress& dest);

// The rescan semaphore of the mailer: semaphoreDir + FDRESCAN.NOW for
// FrontDoor, + DBRIDGE.RSN for D'Bridge; empty for BinkleyTerm.
std::string RescanSemaphorePath(const ProcessorConfig& config);

// The text the run shows and logs after a reattach run: "Reattache
// command can't run on D'Bridge systems" for D'Bridge (reattach is not
// started then), "Error while reattache arcmail packets" when `error` is
// not 0, "<count> file attaches for arcmail packets created" when count
// is above 0 (the run then has written mail for the mailer), else "No new
// file attaches created".
std::string ReattachText(std::uint8_t mailerKind, ErrorCode error, std::uint16_t count);

// What the mailer conventions use of the run. Every reference must
// outlive the Mailer.
struct MailerRun {
  Host& host;
  const ProcessorConfig& config;
  MsgDirStore& store;                // attach messages into netmailDir
  MsgFolders& folders;               // the netmail folder's counter
  const ControlLineSettings& lines;  // PID line, INTL decision
  MessageSerials& serials;           // MSGID serial numbers
  std::ostream& screen;
  LogWriter* log = nullptr;          // null: nothing is logged
  BusyRules busy;
};

class Mailer {
 public:
  explicit Mailer(MailerRun run) : run_(run) {}
  Mailer(const Mailer&) = delete;
  Mailer& operator=(const Mailer&) = delete;

  // The name of a flow file or packet of `dest` relative to the zone's
  // outbound: BinkleyFileName with the run's pointNet, or for a point kept
  // in its boss's point directory that directory + "0000pppp" + the
  // extension ("00fa006a.pnt/00000007.CLO").
  std::string binkleyName(const NetAddress& dest, BinkleyFile kind, MailStatus flavour) const;

  // Writes a FrontDoor file-attach message for `file` into netmailDir
  // under the folder's netmail counter: from `sender`, to "Sysop" when the
  // sender is "ARCmail" else link.sysopName, subject the full path of the
  // file as on disk, from link.ourAddress to link.address, dated now,
  // attribute private + file attached + kill/sent + local (0191h), hold
  // adds 0200h (0391h), crash adds 0002h (0193h). The text: PID and MSGID
  // lines, across zones INTL, and when an action or the direct flavour
  // applies the line 01h "FLAGS" + " TFS" (truncate) or " KFS" (delete)
  // + " DIR" (direct) + CR. A path longer than the 72 characters of the
  // subject cannot be named: 152 and nothing is written. 7 when the text
  // buffer cannot hold the identity lines, 8 when it cannot hold the FLAGS
  // line; else the store's status. Success marks mail written for the
  // mailer.
  [[nodiscard]] ErrorCode attachForFrontDoor(const std::string& file, const std::string& sender,
                               const NodeLink& link, MailStatus flavour, SendAction action);

  // Appends the line for `file` ("^" delete, "#" truncate, no prefix for
  // kNone; the path made full and as on disk) to the flow file of `dest`
  // and `flavour` in its directory (OutboundDirFor; a point directory is
  // made when missing),
  // creating the file
  // (upper-case name) when no flow file of that name exists in any letter
  // case. When a line equal to it in letter case is already there,
  // `alreadyListed` is set and nothing is written. A file that does not
  // end with a line end gets one before the new line. The line goes out in
  // one write. The caller holds the system's busy flag (busyFlagFor).
  [[nodiscard]] ErrorCode addFlowEntry(const std::string& file, const NetAddress& dest, MailStatus flavour,
                         SendAction action, bool& alreadyListed);

  // The same for a requested file name in the .REQ file of `dest`: the
  // name as given, no prefix.
  [[nodiscard]] ErrorCode addRequest(const std::string& fileName, const NetAddress& dest,
                       bool& alreadyListed);

  // FrontDoor: true when a file FDINSESS.* is in `markerDir` (empty = the
  // current directory). Other mailers: false.
  bool mailerInCall(const std::string& markerDir);

  // Creates `path` empty when it is not empty and no such file exists (in
  // any letter case); errors are ignored.
  void touchSemaphore(const std::string& path);

  // The busy flag of `dest` beside its flow files (BinkleyTerm only; for
  // the other mailers a flag that is taken at once), with the run's rules.
  // A point directory is made when missing, so that the flag can be.
  BusyFlag busyFlagFor(const NetAddress& dest);
  // BinkleyTerm: true when `dest` has a busy flag that is not stale.
  bool isBusy(const NetAddress& dest);

  // Announces again every bundle waiting in the outbound: in outboundDir
  // and then every zoneOutbounds directory, and then the point directory
  // of every point of `nodes` (BinkleyTerm with binkleyPointDirs), the files *.SU? .. *.SA? whose
  // last character is a digit or an upper-case letter, not empty, whose
  // first eight characters are the bundle base name of a system of
  // `nodes` (BundleBaseName of outbound/bundle_names.h). BinkleyTerm: a
  // "#" flow-file line under the system's busy flag (a flag that stays is
  // logged and the bundle left for a later run); FrontDoor: an attach message unless one for that path and
  // system is in the netmail folder, shown as "Create file attache for
  // <address padded to 20> (<path>)". `count` is the number of
  // announcements made; the first failure is returned, and the remaining
  // bundles are still announced. The plain packets of systems without an
  // archiver (*.PKT in the same directories, from our address towards
  // a system of `nodes`, which the bundling put there) are announced the
  // same way with "^" (delete after sending) and KFS. D'Bridge: nothing is
  // done (the run driver does not start it).
  [[nodiscard]] ErrorCode reattach(const NodeList& nodes, std::uint16_t& count);

  // True once an attach message has been written in this run: the run
  // result's "mail written for the mailer" (bit 8).
  bool mailWritten() const { return mailWritten_; }

 private:
  [[nodiscard]] ErrorCode addLine(const std::string& listPath, const std::string& line, bool& alreadyListed);
  // Announces `path` for `link` (flow line or attach); counts it when it
  // was not announced before; a failure goes into `first`.
  void reannounce(const NodeLink& link, const std::string& path, SendAction action,
                  std::uint16_t& count, ErrorCode& first);
  // The system of `nodes` a plain packet in the outbound is for, or null.
  const NodeLink* plainPacketOwner(const NodeList& nodes, const std::string& path);
  std::string fullPathOnDisk(const std::string& file);
  void logLine(const std::string& text);

  MailerRun run_;
  bool mailWritten_ = false;
};

}  // namespace vmr
