// Running an archiver with one bundle and one packet or directory.
//
// An archiver command of VELMOR.CFG names its two files with "%1" (the
// bundle) and "%2" (the packet when packing, the unpack directory when
// unpacking). A command without a placeholder gets the missing value
// appended after a blank, "%1" before "%2", so the ARJ default
// "arj a -e -y -i" becomes "arj a -e -y -i BUNDLE PACKET".
//
// The host runs the filled line without a shell and splits it at blanks.
// A value therefore must be exactly one word, or a bundle that arrived in
// the inbound as "a b.MO1" would hand the archiver two arguments, and one
// named "-rf x.zip" would hand it an option. So the runner
//  - fills all placeholders in one pass over the command, never looking
//    into a value it inserted (a bundle named "x%2.MO1" stays one name);
//  - refuses a value holding a blank, a control character or a wildcard
//    character (* ? [), which the archivers would expand themselves:
//    nothing is started and the start error is kAccessDenied;
//  - writes a value that begins with '-', '@', '!' or '+' (option,
//    response-file and list-file marks of the archivers) as "./" + value;
//  - writes an empty value (the current directory) as ".".
// The operator's command text itself is trusted: it comes from the
// configuration.
//
// Nothing is swapped: the child has memory of its own, so nothing about
// swapping is shown.
#pragma once

#include <functional>
#include <string>

#include "host/host.h"

namespace vmr {

// A value as it goes into the command line; empty when it cannot be passed
// as one argument.
std::string ArgumentForCommand(const std::string& value);

// The command line for `command` with `first` for "%1" and `second` for
// "%2" (appended when absent). Empty when a value is refused.
std::string FillArchiverCommand(const std::string& command, const std::string& first,
                                const std::string& second);

// What one archiver call gave.
struct ArchiverRun {
  std::string commandLine;  // as run (empty when refused)
  // The archiver callers' status: the low byte of the exit code, or the
  // DOS error + 256 when the program did not start (or was refused). A
  // program ended by a signal counts as failed with 128 + the signal.
  int status = 0;
};

// Fills the command and runs it through host.runProgram.
ArchiverRun RunArchiver(Host& host, const std::string& command, const std::string& first,
                        const std::string& second);
// The same through host.runProgramWatched: `keepGoing` answering false
// kills the archiver (its status is then that of a killed program).
ArchiverRun RunArchiverWatched(Host& host, const std::string& command, const std::string& first,
                               const std::string& second, const std::function<bool()>& keepGoing);

}  // namespace vmr
