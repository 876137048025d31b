// VMRTOFD: FrontDoor's FOLDER.FD from the area file. See
// tools/folder_export.h.
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "core/program_info.h"
#include "host/console_streams.h"
#include "host/linux_host.h"
#include "tools/folder_export.h"

namespace {

vmr::ProgramInfo Info() {
  vmr::ProgramInfo info;
  info.name = "vmrtofd";
  info.summary = "write FrontDoor's FOLDER.FD from the area file AREAS.VMR";
  info.usage = "vmrtofd [--] [directory]\n";
  info.body =
      "\n"
      "Reads AREAS.VMR in the current folder and writes one folder for each area\n"
      "1..200 that has a name into directory/FOLDER.FD (the current folder when no\n"
      "directory is given; at most 40 characters; an existing FOLDER.FD is\n"
      "replaced).\n"
      "\n"
      "Exit codes: 0 done; 2 AREAS.VMR missing, of the wrong size or unreadable,\n"
      "FOLDER.FD not writable, or a wrong command line; 100/101 a read/write\n"
      "failure while the folders are written.\n";
  return info;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  const vmr::ProgramInfo info = Info();
  if (auto code = vmr::AnswerInfoSwitch(info, args, std::cout)) return *code;
  if (auto unknown = vmr::UnknownSwitch(args)) {
    std::cerr << vmr::UsageHint(info.name, "unknown switch " + *unknown);
    return vmr::folder_export_exit::kFailed;
  }
  vmr::LinuxHost host;
  std::ostringstream screen;
  const int code = vmr::RunFolderExport(host, "", vmr::OperandsOf(args), screen);
  std::cout << screen.str();
  std::cout.flush();
  if (code != vmr::folder_export_exit::kDone && !vmr::ErrorsGoToTheScreen()) {
    std::cerr << info.name << ": " << vmr::LastScreenLine(screen.str()) << " (exit code " << code
              << ")\n";
  }
  return code;
}
