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

#include "host/host.h"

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

}  // namespace vmr::setup
