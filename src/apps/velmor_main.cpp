// The mail processor. Built twice: `velmor`, and `velmor286` with
// VMR_BUILD_286 defined, which differs only in its product texts.
#include <iostream>
#include <string>
#include <vector>

#include "processor/run_driver.h"
#include "host/console_streams.h"
#include "host/linux_host.h"
#include "host/stop_signals.h"

int main(int argc, char** argv) {
  vmr::LinuxHost host;
#ifdef VMR_BUILD_286
  const vmr::Product product = vmr::Product286();
  const std::string programName = "velmor286";
#else
  const vmr::Product product = vmr::StandardProduct();
  const std::string programName = "velmor";
#endif
  vmr::RunContext run(host, product, std::cout);
  run.SetErrorStream(std::cerr, !vmr::ErrorsGoToTheScreen());
  vmr::InstallFaultHandlers(run);
  vmr::CatchStopSignals();
  std::vector<std::string> args(argv + 1, argv + argc);
  const int code = run.Execute(programName, args);
  std::cout.flush();
  return code;
}
