// The configuration editor's file side: reading VELMOR.CFG into the
// editor's buffer and saving it with a backup, VELMOR.BAK.
//
// The buffer is the largest free memory block, at most 65521 bytes, and
// the file must leave three bytes of it free. A save never leaves the
// sysop without a configuration file: the old text is first written whole
// as the backup, then the new text whole in the file's place (setup_files.h),
// so a failure or a killed program at any point leaves VELMOR.CFG old or
// new, and never missing, while the processor may be started at any time.
#pragma once

#include <cstddef>
#include <string>

#include "core/config_reader.h"
#include "host/host.h"
#include "setup/help_file.h"

namespace vmr::setup {

inline constexpr std::size_t kConfigBufferMax = 65521;

// The editor's buffer on this machine.
std::size_t ConfigBufferSize(Host& host);

enum class ConfigOpen {
  kOk,           // `text` holds the file, or is empty for a file that cannot be opened
  kInvalidPath,  // " ERROR ! " NAME is an invalid pathname
  kReadError,    // " Error ! " Error reading NAME
  kTooLarge,     // " Error ! " NAME is too large to edit
  kCloseError,   // " Error ! " Error closing NAME
};

ConfigOpen LoadConfigText(Host& host, const std::string& path, std::size_t buffer, std::string& text);

// The message box of an opening failure: {title, text}.
std::pair<std::string, std::string> ConfigOpenMessage(ConfigOpen result, const std::string& path);

// NAME.CFG -> NAME.BAK (the extension replaced, or added).
std::string BackupName(const std::string& path);

enum class ConfigSave {
  kOk,
  kCreate,  // "Error creating NAME" (the file or its backup could not be made)
  kWrite,   // "Error writing to NAME"
  kClose,   // "Error closing NAME": the new file could not be put in place
};

ConfigSave SaveConfigText(Host& host, const std::string& path, const std::string& text);

std::string ConfigSaveMessage(ConfigSave result, const std::string& path);

// The keyword of a line as the processor reads it: the first word before
// a blank, a tab or a ';', in upper case; empty for a blank line or a
// comment.
std::string ConfigKeywordOf(const std::string& line);

// The help topic of a keyword: the topic titled with it; a keyword of
// eight or more characters also finds the topic whose first eight are
// its own (the processor's rule: MAXMSGSIZE is MAXMSGSI); else the topic
// on editing the file (kConfigHelpTopic).
inline constexpr int kConfigHelpTopic = 800;
const HelpTopic* ConfigKeywordHelp(const HelpFile& help, const std::string& keyword);

// What the processor's reader finds wrong in the file at `path`, each
// with its file and line: the check made after every save, so that a typo
// is seen before the next run of velmor refuses the file.
std::vector<ConfigProblem> CheckConfigFile(Host& host, const std::string& path);

}  // namespace vmr::setup
