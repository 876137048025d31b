/*
 * Turns the per-run message counters of the node list into report rows and into raised totals in
 * the node file, with both functions skipping systems whose two counters are zero.
 */
#include "services/end_of_run.h"

#include "datafiles/node_file.h"

namespace vmr {

std::vector<LinkFigures> LinkFiguresOf(const NodeList& nodes) {
  std::vector<LinkFigures> rows;
  for (const NodeLink& node : nodes) {
    if (node.importCount == 0 && node.messageCount == 0) continue;
    rows.push_back({FormatAddress(node.address), node.importCount, node.messageCount});
  }
  return rows;
}

ErrorCode EndOfRunService(Host& host, const ProcessorConfig& config, const NodeList& nodes,
                          LogWriter& log) {
  std::vector<NodeRecordChange> changes;
  for (const NodeLink& node : nodes) {
    if (node.importCount == 0 && node.messageCount == 0) continue;
    log.Line('-', FormatAddress(node.address) + ": " + std::to_string(node.importCount) +
                      " received, " + std::to_string(node.messageCount) + " sent");
    // The lambda captures these two numbers by value, so each queued change carries its own counts
    // and needs no reference to the loop's node when it is applied later.
    const std::uint16_t received = node.importCount;
    const std::uint16_t sent = node.messageCount;
    changes.push_back({node.record.address, node.recordNumber, [received, sent](NodeRecord& r) {
                         // The sum is computed as int and cut back to 16 bits: 65530 + 10 = 65540
                         // is stored as 4.
                         r.totalImport = static_cast<std::uint16_t>(r.totalImport + received);
                         r.totalExport = static_cast<std::uint16_t>(r.totalExport + sent);
                       }});
  }
  // Without traffic the node file is not touched.
  if (changes.empty()) return status::kOk;
  const ErrorCode st = UpdateNodeRecords(host, NodeFilePath(config.systemDir), changes);
  if (st != status::kOk) log.Line('-', "Can't save the totals of the linked systems: " + statusText(st));
  return st;
}

}  // namespace vmr
