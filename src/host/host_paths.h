// Path helpers shared by the Linux host's units. Internal to src/host/:
// the rest of Velmor passes paths to Host and never sees these.
#pragma once

#include <string>

#include "host/host.h"

namespace vmr::host_paths {

// '\' read as '/', as directory settings written for DOS may use it.
std::string ToHostPath(const std::string& path);
// The directory part of `path` ("." when it has none, "/" for the root);
// a trailing '/' on `path` is ignored.
std::string ParentOf(const std::string& path);
// The last component of `path`, ignoring a trailing '/'.
std::string LastComponent(const std::string& path);
bool IsDirectory(const std::string& path);
// An existing regular file or directory whose name equals `path`'s ignoring
// the letter case of A-Z, in the directory of `path` (itself looked up the
// same way when it does not exist as written). Empty when none; when
// several match, the first in byte order, so the answer never depends on
// the order of the directory.
std::string MatchIgnoringCase(const std::string& path);
// Where a new file or directory named `path` goes: `path` itself, or, when
// its directory does not exist as written, the same name in the directory
// found by MatchIgnoringCase. The new name keeps its letter case.
std::string PlaceForNew(const std::string& path);
// A directory text for comparing directories that do not exist (yet):
// '\' read as '/', A-Z for a-z, "." steps and repeated or trailing
// separators left out; "" and "." give "".
std::string PlainDirText(const std::string& path);
// Copies `from` to the new file `to` (which must not exist), gives it the
// mtime and permissions of `from`, syncs it and then removes `from`. On
// failure `to` is removed again and `from` stays.
[[nodiscard]] DosError CopyAcrossFileSystems(const std::string& from, const std::string& to);

}  // namespace vmr::host_paths
