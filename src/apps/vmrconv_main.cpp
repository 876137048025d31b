// vmrconv: the previous version's NODE.VMR and AREAS.VMR into today's
// layouts. See tools/data_converter.h.
#include <iostream>

#include "host/linux_host.h"
#include "tools/data_converter.h"

int main() {
  vmr::LinuxHost host;
  const int code = vmr::RunDataConverter(host, "", std::cout);
  std::cout.flush();
  return code;
}
