// STATIST.LOG: one block per run that reached its work, appended.
//
//   ----------  Wed 05 Jan 00 -- Velmor
//   Command             : IMPORT
//   Started             : 07:02:09
//   Run time            : 3.24 s (area file read in 0.16 s)
//   Bad messages        : 0
//   Dupes (own address) : 0
//   Dupes (database)    : 2
//   Illegal imports     : 0
//   Security violations : 0
//   Areafix requests    : 1
//   Filefix requests    : 0
//   Board   Imported   Exported     Passed
//      12         14          0          3
//     201          2          0          0
//   Total          16          0          3
//   Link             Received       Sent
//   2:201/300              16          0
//   2:202/500               0         14
//
// Only boards with a count other than 0 get a row, and only linked systems
// that sent or were sent messages in the run (no link table without them). The block is preceded
// by an empty line when the file already held text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/log.h"
#include "host/host.h"

namespace vmr {

// One linked system's messages of the run.
struct LinkFigures {
  std::string address;
  unsigned received = 0;
  unsigned sent = 0;
};

struct StatisticsInput {
  std::string productName;
  std::string command;          // the command as given, e.g. "EXPORT @LIST.TXT"
  DateTime started;
  std::uint32_t startTicks = 0;
  std::uint32_t areaLoadTicks = 0;
  std::uint32_t endTicks = 0;
  const RunCounters* counters = nullptr;
  std::vector<LinkFigures> links;
};

// The text of one block (what EndOfRunStatistics appends).
std::string StatisticsBlock(const StatisticsInput& in);

// Appends the block to `fileName` (created when missing); an empty name
// writes nothing. Answers the DOS error of the write.
[[nodiscard]] DosError EndOfRunStatistics(Host& host, const std::string& fileName, const StatisticsInput& in);

}  // namespace vmr
