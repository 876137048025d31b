// EndOfRunService: what the processor does for its linked systems once a
// run's work is done, after the outbound is closed and before the area
// totals are saved.
//
// Every linked system that sent or was sent messages in this run gets
//  - its "Total Import Messages" and "Total Export Messages" in NODE.VMR
//    raised by the run's counts (each wraps at 65536, as the area totals
//    do), all systems in one whole-file replacement (UpdateNodeRecords),
//    so a failure leaves the old totals and every other byte as they
//    were;
//  - a log line "<address>: <n> received, <m> sent".
// A failure to save the totals is logged and costs nothing else: the
// caller does not use the status.
#pragma once

#include <vector>

#include "core/config.h"
#include "core/log.h"
#include "core/statistics.h"
#include "datafiles/node_list.h"
#include "host/host.h"

namespace vmr {

[[nodiscard]] ErrorCode EndOfRunService(Host& host, const ProcessorConfig& config,
                                        const NodeList& nodes, LogWriter& log);

// The per-link rows of STATIST.LOG: the systems with traffic in this run.
std::vector<LinkFigures> LinkFiguresOf(const NodeList& nodes);

}  // namespace vmr
