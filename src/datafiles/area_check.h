// The area description check: the last look at the area table before the
// message base is used. It refuses an area table with which the run would
// put mail where the sysop cannot have meant it to go: into the netmail
// folder, into another area's directory or board, into a board that does
// not exist, or out to the network with a false address. It says nothing
// about settings that merely look unusual; docs/AREAS.md lists every check
// and why it is there.
//
// Uses the message destinations after the configuration's destination
// texts have been turned into boards and directories.
#pragma once

#include <string>
#include <vector>

#include "core/config.h"
#include "datafiles/area_table.h"

namespace vmr {

// True when the table is bad; then `reasons` holds one line per problem,
// for the screen and the log: the problems of single areas in area number
// order, then those between areas. False leaves `reasons` empty.
bool AreaDescriptionCheck(const AreaTable& areas, const ProcessorConfig& config,
                          std::vector<std::string>& reasons);

}  // namespace vmr
