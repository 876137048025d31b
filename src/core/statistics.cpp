/*
 * Formats the figures of a run as a text block and appends it to a file. StatisticsBlock works on
 * its input alone and touches no file; EndOfRunStatistics opens or creates the file, writes the
 * block in a single call and closes it.
 */
#include "core/statistics.h"

#include <cstdio>
#include <memory>

#include "core/utils.h"

namespace vmr {

namespace {

// The added 91 is half of 182 and rounds to the nearest hundredth: 59 ticks give 59091 / 182 =
// 324, shown as 3.24 s. The product is taken in 64 bits because a large tick count times 1000
// would overflow 32.
std::string Seconds(std::uint32_t ticks) {
  // 18.2 ticks a second; shown with two decimals.
  const std::uint64_t hundredths = (static_cast<std::uint64_t>(ticks) * 1000 + 91) / 182;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%llu.%02llu s",
                static_cast<unsigned long long>(hundredths / 100),
                static_cast<unsigned long long>(hundredths % 100));
  return buf;
}

std::string Row(const std::string& label, unsigned value) {
  return PadRight(label, 20) + ": " + std::to_string(value) + "\n";
}

// Right-aligned in 11 places; a longer number still gets one blank, so it never runs into the
// column before it.
std::string Column(unsigned long value) {
  std::string text = std::to_string(value);
  return std::string(text.size() < 11 ? 11 - text.size() : 1, ' ') + text;
}

}  // namespace

std::string StatisticsBlock(const StatisticsInput& in) {
  std::string out = DaySeparatorLine(in.started, in.productName) + "\n";
  out += PadRight("Command", 20) + ": " + (in.command.empty() ? "(none)" : in.command) + "\n";
  out += PadRight("Started", 20) + ": " + TwoDigits(static_cast<std::uint16_t>(in.started.hour)) +
         ":" + TwoDigits(static_cast<std::uint16_t>(in.started.minute)) + ":" +
         TwoDigits(static_cast<std::uint16_t>(in.started.second)) + "\n";
  out += PadRight("Run time", 20) + ": " + Seconds(in.endTicks - in.startTicks) +
         " (area file read in " + Seconds(in.areaLoadTicks) + ")\n";
  // Without counters the block keeps its shape and shows zeros.
  static const RunCounters kNone{};
  const RunCounters& c = in.counters ? *in.counters : kNone;
  out += Row("Bad messages", c.badMessages);
  out += Row("Dupes (own address)", c.dupesByOwnAddress);
  out += Row("Dupes (database)", c.dupesByDatabase);
  out += Row("Illegal imports", c.illegalImports);
  out += Row("Security violations", c.securityViolations);
  out += Row("Areafix requests", c.areafixRequests);
  out += Row("Filefix requests", c.filefixRequests);
  out += "Board   Imported   Exported     Passed\n";
  unsigned long imported = 0, exported = 0, passed = 0;
  for (int board = 1; board <= kMaxBoards; ++board) {
    const unsigned i = c.importedPerBoard[board];
    const unsigned e = c.exportedPerBoard[board];
    const unsigned p = c.passedThroughPerBoard[board];
    if (i == 0 && e == 0 && p == 0) continue;
    std::string number = std::to_string(board);
    // Board numbers have at most three digits here, so the unsigned 5 - size cannot wrap.
    out += std::string(5 - number.size(), ' ') + number + Column(i) + Column(e) + Column(p) + "\n";
    imported += i;
    exported += e;
    passed += p;
  }
  out += "Total" + Column(imported) + Column(exported) + Column(passed) + "\n";
  if (!in.links.empty()) {
    out += "Link             Received       Sent\n";
    for (const LinkFigures& link : in.links) {
      // The address fills 16 places, so the first column gives up two leading blanks to end at
      // place 25, under the end of "Received".
      out += PadRight(link.address, 16) + Column(link.received).substr(2) + Column(link.sent) + "\n";
    }
  }
  return out;
}

DosError EndOfRunStatistics(Host& host, const std::string& fileName, const StatisticsInput& in) {
  if (fileName.empty()) return dos::kOk;
  std::unique_ptr<HostFile> file;
  bool existed = true;
  if (host.openFile(fileName, OpenMode::Append, file) != dos::kOk) {
    existed = false;
    const DosError err = host.openFile(fileName, OpenMode::Create, file);
    if (err != dos::kOk) return err;
  }
  std::uint64_t size = 0;
  // A file that exists but is empty counts as new, so the block does not start with an empty line.
  if (existed && file->size(size) == dos::kOk && size == 0) existed = false;
  const std::string text = (existed ? "\n" : "") + StatisticsBlock(in);
  const DosError err =
      file->write({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
  // The close runs after a failed write too, but the write's error is answered first.
  const DosError closeErr = file->close();
  return err != dos::kOk ? err : closeErr;
}

}  // namespace vmr
