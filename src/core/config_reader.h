// Reading VELMOR.CFG into a ProcessorConfig, turning destination texts into
// boards or directories, and the check that refuses a configuration that
// would misplace mail. docs/CONFIG.md is the sysop's description of the
// file; this header is the contract for the run driver.
//
// Nothing here prints or logs: the reader returns its problems and the run
// driver shows them, and logs them once the log is open.
#pragma once

#include <string>
#include <vector>

#include "core/config.h"
#include "host/host.h"

namespace vmr {

// One thing wrong with the configuration file. `line` is 1-based; 0 means
// the file as a whole (not found, not readable).
struct ConfigProblem {
  std::string file;
  int line = 0;
  std::string message;
  // "VELMOR.CFG line 12: unknown keyword "FOOBAR"", or "VELMOR.CFG: file
  // not found" for line 0.
  std::string text() const;
};

struct ConfigReadResult {
  bool fileFound = false;
  std::vector<ConfigProblem> problems;
};

// Reads the configuration file `path` over `config`, which holds the
// defaults (SetDefaults) or earlier settings. Every line that can be read
// is applied; a line with a problem changes nothing and is reported, and
// reading goes on with the next line. Lines end in LF or CR LF; a ^Z ends
// the file as it did for DOS editors. Bytes are kept as they are (code
// page 437).
ConfigReadResult ReadConfig(Host& host, const std::string& path, ProcessorConfig& config);

// One address pattern word as the configuration's rules write it
// ("2:292/*", "2:ALL.*", "1:*"): digits, ':', '/', '.', '*' and ALL only,
// read whole. False (and `pattern` untouched) for anything else.
bool ParsePatternWord(const std::string& text, AddressPattern& pattern);

// The keywords this system adds to the stored table (kKeywordTable), in
// full and upper case. None begins with the eight characters of a table
// keyword, so the table's prefix rule never takes one of them.
const std::vector<std::string>& OwnConfigKeywords();

// Turns the text of a destination into its board or directory: "1".."200"
// gives that board; else the name of an existing directory gives
// board 0xFFFF and the directory ('/'-terminated); anything else gives
// board 0xFFFF and no directory, so nothing is stored there.
void NormaliseDestination(Host& host, MessageDestination& destination);

// True when the configuration must not be used ("Error in configuration"):
// the reader found problems (a missing file among them), or a setting would
// send mail to the wrong place. Each reason found is appended to `reasons`
// as a line for the screen and the log. Call it after the destinations
// have been normalised. The mail directories are compared as `host` finds
// them (Host::sameDirectory). docs/CONFIG.md lists the checks.
bool ConfigCheck(Host& host, const ProcessorConfig& config, const ConfigReadResult& read,
                 std::vector<std::string>& reasons);

}  // namespace vmr
