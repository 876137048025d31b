// vmrconv: converts the node file and the area file of the previous
// version (641- and 260-byte records, see previous_version.h) into
// today's NODE.VMR and AREAS.VMR.
//
// Both old files are looked for first: NODE.SAV, else NODE.VMR, which is
// then renamed NODE.SAV; the same for AREAS.SAV and AREAS.VMR. Only then
// is NODE.SAV converted into a new NODE.VMR, and after it AREAS.SAV into a
// new AREAS.VMR. A .SAV file always wins over the file of the same name,
// so a run that was interrupted anywhere is simply started again: it
// takes the .SAV files and writes both new files from scratch.
//
// Every problem is reported on the screen and ends the work; the exit
// code is 0 whatever happened.
#pragma once

#include <ostream>
#include <string>

#include "host/host.h"

namespace vmr {

// The whole program. `currentDir` is the directory taken as current (""
// for the process's own, else ending in '/'); all four files are there.
// Answers the exit code, 0.
int RunDataConverter(Host& host, const std::string& currentDir, std::ostream& screen);

}  // namespace vmr
