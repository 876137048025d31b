/*
 * Takes conference `c` out of both files record by record, nodes first; a failure partway leaves
 * the records already rewritten as changed.
 */
#include "datafiles/conference_deletion.h"

namespace vmr {

ErrorCode DeleteConference(NodeFile& nodes, AreaFile& areas, int c) {
  std::uint32_t count = 0;
  if (ErrorCode e = nodes.count(count)) return e;
  for (std::uint32_t k = 0; k < count; ++k) {
    NodeRecord node;
    if (ErrorCode e = nodes.read(k, node)) return e;
    node.setConference(c, false);
    if (ErrorCode e = nodes.rewrite(k, node)) return e;
  }
  if (ErrorCode e = areas.count(count)) return e;
  for (std::uint32_t k = 0; k < count; ++k) {
    AreaRecord area;
    if (ErrorCode e = areas.read(k, area)) return e;
    // Without the range test, a `c` of 30 would clear an area whose stored byte is 30.
    if (c >= 1 && c <= kConferenceCount && area.conference == c) area.conference = 0;
    if (ErrorCode e = areas.write(k, area)) return e;
  }
  return status::kOk;
}

}  // namespace vmr
