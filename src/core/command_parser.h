// The processor's command line.
//
//   velmor [switches] COMMAND [argument...]
//
// Command words (any letter case):
//   IMPORT                  toss netmail and echomail from the inbound
//   EXPORT [@listfile]      scan for new local echomail and send it
//   PACK [target...]        pack the netmail folder (up to 22 targets)
//   AREAFIX                 netmail import with filefix requests switched off
//   FILEFIX                 netmail import with areafix requests switched off
//   NOTIFY [pattern]        areafix notify, to all or to matching systems
//   QUERY [pattern]         areafix query answers
//   FILEQUERY [pattern]     filefix query answers
//   REATTACH                re-create the attaches of bundles in the outbound
//   RETOSS                  the bad folder's messages whose cause is gone, then IMPORT
// Switches (before or after the command):
//   /S+  /S-                commit the message base after every message
//   -c FILE, --config=FILE  the configuration file instead of VELMOR.CFG
//   --plain-exit            a successful run ends with 0, whatever it did
//   -h, --help, /?          show the usage text
//   --version               show the version
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "core/program_info.h"
#include "core/run_mode.h"

namespace vmr {

inline constexpr int kPackNetmailSlots = 22;
inline constexpr std::size_t kPackSpecMax = 80;

struct ParsedCommand {
  RunMode mode = RunMode::None;
  std::string commandWord;       // as typed, upper-cased
  std::string commandArgument;   // what follows the command word (at most 255)
  std::vector<std::string> packNetmailFor;  // PACK targets, in order
  std::optional<bool> flushAfterWrite;      // /S+ or /S-
  std::optional<std::string> configFile;
  bool helpWanted = false;
  bool versionWanted = false;
  bool plainExit = false;                   // --plain-exit
  std::string problem;           // non-empty: the command line is wrong
};

ParsedCommand ParseCommandLine(const std::vector<std::string>& args);

// The processor's --help text (ProgramInfo) and the whole of it, for
// `programName`.
ProgramInfo ProcessorInfo(const std::string& programName);
std::string UsageText(const std::string& programName);

// The command word of a mode, for logs and statistics ("Import", ...).
const char* RunModeName(RunMode mode);

}  // namespace vmr
