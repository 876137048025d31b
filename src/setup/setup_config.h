// What the setup program takes from the processor's VELMOR.CFG: the main
// address (NODEADR) and the default origin (ORIGIN). Everything else in
// the file is the processor's business and is skipped here.
//
// The file is read by the processor's own reader (core/config_reader), so
// that the setup program and the processor never disagree about it: a tab
// separates a keyword from its value as a blank does, a ';' ends the value,
// the origin is trimmed and cut as the processor cuts it, and a later line
// of the same key overrides an earlier one. A line the processor refuses
// changes nothing here either.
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
// `settings`. False when the file cannot be opened or read.
bool ReadSetupSettings(Host& host, const std::string& path, SetupSettings& settings);

// The directory the setup program works in: the processor's data
// directory, $VELMOR when it is set and not empty, else the current
// directory; '\' read as '/', ending with '/'.
std::string SetupDirectory(Host& host);

}  // namespace vmr::setup
