/*
 * Turns an area record into a folder, and a folder into its fixed-size bytes. Callers ask
 * AreaHasFolder first, because FolderForArea does not check the name.
 */
#include "tools/folder_record.h"

#include <algorithm>

#include "core/coding.h"

namespace vmr {

namespace L = folder_layout;

FolderRecordBytes FolderRecord::encode() const {
  FolderRecordBytes out{};
  PutFixed(out, L::kPath, path.substr(0, L::kPathMax), L::kPathSize);
  PutFixed(out, L::kTitle, title.substr(0, L::kTitleMax), L::kTitleSize);
  PutU32(out, L::kFlags, flags);
  PutU16(out, L::kBoard, board);
  return out;
}

FolderRecord FolderForArea(const AreaRecord& record, std::uint16_t area) {
  FolderRecord folder;
  folder.title = record.echoName;
  if (record.exportToDirectory) {
    folder.path = record.directoryPath;
  } else {
    folder.flags = folder_flags::kHudsonBoard;
  }
  // The mail bits are added to the storage flag already chosen: a local area without a directory
  // gets 0x10000000 | 0x40000000 = 0x50000000.
  switch (record.mailType) {
    case MailType::kEchomail:
      folder.flags |= folder_flags::kEchomailBits;
      break;
    case MailType::kNetmail:
      folder.flags |= folder_flags::kNetmailBits;
      break;
    case MailType::kLocal:
      folder.flags |= folder_flags::kLocalBits;
      break;
    case MailType::kNewmail:
      break;
  }
  folder.board = area;
  return folder;
}

bool AreaHasFolder(const AreaRecord& record) {
  // An empty name has no character to match, so it gives false like an all-blank one.
  return std::any_of(record.echoName.begin(), record.echoName.end(),
                     [](char c) { return c != ' '; });
}

}  // namespace vmr
