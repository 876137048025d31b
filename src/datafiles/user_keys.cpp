/*
 * Holds the function-key command file open between loading and saving. A successful open or create
 * leaves file_ set, and save rewrites the whole table through that handle, so one of them must
 * come first.
 */
#include "datafiles/user_keys.h"

#include "datafiles/text_record_io.h"

namespace vmr {

UserKeysFile::~UserKeysFile() { close(); }

void UserKeysFile::close() {
  // Resetting the pointer makes a second close harmless, which matters because the destructor and
  // the open and create methods call it too.
  if (file_) IgnoreStatus(file_->close());
  file_.reset();
}

UserKeysResult UserKeysFile::open(const std::string& path, UserKeyTable& table) {
  close();
  if (host_.openFile(path, OpenMode::ReadWrite, file_) != dos::kOk) {
    file_.reset();
    return UserKeysResult::kCantOpen;
  }
  std::uint64_t size = 0;
  if (file_->size(size) != dos::kOk) {
    close();
    return UserKeysResult::kCantRead;
  }
  // Exactly nine records: a file of another size was written by something
  // else, and reading or rewriting it would only spread the damage.
  if (size != static_cast<std::uint64_t>(kUserKeyCount) * kTextRecordSize) {
    close();
    return UserKeysResult::kWrongSize;
  }
  // Read into a local table first, so a read fault leaves the caller's table as it was.
  UserKeyTable read;
  if (text_record_io::ReadRecords(*file_, 0, read) != dos::kOk) {
    close();
    return UserKeysResult::kCantRead;
  }
  table = read;
  return UserKeysResult::kOk;
}

UserKeysResult UserKeysFile::create(const std::string& path, UserKeyTable& table) {
  close();
  if (host_.openFile(path, OpenMode::Create, file_) != dos::kOk) {
    file_.reset();
    return UserKeysResult::kCantCreate;
  }
  table = UserKeyTable{};
  if (text_record_io::WriteEmptyRecords(*file_, kUserKeyCount) != dos::kOk) {
    return UserKeysResult::kCantCreate;
  }
  return UserKeysResult::kOk;
}

UserKeysResult UserKeysFile::save(const UserKeyTable& table) {
  // Without an open file there is no path to fall back on, so the save is refused.
  if (!file_) return UserKeysResult::kCantWrite;
  if (text_record_io::WriteRecords(*file_, 0, table) != dos::kOk) {
    return UserKeysResult::kCantWrite;
  }
  return UserKeysResult::kOk;
}

}  // namespace vmr
