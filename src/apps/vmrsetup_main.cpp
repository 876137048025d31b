// vmrsetup: the full-screen setup program. See setup/setup_app.h.
#include <filesystem>
#include <string>

#include "host/linux_host.h"
#include "setup/setup_app.h"

#ifndef VMR_HELP_INSTALLED
#define VMR_HELP_INSTALLED ""
#endif

int main() {
  vmr::LinuxHost host;
  vmr::setup::HelpPlaces places;
  places.installed = VMR_HELP_INSTALLED;
  // In a build tree the help file lies beside the program.
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) places.besideProgram = (self.parent_path() / vmr::setup::kHelpFileName).string();
  return vmr::setup::RunSetupProgram(host, places);
}
