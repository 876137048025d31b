// vmrsetup: the full-screen setup program. See setup/setup_app.h.
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "core/program_info.h"
#include "host/linux_host.h"
#include "setup/help_file.h"
#include "setup/setup_app.h"
#include "setup/setup_config.h"

// The help file's folder relative to the program's own: share/velmor
// beside bin/ wherever the suite was installed or unpacked.
#ifndef VMR_HELP_RELATIVE
#define VMR_HELP_RELATIVE "../share/velmor"
#endif

namespace {

vmr::ProgramInfo Info(const std::string& helpFile) {
  vmr::ProgramInfo info;
  info.name = "vmrsetup";
  info.summary = "the full-screen setup of Velmor's nodes, areas and VELMOR.CFG";
  info.usage = "vmrsetup\n";
  info.body =
      "\n"
      "Edits NODE.VMR, AREAS.VMR, CONFNAME.VMR, USERKEYS.VMR and VELMOR.CFG in the\n"
      "data folder named by the environment variable VELMOR (the current folder\n"
      "when it is unset). Needs a terminal of at least 80 x 25. It takes no\n"
      "arguments.\n"
      "\n"
      "Help file: VMRSETUP.HLP in the data folder, else in share/velmor of the\n"
      "installation, else beside the program. This start would use:\n"
      "  " + helpFile + "\n"
      "\n"
      "Exit codes: 0 after a normal end; 2 after a start-up failure or a wrong\n"
      "command line.\n";
  return info;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  vmr::LinuxHost host;
  vmr::setup::HelpPlaces places;
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    const std::filesystem::path programDir = self.parent_path();
    places.installed =
        (programDir / VMR_HELP_RELATIVE / vmr::setup::kHelpFileName).lexically_normal().string();
    // In a build tree the help file lies beside the program.
    places.besideProgram = (programDir / vmr::setup::kHelpFileName).string();
  }
  const std::string helpFile = vmr::setup::FindHelpFile(host, vmr::setup::SetupDirectory(host),
                                                        places.installed, places.besideProgram);
  const vmr::ProgramInfo info = Info(helpFile);
  if (auto code = vmr::AnswerInfoSwitch(info, args, std::cout)) return *code;
  if (!args.empty()) {
    const auto unknown = vmr::UnknownSwitch(args);
    std::cerr << vmr::UsageHint(info.name, unknown ? "unknown switch " + *unknown
                                                    : "takes no arguments: " + args.front());
    return 2;
  }
  return vmr::setup::RunSetupProgram(host, places);
}
