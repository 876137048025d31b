#include "setup/setup_config.h"

#include <cstdint>

#include "core/config.h"
#include "core/config_reader.h"

namespace vmr::setup {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A run of digits after optional blanks; false when no digit is there.
bool ReadAddressNumber(const std::string& text, std::size_t& pos, std::uint16_t& value) {
  // Works on a copy of the position, so a failure leaves both pos and value as they were, skipped
  // blanks included.
  std::size_t p = pos;
  while (p < text.size() && text[p] == ' ') ++p;
  if (p >= text.size() || !IsDigit(text[p])) return false;
  std::uint32_t v = 0;
  while (p < text.size() && IsDigit(text[p])) {
    v = v * 10 + static_cast<std::uint32_t>(text[p] - '0');
    ++p;
    // Stops before v can overflow: "70000" gives 70000 - 65536 = 4464, and "655361" gives 0 with
    // the last "1" left unread.
    if (v > 65535) break;
  }
  value = static_cast<std::uint16_t>(v % 65536);
  pos = p;
  return true;
}

bool Next(const std::string& text, std::size_t pos, char c) {
  return pos < text.size() && text[pos] == c;
}

}  // namespace

void ParseSetupAddress(const std::string& text, std::size_t& pos, NetAddress& a) {
  a.point = 0;
  std::uint16_t first = 0;
  if (!ReadAddressNumber(text, pos, first)) return;
  auto pointAfter = [&] {
    // The "." counts as used only when a number follows it; otherwise pos stays on it and the
    // point stays 0.
    if (!Next(text, pos, '.')) return;
    std::size_t p = pos + 1;
    if (ReadAddressNumber(text, p, a.point)) pos = p;
  };
  auto nodeAfterNet = [&] {
    if (!Next(text, pos, '/')) return;
    std::size_t p = pos + 1;
    if (!ReadAddressNumber(text, p, a.node)) return;
    pos = p;
    pointAfter();
  };
  if (Next(text, pos, ':')) {
    a.zone = first;
    std::size_t p = pos + 1;
    if (!ReadAddressNumber(text, p, a.net)) {
      pos = pos + 1;  // the ":" was used
      return;
    }
    pos = p;
    nodeAfterNet();
  } else if (Next(text, pos, '/')) {
    a.net = first;
    std::size_t p = pos + 1;
    if (!ReadAddressNumber(text, p, a.node)) {
      pos = pos + 1;
      return;
    }
    pos = p;
    pointAfter();
  } else {
    a.node = first;
    pointAfter();
  }
}

bool ReadSetupSettings(Host& host, const std::string& path, SetupSettings& settings) {
  ProcessorConfig config;
  SetDefaults(host, config);
  config.mainAddress = settings.mainAddress;
  config.defaultOrigin = settings.defaultOrigin;
  const ConfigReadResult read = ReadConfig(host, path, config);
  if (!read.fileFound) return false;
  for (const ConfigProblem& p : read.problems) {
    if (p.line == 0) return false;  // found but not readable
  }
  settings.mainAddress = config.mainAddress;
  settings.defaultOrigin = config.defaultOrigin.substr(0, kOriginMax);
  return true;
}

std::string SetupDirectory(Host& host) {
  std::string dir;
  if (auto env = host.getEnv("VELMOR"); env && !env->empty()) {
    dir = *env;
  } else {
    dir = host.currentDirectory();
  }
  return NormaliseDir(dir);
}

}  // namespace vmr::setup
