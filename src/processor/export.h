// The export: local mail out of the message base and the *.MSG areas.
//
// Users of the BBS write their messages into the Hudson base (or into
// *.MSG directory areas) marked local and waiting to be sent. exportEchomail
// finds them, hands echomail to every linked system of its area through
// the outbound packets, with SEEN-BY and PATH built for the area, moves
// netmail of netmail boards into the netmail folder, and marks the stored
// messages sent. EXPMARK.VMR beside the base names the last message the
// scan looked at, so that the next run can resume behind it (quick scan).
//
// A message is marked sent in the base before it is handed on, so that
// two runs never send it twice. What the mark would otherwise cost is put
// right here:
// - EXPORTING.VMR beside the base names the message in hand from just
//   before its mark until it is in the packets (or the netmail folder). A
//   run killed in between leaves it named there; the next export marks it
//   waiting again and sends it (a link may then get it twice, which its
//   dupe check absorbs; it is never lost).
// - When handing it on fails (a full disk, no file handle), the message is
//   marked waiting again at once and the log names its board and number;
//   the scan stops there and the quick-scan mark stays in front of it, so
//   the next run sends it.
// - In network mode the header is read again under the lock before it is
//   marked: a message that another exporter took meanwhile is left alone.
//
// Statuses: 6 no room on the work drive, 7 no memory, otherwise the last
// directory area's status; a failure inside the base scan is logged and
// the directory areas are processed all the same.
#pragma once

#include <array>
#include <cstdint>
#include <ostream>
#include <string>

#include "core/config.h"
#include "core/log.h"
#include "core/status.h"
#include "datafiles/area_table.h"
#include "datafiles/node_list.h"
#include "host/host.h"
#include "import/control_lines.h"
#include "import/dupe_db.h"
#include "msgbase/hudson_base.h"
#include "msgbase/msg_dir.h"
#include "msgbase/msg_folders.h"
#include "outbound/outbound_packets.h"

namespace vmr {

// Everything of the run that the export works with; it must outlive the
// export.
struct ExportRun {
  Host& host;
  const ProcessorConfig& config;
  AreaTable& areas;
  NodeList& nodes;
  HudsonBase& base;
  MsgDirStore& msgStore;
  MsgFolders& folders;
  DupeLinkDatabase& databases;
  OutboundPackets& packets;
  const ControlLineSettings& lineSettings;
  MessageSerials& serials;
  RunCounters& counters;
  LogWriter& log;
  std::ostream& screen;
  std::uint16_t& resultBits;
};

// EXPMARK.VMR: the last message the scan of the base looked at.
inline constexpr char kExportMarkFile[] = "EXPMARK.VMR";
inline constexpr std::size_t kExportMarkSize = 16;
struct ExportMark {
  std::uint16_t lastMsgNum = 0;
  std::uint16_t lastBoard = 0;
  MessageDateTime lastDateTime;
  friend bool operator==(const ExportMark&, const ExportMark&) = default;
};
std::array<std::uint8_t, kExportMarkSize> EncodeExportMark(const ExportMark& mark);
ExportMark DecodeExportMark(const std::array<std::uint8_t, kExportMarkSize>& bytes);

// The message in hand, beside the base while it is being exported.
inline constexpr char kExportJournalFile[] = "EXPORTING.VMR";

// Whether a stored message of the base is one to export: local, not
// deleted, echomail or netmail waiting.
bool IsWaitingLocalMessage(std::uint16_t hudsonAttr);

[[nodiscard]] ErrorCode exportEchomail(ExportRun& run);

// Exports the new local messages of one *.MSG directory area; `count` is
// the number exported.
[[nodiscard]] ErrorCode exportDirectoryArea(ExportRun& run, AreaEntry& area, bool fullScan,
                              std::uint16_t& count);

}  // namespace vmr
