/*
 * Turns the text of the configuration file into the two settings, and finds the directory to work
 * in. ReadSetupSettings collects bytes into lines and hands each to ApplyLine, which picks out the
 * first word and passes an address on to ParseSetupAddress. The settings are changed line by line,
 * so values that no line names stay as the caller passed them. ParseSetupAddress serves the
 * AREAS.BBS import too, where what it leaves untouched in the address matters as much as what it
 * sets.
 */
#include "setup/setup_config.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace vmr::setup {

namespace {

constexpr std::size_t kLineMax = 255;
constexpr std::size_t kReadBuffer = 20000;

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

std::string UpperAscii(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

void ApplyLine(const std::string& line, SetupSettings& settings) {
  std::size_t p = 0;
  while (p < line.size() && line[p] == ' ') ++p;
  const std::size_t wordStart = p;
  while (p < line.size() && line[p] != ' ') ++p;
  const std::string key = UpperAscii(line.substr(wordStart, p - wordStart));
  while (p < line.size() && line[p] == ' ') ++p;
  if (key == "NODEADR") {
    ParseSetupAddress(line, p, settings.mainAddress);
  } else if (key == "ORIGIN") {
    const std::size_t semicolon = line.find(';');
    std::string origin;
    if (semicolon == std::string::npos) {
      origin = line.substr(p);
    } else if (semicolon > p) {
      // The origin ends at the first semicolon, so "ORIGIN My board ; note" gives "My board " with
      // its trailing blank.
      origin = line.substr(p, semicolon - p);
    }
    if (origin.size() > kOriginMax) origin.resize(kOriginMax);
    settings.defaultOrigin = origin;
  }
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
  std::unique_ptr<HostFile> file;
  if (host.openFile(path, OpenMode::Read, file) != dos::kOk) return false;
  std::vector<std::uint8_t> buffer(kReadBuffer);
  // Lives outside the read loop, so a line split between two buffers is joined again.
  std::string line;
  bool cut = false;  // the rest of an over-long line is not a line of its own
  auto endLine = [&] {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    ApplyLine(line, settings);
    line.clear();
    cut = false;
  };
  for (;;) {
    std::size_t got = 0;
    if (file->read(buffer, got) != dos::kOk || got == 0) break;
    for (std::size_t i = 0; i < got; ++i) {
      const char c = static_cast<char>(buffer[i]);
      if (c == '\n') {
        endLine();
      } else if (line.size() < kLineMax + 1) {  // one more for a CR
        line.push_back(c);
      } else {
        cut = true;
      }
    }
  }
  // A last line without a newline counts as well.
  if (!line.empty() || cut) endLine();
  IgnoreStatus(file->close());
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
