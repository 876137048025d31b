// The setup program's start-up, apart from the screen: the setup
// directory, VELMOR.CFG, the help file, the data files with their version
// tests and create questions, the area names, the conference descriptions
// and the node list. Every failure ends the program with exit code 2 and
// the text the sysop knows; nothing is created unless the sysop said Y.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "datafiles/conference_names.h"
#include "datafiles/system_lock.h"
#include "datafiles/user_keys.h"
#include "host/host.h"
#include "setup/help_file.h"
#include "setup/node_editor.h"
#include "setup/setup_config.h"

namespace vmr::setup {

inline constexpr int kSetupAreaCount = 500;

// The plain screen before the windows are up.
class StartupConsole {
 public:
  virtual ~StartupConsole() = default;
  virtual void write(const std::string& text) = 0;  // as given; "\n" ends a line
  virtual int readKey() = 0;                        // one key, not echoed; 27 for Esc
  // A short note while a file is made ("Creating ...AREAS.VMR...").
  virtual void progress(const std::string& text) = 0;
};

// Everything the menus and editors share for the whole run.
struct SetupState {
  std::string dir;  // ends with '/'
  SetupSettings settings;
  HelpFile help;
  std::array<std::string, kSetupAreaCount> areaNames;  // area k + 1 at [k]
  ConferenceDescriptions conferences;
  UserKeyTable userKeys;
  std::vector<NodeEntry> nodes;
  std::size_t currentNode = 0;  // 0-based place in `nodes`
  int currentArea = 1;
  int currentConference = 1;
  // The system's lock (datafiles/system_lock.h), held from the start-up
  // to the end of the program: no run works on the data files meanwhile.
  std::shared_ptr<SystemLock> lock;
};

// Where the help file may also be: the installed copy and the one beside
// the program (empty = not looked for).
struct HelpPlaces {
  std::string installed;
  std::string besideProgram;
};

// Runs start-up steps 2 to 9. 0 when the menus may start, else the exit
// code (2) after the failure text was written.
int RunStartup(Host& host, StartupConsole& console, const HelpPlaces& places, SetupState& state);

// Rebuilds state.nodes from NODE.VMR. False when the file cannot be read
// or holds more than 200 records.
bool RebuildNodeList(Host& host, SetupState& state, ErrorCode& error);

}  // namespace vmr::setup
