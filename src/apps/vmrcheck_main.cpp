// VMRCHECK: checks and lists the system's configuration, areas and linked
// systems, writing nothing. See tools/system_check.h.
#include <iostream>
#include <string>
#include <vector>

#include "host/linux_host.h"
#include "tools/system_check.h"

int main(int argc, char** argv) {
  vmr::LinuxHost host;
  const std::vector<std::string> args(argv + 1, argv + argc);
  const int code = vmr::RunSystemCheck(host, args, std::cout, std::cerr);
  std::cout.flush();
  return code;
}
