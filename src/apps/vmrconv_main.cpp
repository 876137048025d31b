// vmrconv: the previous version's NODE.VMR and AREAS.VMR into today's
// layouts. See tools/data_converter.h.
#include <iostream>
#include <string>
#include <vector>

#include "core/program_info.h"
#include "datafiles/system_lock.h"
#include "host/linux_host.h"
#include "tools/data_converter.h"

namespace {

vmr::ProgramInfo Info() {
  vmr::ProgramInfo info;
  info.name = "vmrconv";
  info.summary = "convert NODE.VMR and AREAS.VMR of the previous version";
  info.usage = "vmrconv\n";
  info.body =
      "\n"
      "Works in the current folder: keeps the old files as NODE.SAV and AREAS.SAV\n"
      "and writes NODE.VMR and AREAS.VMR in today's layouts. An interrupted run is\n"
      "simply started again. It takes no arguments.\n"
      "\n"
      "Exit codes: 0 after every conversion run (its problems are on the screen);\n"
      "2 a wrong command line, or a Velmor run is working on this folder\n"
      "(VELMOR.LCK): nothing is converted.\n";
  return info;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  const vmr::ProgramInfo info = Info();
  if (auto code = vmr::AnswerInfoSwitch(info, args, std::cout)) return *code;
  // Anything on the command line is a mistake here: the conversion renames
  // the sysop's files, so it never runs on a guess.
  if (!args.empty()) {
    const auto unknown = vmr::UnknownSwitch(args);
    std::cerr << vmr::UsageHint(info.name, unknown ? "unknown switch " + *unknown
                                                    : "takes no arguments: " + args.front());
    return 2;
  }
  vmr::LinuxHost host;
  // The files it replaces are the ones a run reads at its start: no
  // conversion while a run works on the system (docs/HOST.md).
  vmr::SystemLock lock(host, "", "vmrconv");
  if (const auto taken = lock.tryTake(); taken != vmr::SystemLock::Take::kTaken) {
    std::cout << '\a'
              << (taken == vmr::SystemLock::Take::kBusy
                      ? vmr::SystemBusyText(lock, "run vmrconv again when it has ended")
                      : "Can't open " + lock.path())
              << '\n';
    return 2;
  }
  const int code = vmr::RunDataConverter(host, "", std::cout);
  std::cout.flush();
  return code;
}
