#include "setup/config_editor.h"

#include "core/config.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "core/file_replacement.h"
#include "setup/setup_files.h"

namespace vmr::setup {

std::size_t ConfigBufferSize(Host& host) {
  return std::min<std::size_t>(host.largestFreeBlock(), kConfigBufferMax);
}

ConfigOpen LoadConfigText(Host& host, const std::string& path, std::size_t buffer, std::string& text) {
  text.clear();
  std::unique_ptr<HostFile> file;
  const DosError opened = host.openFile(path, OpenMode::Read, file);
  if (opened == dos::kPathNotFound) return ConfigOpen::kInvalidPath;
  if (opened != dos::kOk) return ConfigOpen::kOk;  // a new file: nothing to edit yet
  std::uint64_t size = 0;
  if (file->size(size) != dos::kOk) {
    IgnoreStatus(file->close());
    return ConfigOpen::kReadError;
  }
  // Three bytes of the buffer stay free: with 1000, a file of 997 bytes loads and one of 998 is
  // too large. Testing buffer < 3 first keeps the unsigned subtraction from wrapping to a huge
  // limit.
  if (buffer < 3 || size > buffer - 3) {
    IgnoreStatus(file->close());
    return ConfigOpen::kTooLarge;
  }
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
  std::size_t got = 0;
  // An empty file skips the read, and a short count is treated as a read error.
  if (!bytes.empty() && (file->read(bytes, got) != dos::kOk || got != bytes.size())) {
    IgnoreStatus(file->close());
    return ConfigOpen::kReadError;
  }
  if (file->close() != dos::kOk) return ConfigOpen::kCloseError;
  text.assign(bytes.begin(), bytes.end());
  return ConfigOpen::kOk;
}

std::pair<std::string, std::string> ConfigOpenMessage(ConfigOpen result, const std::string& path) {
  switch (result) {
    case ConfigOpen::kInvalidPath: return {" ERROR ! ", path + " is an invalid pathname"};
    case ConfigOpen::kReadError: return {" Error ! ", "Error reading " + path};
    case ConfigOpen::kTooLarge: return {" Error ! ", path + " is too large to edit"};
    case ConfigOpen::kCloseError: return {" Error ! ", "Error closing " + path};
    case ConfigOpen::kOk: break;
  }
  return {"", ""};
}

std::string BackupName(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  const std::size_t dot = path.find_last_of('.');
  // A dot counts only after the last slash: "a/b.cfg" gives "a/b.BAK", but "a.d/b" gives
  // "a.d/b.BAK".
  const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
  return (hasExtension ? path.substr(0, dot) : path) + ".BAK";
}

ConfigSave SaveConfigText(Host& host, const std::string& path, const std::string& text) {
  // The backup first, written whole from the file as it is now; the file
  // itself is not touched until its new text is complete on disk.
  if (host.fileExists(path)) {
    std::vector<std::uint8_t> old;
    // A backup that can't be made ends the save here, reported as kCreate, with the file still
    // unchanged.
    if (LoadWholeFile(host, path, old) != dos::kOk) return ConfigSave::kCreate;
    if (SaveWholeFile(host, BackupName(path), old) != dos::kOk) return ConfigSave::kCreate;
  }
  FileReplacement replacement(host);
  if (replacement.begin(path) != dos::kOk) return ConfigSave::kCreate;
  // Empty text skips the write but still goes through finish.
  if (!text.empty()) {
    const std::vector<std::uint8_t> bytes(text.begin(), text.end());
    if (replacement.write(bytes) != dos::kOk) {
      replacement.abandon();
      return ConfigSave::kWrite;
    }
  }
  if (replacement.finish() != dos::kOk) return ConfigSave::kClose;
  return ConfigSave::kOk;
}

std::string ConfigSaveMessage(ConfigSave result, const std::string& path) {
  switch (result) {
    case ConfigSave::kCreate: return "Error creating " + path;
    case ConfigSave::kWrite: return "Error writing to " + path;
    case ConfigSave::kClose: return "Error closing " + path;
    case ConfigSave::kOk: break;
  }
  return "";
}

std::string ConfigKeywordOf(const std::string& line) {
  std::size_t a = 0;
  while (a < line.size() && (line[a] == ' ' || line[a] == '\t')) ++a;
  if (a >= line.size() || line[a] == ';' || line[a] == '#') return "";
  std::size_t b = a;
  while (b < line.size() && line[b] != ' ' && line[b] != '\t' && line[b] != ';' && line[b] != '\r') ++b;
  std::string word = line.substr(a, b - a);
  for (char& c : word) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return word;
}

const HelpTopic* ConfigKeywordHelp(const HelpFile& help, const std::string& keyword) {
  if (!keyword.empty()) {
    if (const HelpTopic* t = help.findTitle(keyword)) return t;
    if (keyword.size() >= 8) {
      for (const auto& t : help.topics()) {
        if (t.number > kConfigHelpTopic && t.title.size() >= 8 && ConfigKeywordOf(t.title).substr(0, 8) == keyword.substr(0, 8)) {
          return &t;
        }
      }
    }
  }
  return help.find(kConfigHelpTopic);
}

std::vector<ConfigProblem> CheckConfigFile(Host& host, const std::string& path) {
  ProcessorConfig config;
  SetDefaults(host, config);
  return ReadConfig(host, path, config).problems;
}

}  // namespace vmr::setup
