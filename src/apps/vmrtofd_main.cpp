// VMRTOFD: FrontDoor's FOLDER.FD from the area file. See
// tools/folder_export.h.
#include <iostream>
#include <string>
#include <vector>

#include "host/linux_host.h"
#include "tools/folder_export.h"

int main(int argc, char** argv) {
  vmr::LinuxHost host;
  const std::vector<std::string> args(argv + 1, argv + argc);
  const int code = vmr::RunFolderExport(host, "", args, std::cout);
  std::cout.flush();
  return code;
}
