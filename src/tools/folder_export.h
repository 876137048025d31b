// VMRTOFD: writes FrontDoor's folder file FOLDER.FD from AREAS.VMR.
//
// One folder for each area of number 1..200 whose echo name is not blank,
// in area order; the folders follow one another, and each carries its
// area number as board number. Areas 201..500 never become folders, and an
// area file of more than 200 records is read no further.
//
// Exit codes: 0 done; 2 when AREAS.VMR is missing, of the wrong size,
// of the previous version (its records cannot be of this one) or cannot
// be opened, or FOLDER.FD cannot be created, or its directory argument is
// longer than 40 characters. A read or write
// failure while the folders are written ends the program the way the DOS
// run-time did: a "Runtime-Error 100" (read) or "Runtime-Error 101"
// (write) line and that number as the exit code. A FOLDER.FD written so
// far stays.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "host/host.h"

namespace vmr {

inline constexpr char kFolderFileName[] = "FOLDER.FD";

namespace folder_export_exit {
inline constexpr int kDone = 0;
inline constexpr int kFailed = 2;
inline constexpr int kReadError = 100;
inline constexpr int kWriteError = 101;
}  // namespace folder_export_exit

// The name FOLDER.FD is written under for the command-line directory
// `argument` (empty: the current directory; at most 40 characters, the
// program refuses a longer one). The argument keeps its letters as
// typed, since Linux names are case-sensitive. A leading drive ("C:", "d:") means nothing on Linux and
// is dropped, so "C:" alone is the current directory, as it was the
// current directory of drive C for the DOS program. A backslash is read
// as '/', and '/' is added unless the rest is empty or ends in one.
std::string FolderFileName(const std::string& argument);

// The whole program. `currentDir` is the directory taken as current (""
// for the process's own, else ending in '/'): AREAS.VMR is read there,
// and a relative FOLDER.FD name is written there. `args` are the
// command-line arguments without the program name; only the first is
// used. Answers the exit code.
int RunFolderExport(Host& host, const std::string& currentDir,
                    const std::vector<std::string>& args, std::ostream& screen);

}  // namespace vmr
