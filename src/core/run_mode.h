// What one run of the processor is asked to do (its command) and what it
// did (its result bits). Both are known below the run driver: the outbound
// sets "mail for the mailer" and "temporary packets", the toss and the
// export set theirs, and the run driver turns the word into the exit code.
#pragma once

#include <cstdint>

namespace vmr {

// The command of a run; the command parser sets it, None means no work.
enum class RunMode : unsigned char {
  Import = 0,
  Export = 1,
  FilefixImport = 2,
  AreafixImport = 3,
  PackNetmail = 4,
  AreafixNotify = 5,
  AreafixQuery = 6,
  FilefixQuery = 7,
  Reattach = 8,
  None = 9,
  // Added after None so that the numbers above keep their meaning.
  Retoss = 10,
};

// The result bits of a run, set by the work; bits 1..8 make the exit code
// of a successful run, bit 16 never does.
using RunResult = std::uint16_t;

namespace result {
inline constexpr RunResult kEchomailImported = 1;
inline constexpr RunResult kNetmailImported = 2;
inline constexpr RunResult kEchomailExported = 4;
// A netmail message, a bundle or a file attach was written for the mailer;
// FrontDoor and D'Bridge are told to rescan their outbound.
inline constexpr RunResult kMailForMailer = 8;
// Echomail went into temporary packets.
inline constexpr RunResult kTemporaryPackets = 16;
}  // namespace result

}  // namespace vmr
