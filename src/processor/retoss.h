// The retoss of the bad folders: `velmor RETOSS`.
//
// A message the toss could not place (a bad message: no area for its tag;
// an illegal import: its sender is not linked to the area) is kept in the
// folder of BADMESSAGES or ILLEGALMESSAGES behind a header that names the
// tag and the sender (outbound/aside_store.h). Once the sysop has made the
// area, or linked the system, the retoss takes the messages whose cause is
// gone back through the toss: they are written into a packet from their
// sender in the unpack directory (INPACKETS), which the toss of the same
// run reads first, as it reads a packet a killed run left there; it
// stores, forwards and checks them as any other. The others stay where
// they are, with their header. Only folders of *.MSG files are retossed:
// a board of the Hudson base used as a put-aside destination is left
// alone.
//
// A message's cause is gone when its sender (the address of its header)
// is a system of NODE.VMR and
//   - its area exists now and the sender is linked to it (or the illegal
//     check is off), or
//   - its area does not exist and the sender may create areas: the toss
//     then installs the area as it would have the first time.
//
// Order of writes, for the messages of one sender at a time:
//   1. the packet is written whole into the unpack directory under a name
//      the toss does not read (RETOSSnn.$PK), without a name until it is
//      whole (FileReplacement::placeAsNew);
//   2. RETOSS.VMR in the message-base directory is put in place in one
//      step: it names that file, the packet name it is to get and each
//      bad message file taken, with its size;
//   3. the file is renamed to its packet name (*.PKT): from here the toss
//      reads it;
//   4. the bad message files are removed;
//   5. RETOSS.VMR is removed.
// What a killed retoss leaves: before 2, a RETOSSnn.$PK without a journal,
// which the next retoss removes (the messages are still in the bad
// folder); from 2 on, the journal, by which the next retoss renames the
// packet if that was still to be done and removes the bad message files
// still there whose size is as recorded. So a message is never both in
// the bad folder and in a packet once the next retoss has started, and
// never in neither. Until that next retoss, an import tosses the packet
// of step 3 as any other; the bad files left beside it are removed by the
// retoss's recovery, not tossed again.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/log.h"
#include "core/status.h"
#include "datafiles/area_table.h"
#include "datafiles/node_list.h"
#include "host/host.h"
#include "msgbase/msg_dir.h"

namespace vmr {

inline constexpr char kRetossJournalName[] = "RETOSS.VMR";

struct RetossRun {
  Host& host;
  const ProcessorConfig& config;
  AreaTable& areas;
  NodeList& nodes;
  MsgDirStore& msgStore;
  LogWriter& log;
  std::ostream& screen;
};

// What a bad message's header says: the area tag, the kind word ("BAD
// MESSAGE", "ILLEGAL IMPORT", ...) and the sender, and where the
// message's own text begins behind it. `ok` is false for a text without
// such a header.
struct PutAsideHeader {
  bool ok = false;
  std::string areaTag;
  std::string word;
  NetAddress sender;
  std::size_t textStart = 0;
};
PutAsideHeader ReadPutAsideHeader(const MessageText& text, std::size_t length);

struct RetossCounts {
  std::uint32_t retossed = 0;  // messages moved into packets
  std::uint32_t kept = 0;      // messages left with their reason
};

// Completes or removes what a killed retoss left (see above). A failure
// is logged and answered; the retoss must not go on then.
[[nodiscard]] ErrorCode FinishRetoss(RetossRun& run);

// Moves the messages of the bad and illegal folders whose cause is gone
// into packets in the unpack directory, sender by sender, and logs what
// it did. 6 (no room on the disk) or the *.MSG-file codes when a packet
// cannot be written; what was moved before stays moved.
[[nodiscard]] ErrorCode RetossBadFolders(RetossRun& run, RetossCounts& counts);

}  // namespace vmr
