// The setup program vmrsetup: start-up, the main menu and its actions,
// and the end that gives the terminal back as it was.
#pragma once

#include "host/host.h"
#include "setup/setup_startup.h"

namespace vmr::setup {

inline constexpr char kSetupBanner[] = "Velmor Setup v.1.01  11 Jan 92";

// The whole program; its result is the exit code: 0 after a normal end, 2
// when start-up failed or the terminal is smaller than 80 x 25 (then no
// file is touched).
int RunSetupProgram(Host& host, const HelpPlaces& places);

}  // namespace vmr::setup
