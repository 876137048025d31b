// Deleting a conference: what the setup program does to the node and area
// files after a conference's description has been saved as empty.
//
// Every record of NODE.VMR in file order is read, the conference's switch
// (offset 15 + c) cleared, and the record written back; then every record
// of AREAS.VMR in file order is read, its conference set to 0 when it was
// c, and written back. Every record is rewritten, changed or not, just as
// the DOS setup program did; with the bytes kept as found, an unchanged
// record is rewritten with exactly the bytes it had.
#pragma once

#include "core/status.h"
#include "datafiles/area_file.h"
#include "datafiles/node_file.h"

namespace vmr {

// Both files must be open read-write. The first failure stops the walk and
// is returned (a NODE.VMR or an AREA.VMR code). A c outside 1..20 changes
// no record.
[[nodiscard]] ErrorCode DeleteConference(NodeFile& nodes, AreaFile& areas, int c);

}  // namespace vmr
