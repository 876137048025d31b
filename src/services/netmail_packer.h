// NetmailPacker: the PACK command. Netmail that lies in the netmail folder
// for other systems is packed for the mailer.
//
// A *.MSG file of the folder is packed when it is not marked sent or
// received, is not addressed to one of our addresses, is not locked by
// another program (a record lock held on any byte of it: the board program
// or an editor still has it in hand), and passes the four class switches
// (packHold, packCrash, packInTransit, packLocal: a message of a class
// whose switch is off stays) and the pack targets (packNetmailFor, see
// PackTargets). docs/SERVICES.md is the sysop's description.
//
// BinkleyTerm and binkd: the messages of one next hop and flavour are
// written into that hop's flavoured netmail packet in the outbound of its
// zone (.OUT normal, .CUT crash, .HUT hold, .DUT direct, named as the
// flow files are), under the hop's busy flag. An existing packet is never
// written in place: the old packet without its end, the new messages and
// a new end go into a file of their own beside it, which replaces the old
// one in one step (core/file_replacement.h). A failure or a killed run
// leaves the old packet exactly as it was. Only after the replacement are
// the messages marked sent (or erased, with kill/sent): a run killed in
// between sends those messages twice, which is preferred to losing them.
//
// Every packed message gets a Via line at the end of its text: our address
// towards the hop, the time, the product and its version.
//
// FrontDoor and D'Bridge send the netmail of the folder themselves: the
// packer leaves every message where it is and logs that it did.
#pragma once

#include <array>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/log.h"
#include "core/status.h"
#include "core/utils.h"
#include "datafiles/node_list.h"
#include "datafiles/node_record.h"
#include "host/host.h"
#include "msgbase/message.h"
#include "msgbase/msg_dir.h"
#include "outbound/mailer.h"

namespace vmr {

// The message classes the class switches and the target words name. A
// message may be in several (a local crash netmail is kLocal | kCrash).
namespace netmail_class {
inline constexpr unsigned kNormal = 1u << 0;     // neither crash, hold nor direct
inline constexpr unsigned kCrash = 1u << 1;      // the crash bit
inline constexpr unsigned kHold = 1u << 2;       // the hold-for-pickup bit
inline constexpr unsigned kDirect = 1u << 3;     // a FLAGS DIR line, or crash and hold together
inline constexpr unsigned kLocal = 1u << 4;      // the local bit
inline constexpr unsigned kInTransit = 1u << 5;  // not local: it came from another system
}  // namespace netmail_class

// The classes of a message read from the folder (FLAGS lines taken into
// the message).
unsigned NetmailClasses(const PackedMessage& message);

// The flavour a message goes out with: direct for FLAGS DIR or crash and
// hold together, else crash, else hold, else `normal` (the hop's netmail
// status from NODE.VMR, none for systems not in it).
MailStatus NetmailFlavour(const PackedMessage& message, MailStatus normal);

// The pack targets: every word of every non-empty packNetmailFor slot.
// A class word (NORMAL, CRASH, HOLD, DIRECT, LOCAL, INTRANSIT or
// IN-TRANSIT, any letter case) adds its class; any other word must be an
// address pattern as the configuration's rules write it. A message is
// packed when it is in one of the named classes (or none is named) and
// its destination matches one of the patterns (or none is given).
struct PackTargets {
  unsigned classes = 0;                  // 0: every class
  std::vector<AddressPattern> patterns;  // empty: every destination
  std::vector<std::string> unknown;      // words that are neither
  bool accepts(unsigned messageClasses, const NetAddress& dest) const;
};
PackTargets ReadPackTargets(const std::array<std::string, cfg::kPackNetmailSlots>& slots);

// The system a netmail for `dest` is handed to: the destination itself
// for crash, hold and direct netmail (points: their boss); for normal
// netmail the `via` of the first ROUTE rule that matches, else the
// destination, a point's boss in its place. A point whose boss is one of
// our addresses polls us and gets its mail itself.
NetAddress NextHop(const ProcessorConfig& config, const NetAddress& dest, MailStatus flavour);

// Whether an address is one of ours: the main address or an AKA in net,
// node and point, with the same zone, or zone 0, or the main zone (as the
// netmail import decides it).
bool IsOurNetmailAddress(const ProcessorConfig& config, const NetAddress& address);

// What the packer uses of the run. Every reference must outlive it.
struct NetmailPackerRun {
  Host& host;
  const ProcessorConfig& config;
  const NodeList& nodes;        // packet passwords and netmail flavours
  MsgDirStore& store;
  Mailer& mailer;               // packet names, flow files, busy flags
  TextPreparer& preparer;       // takes the INTL, FMPT and TOPT lines out
  LogWriter& log;
  std::ostream& screen;
  std::uint16_t& result;        // the run's result bits
  std::string productIdentifier;  // named in the Via line ("Velmor", "VMR-286")
};

struct NetmailPackCounts {
  std::uint16_t packed = 0;    // messages written into packets
  std::uint16_t erased = 0;    // of those, erased for kill/sent
  std::uint16_t files = 0;     // attached files announced
  std::uint16_t left = 0;      // chosen but left for a later run (busy, locked, failure)
};

class NetmailPacker {
 public:
  explicit NetmailPacker(NetmailPackerRun run) : run_(run) {}
  NetmailPacker(const NetmailPacker&) = delete;
  NetmailPacker& operator=(const NetmailPacker&) = delete;

  // Packs the folder `netmailDir`. The first failure is answered (113 an
  // existing packet that is not whole, 112, 114, 116 writing the new one,
  // 7 no text buffer); the other hops are still packed. A hop whose busy
  // flag stays taken is logged and left for a later run without an error.
  [[nodiscard]] ErrorCode pack(const std::string& netmailDir);

  const NetmailPackCounts& counts() const { return counts_; }

 private:
  struct Chosen;
  struct Group;
  void choose(const std::string& dir, const FileInfo& file, const PackTargets& targets,
              std::vector<Group>& groups);
  [[nodiscard]] ErrorCode packGroup(const std::string& dir, Group& group);
  [[nodiscard]] ErrorCode writePacket(const std::string& dir, Group& group,
                                      const std::string& path);
  void announceFiles(Group& group);
  void finishMessage(const std::string& dir, const Chosen& chosen);
  void logLine(const std::string& text);

  NetmailPackerRun run_;
  NetmailPackCounts counts_;
  MessageText text_;
};

}  // namespace vmr
