// The lines of the " General System Information " window, apart from the
// screen.
#pragma once

#include <string>
#include <vector>

#include "host/host.h"
#include "setup/setup_startup.h"

namespace vmr::setup {

struct SystemInfoLine {
  int row;  // in the window
  std::string text;
};

// The directory, the main address, the memory figures and the sizes of
// the two data files. The memory is shown as the host has it, not cut to
// 32 bits: a machine with more than 4 GiB free would otherwise show
// 4294967295 on both lines.
std::vector<SystemInfoLine> SystemInformation(Host& host, const SetupState& state);

}  // namespace vmr::setup
