// The netmail import: netmail met in packets is filed into the netmail
// folder, and one pass over that folder then handles what lies there.
//
// Netmail reaches the processor as loose packets from the mailer, inside
// echomail packets, and as *.MSG files that the BBS, the mailer or this
// processor put into the netmail folder. FileNetmailFromPacket files a
// netmail of a packet as the next *.MSG file of the folder (the toss calls
// it from its packet handler). NetmailFolderPass then walks the folder
// once (the Import command after the toss, AREAFIX and FILEFIX after the
// packet import):
//  - forward rules copy a netmail to their targets (the source is erased
//    with the rule's KILL switch, else it carries the forwarded mark);
//  - readdress rules give a netmail a new destination;
//  - netmail for one of our addresses goes to the areafix or filefix
//    service, or into the Netmail board of its address, or is killed when
//    it is empty and the sysop asked for that; what was handled is marked
//    received (or erased with killProcessedRequests);
//  - netmail for other systems stays where it is for the netmail packer
//    and the mailer.
//
// A netmail is never lost here: a file whose move into the base or whose
// request could not be done stays in the folder unmarked, and the scan
// mark stays below it so that the next pass takes it again. Two small
// files beside n.MSG make the pass safe against a killed run:
//  - n.VMB records a move into the base before the base is written and is
//    removed once n.MSG is marked received (or erased), so a later pass
//    finds the message already in the base instead of storing it twice;
//  - n.RDR is the complete new form of a readdressed n.MSG, written before
//    the old file goes and renamed into its place; a later pass finishes
//    an interrupted swap or drops an unfinished n.RDR.
// The forward copies of one rule are all or nothing: when one cannot be
// stored, those already made are erased and the source stays as it was.
//
// Failures are status codes. Statuses above 10 of one file are shown and
// logged and the pass goes on with the next file; a status of 10 or less
// (memory, a base that is full or cannot be locked) ends the pass and is
// the run's.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

#include "core/config.h"
#include "core/log.h"
#include "core/status.h"
#include "datafiles/area_table.h"
#include "host/host.h"
#include "import/link_db.h"
#include "import/message_handler.h"
#include "msgbase/hudson_base.h"
#include "msgbase/message.h"
#include "msgbase/msg_dir.h"
#include "msgbase/msg_folders.h"
#include "processor/netmail_journal.h"
#include "services/request_services.h"

namespace vmr {

// What the netmail import works with; all of it belongs to the run and
// must outlive the calls.
struct NetmailRun {
  Host& host;
  const ProcessorConfig& config;
  AreaTable& areas;
  HudsonBase& base;  // open
  MsgDirStore& store;
  // The run's folder records: the netmail folder's netNumber names the
  // number new netmail files get.
  MsgFolders& folders;
  LogWriter& log;
  RunCounters& counters;
  std::uint16_t& result;  // the run's result bits (run_driver.h)
  std::ostream& screen;
  // Reads the text of a folder file with its INTL, FMPT and TOPT lines
  // taken out into the message (the control-line module's preparer).
  TextPreparer& preparer;
  // The reply chains; used when useLinkDatabase is on. May be nullptr.
  LinkTable* links = nullptr;
  // The areafix and filefix services; nullptr while the processor has
  // none. A request for a missing service stays in the folder untouched
  // and the log says that the service is not available.
  RequestServices* services = nullptr;
  // What makes a packet read again file its netmail once; may be null.
  NetmailJournal* journal = nullptr;
};

// Whether a destination is one of ours: an AKA (the main address counts
// as one) with its net, node and point, and the same zone, or the
// destination's zone 0, or the destination's zone our main zone.
bool IsOwnAddress(const ProcessorConfig& config, std::uint16_t zone, std::uint16_t net,
                  std::uint16_t node, std::uint16_t point);

// The first forward rule (readdress rule) whose name equals the upper-cased
// toName and whose pattern matches the destination; nullptr when none does.
const ForwardRule* ApplyForwardRules(const ProcessorConfig& config, const PackedMessage& message);
const ReaddressRule* ApplyReaddressRules(const ProcessorConfig& config,
                                         const PackedMessage& message);

// One netmail for us, read from folder file `number`: the areafix or the
// filefix service, or a move into the Netmail board of its destination
// (or of its netmailBoardGroups entry) unless the addressee is one of the
// externalNames. `handled` tells whether the file may now be marked
// received or erased. A request that has no service to go to, and a move
// that failed, leave `handled` false and `pending` true: the file must be
// looked at again by a later pass.
[[nodiscard]] ErrorCode HandleOwnNetmail(NetmailRun& run, const std::string& folder, std::uint16_t number,
                           PackedMessage& message, MessageText& text, bool& handled,
                           bool& pending);

// Files one netmail of a packet (the toss's handler calls it once it has
// looked up the Netmail area: areaTag holds that area's name when there
// is one). Counts the netmail in `counters`; netmail for another system
// gets the in-transit bit; an empty netmail for us is only counted as
// killed when killEmptyMessages is on; everything else becomes the next
// *.MSG file of netmailDir (result bit 8). A failed store is the status
// and ends the packet. With the run's journal, a netmail that an earlier
// read of the packet at `packetPath` filed is skipped (netmail_journal.h).
[[nodiscard]] ErrorCode FileNetmailFromPacket(NetmailRun& run, PacketCounters& counters,
                                              PackedMessage& message, const MessageText& text,
                                              const std::string& packetPath = {});

// The pass over the netmail folder `folder` (netmailDir). With `rescan`
// the scan mark of MSGINFO.VMR is not used and every file is looked at
// (those marked received are still skipped). `count` gets 1 for every file
// looked at. Answers 7 when the text buffer cannot be had (nothing is
// done), or the status of 10 or less that ended the pass; 0 otherwise.
[[nodiscard]] ErrorCode NetmailFolderPass(NetmailRun& run, const std::string& folder, bool rescan,
                            std::uint16_t& count);

}  // namespace vmr
