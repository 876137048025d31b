// NewAreaInstaller: the service that creates an echo area the toss meets
// for the first time, when the system that sent it is allowed to create
// areas (createUnknownEchos in its node record).
//
// The toss relies only on this: given the sending system and the echo
// tag, a status of 0 means the area now exists in the run's area table
// under `area` (1..500), and the toss logs "New area <tag> installed" and
// tosses the message into it. Any other status leaves the message
// unplaced: it goes to the bad messages. What the installer writes (the
// area file, the node file's link flags, a notice to the sysop) is its own
// business.
#pragma once

#include <cstdint>
#include <string>

#include "core/status.h"
#include "datafiles/node_list.h"

namespace vmr {

// Whether `tag` may become a new area: 1 to 40 characters, each a letter
// A-Z or a-z, a digit, or one of . _ - + ! # $ & @, and not starting with
// a dot (docs/AREAS.md). A tag with any other character (a blank, a
// control character, a byte above 127, a '/' or '\\') is never installed:
// the toss makes its message a bad one.
bool IsEchoTag(const std::string& tag);

class NewAreaInstaller {
 public:
  virtual ~NewAreaInstaller() = default;
  [[nodiscard]] virtual ErrorCode InstallArea(NodeLink& sender, const std::string& tag,
                                std::uint16_t& area) = 0;
};

}  // namespace vmr
