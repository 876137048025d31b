// UserKeysFile: the command lines of the setup program's keys F2..F10,
// USERKEYS.VMR.
//
// Exactly 9 TextRecords, no header: record k - 1 (k = 1..9) is the command
// of key F(k + 1), so record 0 is F2 and record 8 is F10. An empty command
// means the key does nothing. The file is used only by the function-key
// editor, which opens it, reads all 9, and saves all 9 again.
#pragma once

#include <array>
#include <memory>
#include <string>

#include "datafiles/text_record.h"
#include "host/host.h"

namespace vmr {

inline constexpr char kUserKeysFileName[] = "USERKEYS.VMR";
inline constexpr int kUserKeyCount = 9;

// table[k - 1] is command k, run by key F(k + 1).
using UserKeyTable = std::array<TextRecord, kUserKeyCount>;

// What went wrong, one value per message of the function-key editor.
enum class UserKeysResult {
  kOk,
  kCantOpen,    // "Error opening ..."
  kWrongSize,   // "Error in File ...": not exactly 9 records
  kCantCreate,  // "Error creating ..."
  kCantRead,
  kCantWrite,
};

class UserKeysFile {
 public:
  explicit UserKeysFile(Host& host) : host_(host) {}
  ~UserKeysFile();  // closes the file when still open, ignoring the result
  UserKeysFile(const UserKeysFile&) = delete;
  UserKeysFile& operator=(const UserKeysFile&) = delete;

  // Opens the existing file read-write; its size must be exactly 9
  // records, and then records 0..8 are read into `table`. On kWrongSize
  // the file is closed again untouched and `table` is unchanged.
  UserKeysResult open(const std::string& path, UserKeyTable& table);
  // Creates (or overwrites) the file with 9 all-zero records, left open,
  // and empties `table`.
  UserKeysResult create(const std::string& path, UserKeyTable& table);
  bool isOpen() const { return file_ != nullptr; }
  void close();

  // Writes all 9 records from record 0 on.
  UserKeysResult save(const UserKeyTable& table);

 private:
  Host& host_;
  std::unique_ptr<HostFile> file_;
};

}  // namespace vmr
