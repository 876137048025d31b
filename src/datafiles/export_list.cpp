/*
 * Reads the list in blocks and gathers characters into one line that carries over from block to
 * block, so a name split between two reads stays whole. A finished line is trimmed and looked up
 * in the area table, and a match gets its scan flag set.
 */
#include "datafiles/export_list.h"

#include <array>
#include <cstdint>
#include <memory>

namespace vmr {

namespace {

constexpr char kEndOfText = '\x1A';

std::string TrimBlanks(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return std::string();
  const auto last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

void MarkForScan(AreaTable& areas, const std::string& line) {
  const std::string name = TrimBlanks(line.substr(0, area_layout::kEchoNameMax));
  if (name.empty()) return;
  if (AreaEntry* e = areas.entry(areas.findByName(name))) e->scan = true;
}

}  // namespace

ErrorCode ApplyExportList(Host& host, const std::string& path, AreaTable& areas) {
  std::unique_ptr<HostFile> file;
  if (host.openFile(path, OpenMode::Read, file) != dos::kOk) {
    return status::Code(kExportListFile, status::kOpen);
  }
  // After a later read error, flags cleared here stay cleared unless a line already read set them
  // again.
  for (AreaEntry* e : areas.inNameOrder()) {
    if (!e->directory.empty()) e->scan = false;
  }

  std::string line;
  std::array<std::uint8_t, 4096> buffer{};
  bool ended = false;
  while (!ended) {
    std::size_t got = 0;
    if (file->read(buffer, got) != dos::kOk) {
      IgnoreStatus(file->close());
      return status::Code(kExportListFile, status::kRead);
    }
    if (got == 0) break;
    for (std::size_t i = 0; i < got && !ended; ++i) {
      const char c = static_cast<char>(buffer[i]);
      if (c == kEndOfText) {
        ended = true;
      } else if (c == '\n') {
        MarkForScan(areas, line);
        line.clear();
      } else if (line.size() < area_layout::kEchoNameMax) {
        // Leading blanks use up room too: after two of them, 38 characters of a name are kept.
        line += c;  // the rest of a long line is skipped
      }
    }
  }
  // A Ctrl-Z also leads here, so text before it on its line still counts.
  MarkForScan(areas, line);  // a last line without a line end
  IgnoreStatus(file->close());
  return status::kOk;
}

}  // namespace vmr
