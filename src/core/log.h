// VELMOR.LOG and the run's counters.
//
// A log line is: marker, blank, HH:MM:SS, two blanks, text. Every opening
// starts with a day separator line ("----------  Wed 05 Jan 00 -- Velmor"),
// preceded by an empty line when the file already existed, so that each
// run's lines stand apart. Lines are written straight through to the file
// (nothing is held back in memory), so a run that dies keeps every line it
// wrote. A log that cannot be opened leaves the run silent on disk; a
// failed write is not reported.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "host/host.h"

namespace vmr {

class LogWriter {
 public:
  explicit LogWriter(Host& host) : host_(host) {}
  ~LogWriter();
  LogWriter(const LogWriter&) = delete;
  LogWriter& operator=(const LogWriter&) = delete;

  // Opens `fileName` for appending, creating it when missing. An empty name
  // gives false. Writes the day separator with `productName`.
  bool Open(const std::string& fileName, const std::string& productName);
  // Writes one line when open; the time is read now. Answers the write's
  // DOS error, which is the one status that may be dropped without a
  // word: a log line that cannot be written never changes what a run
  // does.
  DosError Line(char marker, const std::string& text);
  // Makes what was written durable.
  void Flush();
  void Close();
  // For the fault handler: opens `fileName` for appending only (never
  // creates it) and writes no separator.
  bool ReopenForFault(const std::string& fileName);
  bool isOpen() const { return file_ != nullptr; }

 private:
  [[nodiscard]] DosError WriteRaw(const std::string& bytes);

  Host& host_;
  std::unique_ptr<HostFile> file_;
};

// "----------  Wed 05 Jan 00 -- Velmor"
std::string DaySeparatorLine(const DateTime& t, const std::string& productName);
// "- 07:02:09  text"
std::string LogLineText(char marker, const DateTime& t, const std::string& text);

inline constexpr int kMaxBoards = 500;

// What a run did, for the log, the area totals and STATIST.LOG.
struct RunCounters {
  std::uint16_t badMessages = 0;
  std::uint16_t dupesByOwnAddress = 0;
  std::uint16_t dupesByDatabase = 0;
  std::uint16_t illegalImports = 0;
  std::uint16_t securityViolations = 0;
  std::uint16_t areafixRequests = 0;
  std::uint16_t filefixRequests = 0;
  // Indexed by board number 1..500; slot 0 is unused.
  std::array<std::uint16_t, kMaxBoards + 1> importedPerBoard{};
  std::array<std::uint16_t, kMaxBoards + 1> passedThroughPerBoard{};
  std::array<std::uint16_t, kMaxBoards + 1> exportedPerBoard{};
};

}  // namespace vmr
