// vmrconv: converts the node file and the area file of the previous
// version (641- and 260-byte records, see previous_version.h) into
// today's NODE.VMR and AREAS.VMR.
//
// Both files are looked at before anything changes: NODE.SAV, else
// NODE.VMR of the old record size, which is then renamed NODE.SAV; the
// same for AREAS.SAV and AREAS.VMR. A problem with either stops the run
// before anything is renamed. Then NODE.SAV is converted into a new
// NODE.VMR, and after it AREAS.SAV into a new AREAS.VMR. Each new file is
// written under a name of its own and put in place only when it is whole.
//
// A run that was interrupted is simply started again: a .SAV file whose
// new file is missing (or is not of this version's record size) is
// converted again. A .SAV file beside a whole new file means that this
// file was converted by an earlier run and may have been edited since: it
// is left alone ("NODE.VMR is already converted").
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
