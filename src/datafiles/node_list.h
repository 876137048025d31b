// The run's list of linked systems: one NodeLink per record of NODE.VMR,
// in file order, and the links of every area taken from the records' link
// flags.
//
// ReadNodeFile is the processor's node file reader (the NodeFileReader of
// the run driver): it reads NODE.VMR from the system directory once per
// run, after the area table has been loaded, and fills both. docs/NODES.md
// tells where each field of a NodeLink comes from.
//
// A NodeLink has two halves. The settings half is made from the record and
// the configuration and does not change during the run. The state half
// (marks per message, the outbound packet and bundle of the run) starts
// empty and belongs to the toss, the export and the outbound writer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/status.h"
#include "core/utils.h"
#include "datafiles/area_table.h"
#include "datafiles/node_record.h"
#include "host/host.h"

namespace vmr {

inline constexpr std::size_t kSysopNameMax = 36;
inline constexpr std::size_t kPacketPasswordMax = 8;
inline constexpr std::size_t kOutboundPathMax = 79;

struct NodeLink {
  // ---- where it came from ----
  std::uint32_t recordNumber = 0;  // position in NODE.VMR (0 = first record)
  NodeRecord record;               // the record as read, for the services that edit it

  // ---- settings for the run ----
  NetAddress address;  // the system; mail for it is addressed here
  std::string domain;  // the domain of the network we share with it, may be empty
  NetAddress ourAddress;  // our address towards the system
  std::string ourDomain;
  // A second address the system is recognised by when its packets and
  // left-over packets are matched; the node file has room for one address
  // only, so this is the same as `address`.
  NetAddress altAddress;
  std::string sysopName;       // userName upper-cased (UpperCaseNational), at most 36
  std::string packetPassword;  // arcmailPassword, at most 8
  ArchiverCode echoArcCode = ArchiverCode::kNoArc;
  ArchiverCode netmailArcCode = ArchiverCode::kNoArc;
  MailStatus arcmailStatus = MailStatus::kNone;
  MailStatus netmailStatus = MailStatus::kNone;
  bool appendArcmail = false;
  bool exportByName = false;
  // "Node is Passive": the sysop expects the system to get no mail for a
  // while (a holiday, a broken line). It still may send us mail and stays
  // linked to its areas; nothing is sent to it.
  bool passive = false;
  // The system may be sent mail at all: not passive and with a real
  // address (net and node not both 0, which no FidoNet system has).
  bool exportAllowed = false;
  std::uint16_t maxBundleKB = 0;       // 0 = no limit
  std::uint16_t maxBundleAgeDays = 0;  // 0 = none

  // ---- per message ----
  bool seenMark = false;        // sent the message or already in its SEEN-BY
  bool gotThisMessage = false;  // the message has been written for it

  // ---- per run: the outbound packet and bundle ----
  std::unique_ptr<HostFile> packetFile;  // while the packet is open
  std::string packetName;                // current packet, at most 79; empty = none
  std::string bundleName;                // bundle chosen this run, at most 79; empty = none yet
  bool isEchoPacket = false;
  bool packetExists = false;
  bool packetOpen = false;
  std::uint32_t packetBytes = 0;
  // Bytes of the packet file that hold the header and whole messages (the
  // end mark not counted): a failed write is cut back to here, and a
  // reopened packet goes on from here.
  std::uint64_t packetLength = 0;
  // A write into the packet failed and could not be cut back, or its end
  // mark could not be written: it must not be bundled as it stands.
  bool packetFaulty = false;
  std::uint16_t messageCount = 0;  // messages written for it this run
  // Of those, the messages in the current packet: a packet that is not
  // handed to the mailer takes them off messageCount again.
  std::uint16_t packetMessages = 0;
  std::uint16_t importCount = 0;   // messages received from it this run
  bool needsAttach = false;
};

// The run's node list, in NODE.VMR order. An area's links are indices into
// it, so it must not be reordered once the areas are linked.
using NodeList = std::vector<NodeLink>;

// What the node list takes from outside NODE.VMR. The node record has no
// field for the bundle limits, so they are settings of the run.
struct NodeListSettings {
  // The first rule whose pattern matches a system gives its limits; none
  // matching leaves both at 0 (no limit).
  std::vector<BundleLimit> bundleLimits;
};

// The NodeLink of `record`, which is record `recordNumber` of NODE.VMR.
// Our address towards the system is the record's sender address, or the
// main address when the record leaves it all 0; both domains are the
// domain of the AKA equal to that address (empty when none is).
NodeLink MakeNodeLink(const NodeRecord& record, std::uint32_t recordNumber,
                      const ProcessorConfig& config, const NodeListSettings& settings);

// Reads NODE.VMR from config.systemDir (its name in any letter case) into
// `nodes` in file order, then links the areas (LinkAreas). 71 when the file
// cannot be opened (a missing file included: the processor does not guess
// that the sysop meant to have no links), 79 when its size is not a
// multiple of 794, 73 on a read fault; `nodes` and the areas' links are
// left empty then. An empty file is a valid node file without systems.
[[nodiscard]] ErrorCode ReadNodeFile(Host& host, const ProcessorConfig& config,
                       const NodeListSettings& settings, NodeList& nodes, AreaTable& areas);

// Fills every area's links from the link flags of the systems: system i is
// linked to area a when its record's flag for a is 1. The links of an area
// are grouped by zone (ascending), in node list order within a zone. Flags
// of free area numbers are ignored.
void LinkAreas(const NodeList& nodes, AreaTable& areas);
// The same for one area, as when an area is made during a run.
void LinkArea(const NodeList& nodes, AreaEntry& area);

// The path of NODE.VMR in a system directory (empty = current directory).
std::string NodeFilePath(const std::string& systemDir);

}  // namespace vmr
