#include "host/console_streams.h"

#include <sys/stat.h>
#include <unistd.h>

namespace vmr {

bool ErrorsGoToTheScreen() {
  struct stat out {};
  struct stat err {};
  if (fstat(STDOUT_FILENO, &out) != 0 || fstat(STDERR_FILENO, &err) != 0) return false;
  if (out.st_dev == err.st_dev && out.st_ino == err.st_ino) return true;
  // Two openings of one terminal are the same screen as well.
  return isatty(STDOUT_FILENO) && isatty(STDERR_FILENO) && S_ISCHR(out.st_mode) &&
         out.st_rdev == err.st_rdev;
}

}  // namespace vmr
