#include "setup/help_file.h"

#include <memory>

namespace vmr::setup {

int HelpFile::load(Host& host, const std::string& path) {
  topics_.clear();
  std::unique_ptr<HostFile> file;
  const DosError open = host.openFile(path, OpenMode::Read, file);
  if (open == dos::kFileNotFound || open == dos::kPathNotFound) return help_result::kNotFound;
  if (open != dos::kOk) return open;
  std::uint64_t size = 0;
  if (file->size(size) != dos::kOk) {
    IgnoreStatus(file->close());
    return help_result::kReadFault;
  }
  // The whole file is held in memory, with room for the topic table.
  if (size * 2 > host.largestFreeBlock()) {
    IgnoreStatus(file->close());
    return help_result::kNoMemory;
  }
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
  std::size_t got = 0;
  // An empty file skips the read and is refused further down, since it has no mark line.
  if (!bytes.empty() && (file->read(bytes, got) != dos::kOk || got != bytes.size())) {
    IgnoreStatus(file->close());
    return help_result::kReadFault;
  }
  IgnoreStatus(file->close());

  std::vector<std::string> lines;
  std::string line;
  for (std::uint8_t b : bytes) {
    if (b == '\n') {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines.push_back(line);
      line.clear();
    } else {
      line.push_back(static_cast<char>(b));
    }
  }
  // A last line without LF still counts, so "@end" is found even as the very last bytes.
  if (!line.empty()) lines.push_back(line);

  if (lines.empty() || lines[0] != kHelpMark) return help_result::kNotHelpFile;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::string& l = lines[i];
    // Tested before the general '@' case, where "@end" would be refused as a topic line without a
    // number.
    if (l == "@end") {
      for (auto& t : topics_) {
        while (!t.lines.empty() && t.lines.back().empty()) t.lines.pop_back();
      }
      return help_result::kOk;
    }
    if (!l.empty() && l[0] == '@') {
      std::size_t p = 1;
      int number = 0;
      // The limit ends the loop at 999999 or below, so `number` cannot overflow.
      while (p < l.size() && l[p] >= '0' && l[p] <= '9' && number < 100000) {
        number = number * 10 + (l[p] - '0');
        ++p;
      }
      if (p == 1) return help_result::kNotHelpFile;
      while (p < l.size() && l[p] == ' ') ++p;
      HelpTopic t;
      t.number = number;
      t.title = l.substr(p);
      if (!t.title.empty() && t.title[0] == '*') {
        t.general = true;
        t.title.erase(0, 1);
      }
      topics_.push_back(std::move(t));
      continue;
    }
    if (topics_.empty()) {
      if (l.empty() || l[0] == ';') continue;
      return help_result::kNotHelpFile;
    }
    // Comment lines inside a topic are dropped as well; empty lines are kept as spacing, and only
    // those at a topic's end go when "@end" is met.
    if (!l.empty() && l[0] == ';') continue;
    topics_.back().lines.push_back(l);
  }
  // A file cut short gives no topics at all, rather than a list that looks complete.
  topics_.clear();
  return help_result::kUnexpectedEnd;
}

const HelpTopic* HelpFile::find(int number) const {
  // When a number occurs twice, the first topic in the file wins.
  for (const auto& t : topics_) {
    if (t.number == number) return &t;
  }
  return nullptr;
}

const HelpTopic* HelpFile::findTitle(const std::string& title) const {
  auto upper = [](std::string x) {
    for (char& c : x) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    }
    return x;
  };
  const std::string wanted = upper(title);
  for (const auto& t : topics_) {
    if (upper(t.title) == wanted) return &t;
  }
  return nullptr;
}

std::vector<const HelpTopic*> HelpFile::generalTopics() const {
  std::vector<const HelpTopic*> out;
  for (const auto& t : topics_) {
    if (t.general) out.push_back(&t);
  }
  return out;
}

std::string HelpFailureText(int result) {
  switch (result) {
    case help_result::kOk:
      return "";
    case help_result::kNotFound:
      return "\aHelpfile VMRSETUP.HLP not found.";
    case help_result::kUnexpectedEnd:
      return "\aUnexpected End of File in VMRSETUP.HLP";
    case help_result::kNotHelpFile:
      return "\aVMRSETUP.HLP is not a valid helpfile.";
    case help_result::kNoMemory:
      return "Not enough Memory.";
    default:
      return "\aHelp initialisation Error.";
  }
}

std::string FindHelpFile(Host& host, const std::string& setupDir, const std::string& installed,
                         const std::string& besideProgram) {
  // The names are joined as they stand, so `setupDir` must bring its own trailing separator.
  const std::string own = setupDir + kHelpFileName;
  for (const std::string& candidate : {own, installed, besideProgram}) {
    if (!candidate.empty() && host.fileExists(candidate)) return candidate;
  }
  return own;
}

}  // namespace vmr::setup
