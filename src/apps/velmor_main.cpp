// The mail processor. Built twice: `velmor`, and `velmor286` with
// VMR_BUILD_286 defined, which differs only in its product texts.
#include <iostream>
#include <string>
#include <vector>

#include "processor/run_driver.h"
#include "host/linux_host.h"
#include "host/stop_signals.h"

int main(int argc, char** argv) {
  vmr::LinuxHost host;
#ifdef VMR_BUILD_286
  const vmr::Product product = vmr::Product286();
#else
  const vmr::Product product = vmr::StandardProduct();
#endif
  vmr::RunContext run(host, product, std::cout);
  vmr::InstallFaultHandlers(run);
  vmr::CatchStopSignals();
  std::vector<std::string> args(argv + 1, argv + argc);
  const std::string programName = argc > 0 ? argv[0] : "velmor";
  const int code = run.Execute(programName, args);
  std::cout.flush();
  return code;
}
