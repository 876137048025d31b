// Bundles: the outbound packets of a run compressed into arcmail bundles
// (or handed over as they are), and received bundles unpacked for the toss.
//
// Outbound. bundleNode takes the packet of one system (its NodeLink's
// packetName, closed) and
//  - with no archiver for it (code 0, or a slot without a pack command)
//    hands the packet over as it is ("Plain packet for"): it is renamed
//    (not copied) into the system's outbound directory under a packet
//    name no file there has (NNNNNNNN.PKT), and announced the way each
//    mailer takes a plain packet: a "^" flow-file line for binkd and
//    BinkleyTerm (sent, then deleted), a file-attach message with KFS for
//    FrontDoor; D'Bridge takes it under the system's D'Bridge name when no
//    file of that name waits. Only then do its messages count as sent;
//    a packet that cannot be announced goes back to outPacketDir for a
//    later run. A run killed between the rename and the announcement
//    leaves the packet in the outbound, where REATTACH finds it;
//  - else chooses the bundle (bundle_names.h): the one chosen earlier in
//    this run, the D'Bridge name, or the last bundle waiting for the system
//    when appendArcmail allows it (size and age limits), else a new
//    BASE.DDS. Whatever the choice, nothing is appended while binkd holds
//    the system's busy flag, or while FrontDoor is in a call in network
//    mode: the mailer may be sending that bundle, and binkd truncates it
//    to the length it sent. A new bundle is made beside it instead. Shows
//    "Updating"/"Creating" + " arcmail-packet for " + address, and runs
//    the pack command (program_runner.h);
//  - on success, that is the archiver ended with 0 and the bundle exists
//    and has grown, has the mailer announce it (BundleAnnouncer) when a
//    new file was made (for binkd also a waiting bundle it appended to,
//    which a killed run may have left unannounced; a flow file never gets
//    a line twice), and only then deletes the packet. When the mailer
//    cannot be told ("Can't create file attache for "), the packet stays
//    for a later run and a bundle made for it alone is removed;
//  - on failure logs "Error during arc mail for ADDRESS; " + the pack
//    command + " Exitcode N" (" Exitcode 0, but wrote no bundle" for an
//    archiver that claimed success), or "DOS: " + the DOS error text when
//    the archiver did not start, removes what it left of a new bundle, and
//    leaves the packet in outPacketDir, where bundleLeftovers of a later
//    run finds it.
// A packet that could not be finished (its last write failed, or its end
// mark could not be written: packetFaulty) is not bundled at all; it stays
// in outPacketDir, and bundleLeftovers ends it behind its last whole
// message (RepairOutboundPacket) before bundling it.
// In every case the link's packet is over: packetExists, packetName and
// packetBytes are cleared, so the next message starts a new packet, which
// goes into the same bundle (bundleName).
//
// Inbound. unpackBundle runs the unpack command of the archiver whose
// signature the bundle carries, with unpackDir, and then deletes the
// bundle or keeps it renamed with "~" two places before the end of its
// name (0000FFFA.MO1 -> 0000FFFA.~O1). A bundle from
// outside may carry anything: entries named "../x" or "/etc/x", symbolic
// links named like packets. The archive commands of VELMOR.CFG extract
// without paths, and the toss takes only regular files from unpackDir
// (Host::findFiles never returns links); the name of the bundle itself is
// passed as one argument or refused (program_runner.h).
#pragma once

#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <utility>

#include "core/config.h"
#include "core/log.h"
#include "core/run_mode.h"
#include "core/status.h"
#include "core/utils.h"
#include "datafiles/node_list.h"
#include "host/host.h"
#include "outbound/mailer.h"
#include "outbound/outbound_packets.h"

namespace vmr {

// How the bundling tells the mailer about a new file. The run adapts its
// Mailer (outbound/mailer.h) to this; tests record the calls.
class BundleAnnouncer {
 public:
  virtual ~BundleAnnouncer() = default;
  // BinkleyTerm: a flow-file line for `file` to link.address.
  [[nodiscard]] virtual ErrorCode addFlowEntry(const std::string& file, const NodeLink& link,
                                 MailStatus flavour, SendAction action) = 0;
  // FrontDoor: a file-attach message from "ARCmail" for `file`.
  [[nodiscard]] virtual ErrorCode attachForFrontDoor(const std::string& file, const NodeLink& link,
                                       MailStatus flavour, SendAction action) = 0;
  // FrontDoor has a call in progress (its FDINSESS.* marker is present).
  virtual bool mailerInCall() = 0;
  // BinkleyTerm: takes the system's busy flag for the time its bundle and
  // flow file are changed, without waiting; false when another program
  // (binkd in a session with the system) holds it. Mailers without busy
  // flags always answer true.
  virtual bool takeSystem(const NodeLink&) { return true; }
  virtual void releaseSystem(const NodeLink&) {}
};

// The run's announcer: the mailer's conventions (outbound/mailer.h). A
// BinkleyTerm flow file is changed only under the system's busy flag, so
// that binkd does not rewrite it under us: takeSystem holds the flag until
// releaseSystem; a flow line for a system not held waits a bounded time
// for the flag (BusyFlag::take), and a flag that stays leaves the bundle
// unannounced for a later run or REATTACH (161).
class MailerAnnouncer : public BundleAnnouncer {
 public:
  MailerAnnouncer(Mailer& mailer, std::string markerDir)
      : mailer_(mailer), markerDir_(std::move(markerDir)) {}
  bool takeSystem(const NodeLink& link) override;
  void releaseSystem(const NodeLink& link) override { held_.erase(&link); }
  [[nodiscard]] ErrorCode addFlowEntry(const std::string& file, const NodeLink& link, MailStatus flavour,
                         SendAction action) override;
  [[nodiscard]] ErrorCode attachForFrontDoor(const std::string& file, const NodeLink& link, MailStatus flavour,
                               SendAction action) override {
    return mailer_.attachForFrontDoor(file, "ARCmail", link, flavour, action);
  }
  bool mailerInCall() override { return mailer_.mailerInCall(markerDir_); }

 private:
  Mailer& mailer_;
  std::string markerDir_;
  std::map<const NodeLink*, BusyFlag> held_;
};

// What the bundling works with; everything belongs to the run and must
// outlive the Bundler.
struct BundleRun {
  Host& host;
  const ProcessorConfig& config;
  NodeList& nodes;
  std::ostream& screen;
  LogWriter* log = nullptr;                // null or closed: nothing logged
  OutboundPackets* packets = nullptr;      // closes packets; null: none open
  BundleAnnouncer* announcer = nullptr;    // null: nothing is announced
  std::uint16_t* resultBits = nullptr;     // gets result::kMailForMailer
  // The processor runs in network mode (file sharing): a FrontDoor call in
  // progress then forbids appending to a waiting bundle.
  bool networkMode = false;
};

class Bundler : public PacketBundler {
 public:
  explicit Bundler(const BundleRun& run) : run_(run) {}
  Bundler(const Bundler&) = delete;
  Bundler& operator=(const Bundler&) = delete;

  // Compresses or hands over the (closed) packet of `link`, tells the
  // mailer, and ends the packet's life (see above). Failures are shown and
  // logged here, never passed on.
  void bundleNode(NodeLink& link) override;

  // Closes every open packet, then bundles every system with a packet.
  // Returns the first failure to finish a packet or to bundle it (a
  // failing archiver is logged with its command line as it was run, and
  // counts as 112 "Can't create"): such a packet stays in outPacketDir.
  [[nodiscard]] ErrorCode closeAndBundleAll() override;

  // Bundles the packets left in outPacketDir ("*.PKT"): each is shown and
  // logged as "Packing ArcMail for " (header byte 39 set) or "Packing
  // NetMail for " + destination, and bundled for the system whose address
  // (or altAddress) is the destination, zone included (a header without a
  // zone counts as our main zone). A packet that cannot be read, is for
  // one of our own addresses, matches no system, or cannot be finished
  // (RepairOutboundPacket) stays. Returns the first failure as
  // closeAndBundleAll does.
  ErrorCode bundleLeftovers();

  // The pack step for one packet: the archiver status (0 = success; the
  // exit code, or DOS error + 256 when the archiver did not start). Sets
  // link.bundleName and link.needsAttach. A packet whose name the chosen
  // bundle already holds is renamed first to a number it does not hold;
  // `packetPath` then names it.
  int pack(std::string& packetPath, NodeLink& link, int arcCode, MailStatus flavour);

 private:
  // The packet of a system without an archiver, handed over as it is
  // (see above). False when it stays for a later run (logged here).
  bool handOverPlainPacket(const std::string& packetPath, NodeLink& link);
  std::string chooseBundle(NodeLink& link, const std::string& bundleDir,
                           std::uint64_t packetSize, MailStatus flavour, bool& updating);
  // False when the mailer could not be told (logged here).
  bool announce(NodeLink& link, const std::string& file, bool isEcho, bool isBundle);
  void stepPastNamesInBundle(std::string& packetPath, const std::string& bundle);
  void reportFailure(const NodeLink& link, int arcCode, int status);
  void logLine(char marker, const std::string& text);
  bool mayAppend();

  BundleRun run_;
  // The first packet of closeAndBundleAll (or bundleLeftovers) that could
  // not be finished or bundled.
  ErrorCode firstFailure_ = status::kOk;
  // The archiver's command line of the last pack, %1 and %2 filled in.
  std::string lastCommandLine_;
  // While one system is bundled: another program holds its busy flag.
  bool systemBusy_ = false;
  // The last pack made its bundle rather than appending to one.
  bool newBundle_ = false;
};

// The pack status of an archiver that ended with 0 but left no bundle, or
// one that did not grow; reported as "Exitcode 0, but wrote no bundle".
inline constexpr int kBundleNotWritten = 0x10000;

// The statuses of unpackBundle.
namespace unpack_status {
inline constexpr int kOk = 0;
inline constexpr int kUnknownPacker = 1;  // no archiver's signature matches
inline constexpr int kFailed = 2;         // not started, or a non-zero exit code
}  // namespace unpack_status

// Unpacks the received bundle `bundlePath` into config.unpackDir with the
// unpack command of the archiver IdentifyArchiver finds. After success the
// bundle is deleted when deleteProcessedFiles is set, else renamed to
// UsedBundleName (a file of that name is deleted first). A failed bundle is
// left as it is: renaming it is the toss's business.
int unpackBundle(Host& host, const ProcessorConfig& config, const std::string& bundlePath);

// The name a processed bundle is kept under: the character two places
// before the end becomes "~" ("0000FFFA.MO1" -> "0000FFFA.~O1"), so the
// toss's search for bundles passes it over.
std::string UsedBundleName(const std::string& bundlePath);

}  // namespace vmr
