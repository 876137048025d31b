// The rescan of one area for one linked system: every stored message of
// the area goes into the system's packet, whatever its attributes say.
// The areafix service calls it when a system asks for an area's old mail,
// so it lives below the services and needs nothing of the runs.
#pragma once

#include <cstdint>

#include "core/config.h"
#include "core/status.h"
#include "datafiles/area_table.h"
#include "datafiles/node_list.h"
#include "host/host.h"
#include "msgbase/hudson_base.h"
#include "msgbase/msg_dir.h"
#include "outbound/outbound_packets.h"

namespace vmr {

struct RescanRun {
  Host& host;
  const ProcessorConfig& config;
  AreaTable& areas;
  HudsonBase& base;
  MsgDirStore& msgStore;
  OutboundPackets& packets;
};

// A directory area gives at most this many of its messages.
inline constexpr std::size_t kRescanDirectoryMessages = 200;

// Status 1: nothing to send. 2: not an area with stored messages (no such
// area, or above 200 without a directory). 7: no memory. Otherwise the
// status of the packet writing.
inline constexpr ErrorCode kRescanNothingToSend = 1;
inline constexpr ErrorCode kRescanNoStoredArea = 2;

// Sends every stored message of area `areaNumber` to `link`; `sent` counts
// them.
[[nodiscard]] ErrorCode rescanArea(RescanRun& run, std::uint16_t areaNumber, NodeLink& link,
                     std::uint32_t& sent);

}  // namespace vmr
