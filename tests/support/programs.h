// Running the external programs that tests meet as peers (CrashMail II,
// the archivers): is a program there, and run one with a time limit.
#pragma once

#include <string>
#include <vector>

namespace vmr::testing {

// Whether `program` is an executable file in a directory of PATH.
bool OnPath(const std::string& program);

// Runs a program (no shell; found on PATH) in `workDir` (empty: the
// current directory) with its standard and error output into
// `outputFile`, for at most `seconds`; a program still running then is
// killed. Answers its exit code, or -1 when it could not start, was
// killed or did not end in time.
int RunBounded(const std::vector<std::string>& args, const std::string& outputFile, int seconds,
               const std::string& workDir = "");

}  // namespace vmr::testing
