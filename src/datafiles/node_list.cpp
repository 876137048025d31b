/*
 * Builds the list of linked systems from the node records and the configuration, then gives the
 * areas the systems linked to them. ReadNodeFile drives both steps: MakeNodeLink turns a record
 * into a NodeLink, and LinkAreas fills the areas' links with indexes into that list. The indexes
 * hold only while the list keeps its order, so LinkAreas must run again after it changes.
 */
#include "datafiles/node_list.h"

#include <algorithm>

#include "datafiles/node_file.h"

namespace vmr {

namespace {

std::string DomainOf(const NetAddress& address, const ProcessorConfig& config) {
  for (const AkaEntry& aka : config.akas) {
    if (aka.address == address) return aka.domain;
  }
  return std::string();
}

// The first matching pattern wins, so a narrow pattern works only when it stands before a wider
// one that also matches. Null leaves the link's limits at their defaults.
const BundleLimit* LimitFor(const NetAddress& address, const NodeListSettings& settings) {
  for (const BundleLimit& limit : settings.bundleLimits) {
    if (MatchPattern(address, limit.pattern)) return &limit;
  }
  return nullptr;
}

}  // namespace

std::string NodeFilePath(const std::string& systemDir) {
  return NormaliseDir(systemDir) + kNodeFileName;
}

NodeLink MakeNodeLink(const NodeRecord& record, std::uint32_t recordNumber,
                      const ProcessorConfig& config, const NodeListSettings& settings) {
  NodeLink link;
  link.recordNumber = recordNumber;
  link.record = record;
  link.address = record.address;
  link.altAddress = record.address;
  // Records written before the setup program filled in our address leave
  // it all 0; packets from 0:0/0 would be refused by every link.
  link.ourAddress = record.senderAddress();
  if (link.ourAddress == NetAddress{}) link.ourAddress = config.mainAddress;
  // Looked up after the fallback above, so it belongs to the address really used; it is empty when
  // no aka has that address.
  link.ourDomain = DomainOf(link.ourAddress, config);
  link.domain = link.ourDomain;
  link.sysopName = UpperCaseNational(record.userName).substr(0, kSysopNameMax);
  link.packetPassword = record.arcmailPassword.substr(0, kPacketPasswordMax);
  link.echoArcCode = record.arcProgram;
  link.netmailArcCode = record.netmailArcProgram;
  link.arcmailStatus = record.arcmailStatus;
  link.netmailStatus = record.netmailStatus;
  link.appendArcmail = record.appendArcmail;
  link.exportByName = record.exportByName;
  link.passive = record.passive;
  // The zone alone does not count: 2:0/0 is not a real address and gets no export.
  const bool realAddress = record.address.net != 0 || record.address.node != 0;
  link.exportAllowed = !record.passive && realAddress;
  if (const BundleLimit* limit = LimitFor(record.address, settings)) {
    link.maxBundleKB = limit->maxKB;
    link.maxBundleAgeDays = limit->maxAgeDays;
  }
  return link;
}

ErrorCode ReadNodeFile(Host& host, const ProcessorConfig& config,
                       const NodeListSettings& settings, NodeList& nodes, AreaTable& areas) {
  nodes.clear();
  std::vector<NodeRecord> records;
  const ErrorCode e = LoadNodeFile(host, NodeFilePath(config.systemDir), records);
  if (e == status::kOk) {
    nodes.reserve(records.size());
    for (std::size_t k = 0; k < records.size(); ++k) {
      nodes.push_back(
          MakeNodeLink(records[k], static_cast<std::uint32_t>(k), config, settings));
    }
  }
  // Runs after a failed load too; the list is then empty, so links left from before are cleared.
  LinkAreas(nodes, areas);
  return e;
}

void LinkArea(const NodeList& nodes, AreaEntry& area) {
  area.links.clear();
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    if (nodes[i].record.linkedTo(area.number)) area.links.push_back(i);
  }
  // Stable, so systems of one zone keep their file order: zones 2, 1, 2 at indexes 0, 1, 2 give 1,
  // 0, 2.
  std::stable_sort(area.links.begin(), area.links.end(), [&nodes](std::size_t a, std::size_t b) {
    return nodes[a].address.zone < nodes[b].address.zone;
  });
}

void LinkAreas(const NodeList& nodes, AreaTable& areas) {
  for (AreaEntry* area : areas.inNameOrder()) LinkArea(nodes, *area);
}

}  // namespace vmr
