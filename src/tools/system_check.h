// VMRCHECK: reads VELMOR.CFG, AREAS.VMR and NODE.VMR as the processor
// reads them, checks them and the folders they name against each other,
// and lists what it found: the configuration as read, the areas and the
// linked systems. Plain text by default, JSON with --json.
//
// It writes nothing at all: no log, no statistics, no file of the data
// directory (the half-done change of both data files that the processor
// completes at its start is only reported). It can therefore be run at any
// time, beside a running processor or the setup program.
//
// What counts as a problem:
//   - the configuration reader's problems (file and line) and every reason
//     for which the processor would stop with "Error in configuration";
//   - a directory of the configuration that does not exist (message base,
//     netmail, inbound, unpack, outbound packets, outbound, semaphores,
//     attach and zone outbound directories), and a put-aside destination
//     (BADMESSAGES, ...) that names neither a board nor an existing
//     directory, so that such mail would be skipped;
//   - AREAS.VMR or NODE.VMR missing, unreadable or of the wrong size, and
//     the half-done change of both that the setup program left behind;
//   - what the area description check refuses (docs/AREAS.md), among it
//     two Echomail areas with one tag;
//   - a directory area whose directory does not exist;
//   - an Echomail area that no system is linked to;
//   - a system linked to a free area number;
//   - two records of NODE.VMR for one address;
//   - a system packed with an archiver slot that has no pack command.
//
// Exit codes: 0 no problem found; 1 problems found (each is listed);
// 2 a wrong command line (the usage text goes to standard error).
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "host/host.h"

namespace vmr {

namespace system_check_exit {
inline constexpr int kClean = 0;
inline constexpr int kProblems = 1;
inline constexpr int kUsage = 2;
}  // namespace system_check_exit

// The usage text of --help.
std::string SystemCheckUsage();

// The whole program. `args` are the command-line arguments without the
// program name. The data directory is $VELMOR (unset: the current
// directory), as for the processor. The report goes to `out`; a wrong
// command line is reported on `err`. Answers the exit code.
int RunSystemCheck(Host& host, const std::vector<std::string>& args, std::ostream& out,
                   std::ostream& err);

}  // namespace vmr
