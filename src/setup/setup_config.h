// What the setup program takes from the processor's VELMOR.CFG: the main
// address (NODEADR) and the default origin (ORIGIN). Everything else in
// the file is the processor's business and is skipped here.
//
// The setup program reads the file its own way, not through the
// processor's reader: only the first word of a line counts, words are
// separated by blanks only (a keyword followed by a tab is not a keyword),
// and a later line of the same key overrides an earlier one.
#pragma once

#include <cstddef>
#include <string>

#include "core/utils.h"
#include "host/host.h"

namespace vmr::setup {

inline constexpr std::size_t kOriginMax = 67;
inline constexpr std::size_t kSetupDirMax = 67;

struct SetupSettings {
  NetAddress mainAddress;     // all 0 when NODEADR is missing
  std::string defaultOrigin;  // empty when ORIGIN is missing
};

// Reads an address from `text` at the 0-based `pos` into `a` and leaves
// `pos` after the last character used. The point becomes 0 first; zone,
// net and node keep their values when the text does not reach them. So
// "1:2/3.4" sets all four, "2/3" net and node, "3" the node alone. A
// number larger than 65535 ends after the digit that made it so, modulo
// 65536.
void ParseSetupAddress(const std::string& text, std::size_t& pos, NetAddress& a);

// Reads NODEADR and ORIGIN from the configuration file at `path` over
// `settings`. False when the file cannot be opened.
bool ReadSetupSettings(Host& host, const std::string& path, SetupSettings& settings);

// The directory the setup program works in: the processor's data
// directory, $VELMOR when it is set and not empty, else the current
// directory; '\' read as '/', ending with '/'.
std::string SetupDirectory(Host& host);

}  // namespace vmr::setup
