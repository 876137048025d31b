// The export list: a text file that names the *.MSG directory areas an
// export run scans.
//
// One echo name per line; at most the first 40 characters of a line count
// (an echo tag has no more), and names are compared in upper case, so the
// list may be written in any letter case. Blanks and tabs around a name
// and the CR of a DOS line end are ignored; an empty line is skipped, and
// a Ctrl-Z ends the file as it ended DOS text files. Names that match no
// area are ignored.
//
// Only directory areas are restricted: applying the list clears the scan
// flag of every directory area and sets it again for those it names. The
// boards of the Hudson base are always scanned.
#pragma once

#include <string>

#include "core/status.h"
#include "datafiles/area_table.h"
#include "host/host.h"

namespace vmr {

// The export list's own file group: 201 "Can't open", 203 "Read fault".
inline constexpr ErrorCode kExportListFile = 20;

// Applies the list in `path` to the scan flags of `areas`. 201 when the
// file cannot be opened, and then no flag is changed (the export runs
// unrestricted). 203 when reading fails; the names read before stay set.
[[nodiscard]] ErrorCode ApplyExportList(Host& host, const std::string& path, AreaTable& areas);

}  // namespace vmr
