/*
 * Backs a form of nine text fields with a key table the caller owns, and moves that table to and
 * from disk. An edit lands in the table at once, while writing it is a separate call to
 * SaveUserKeys. OpenUserKeys uses that same function to make a missing file, so new and saved
 * files share one layout.
 */
#include "setup/user_keys_editor.h"

#include <array>
#include <vector>

#include "setup/setup_files.h"

namespace vmr::setup {

namespace {
// Entry i describes table record i, so the order matters: index 0 is F2 and index 8 is F10.
const std::array<FieldSpec, kUserKeyCount> kFields = {{
    {"F2", FieldKind::kText, kUserKeyWidth, false, 700},
    {"F3", FieldKind::kText, kUserKeyWidth, false, 700},
    {"F4", FieldKind::kText, kUserKeyWidth, false, 700},
    {"F5", FieldKind::kText, kUserKeyWidth, false, 700},
    {"F6", FieldKind::kText, kUserKeyWidth, false, 700},
    {"F7", FieldKind::kText, kUserKeyWidth, false, 700},
    {"F8", FieldKind::kText, kUserKeyWidth, false, 700},
    {"F9", FieldKind::kText, kUserKeyWidth, false, 700},
    {"F10", FieldKind::kText, kUserKeyWidth, false, 700},
}};
}  // namespace

const FieldSpec& UserKeysForm::field(int i) const { return kFields.at(static_cast<std::size_t>(i)); }

std::string UserKeysForm::text(int i) const { return table_.at(static_cast<std::size_t>(i)).text; }

bool UserKeysForm::setText(int i, const std::string& value) {
  TextRecord& r = table_.at(static_cast<std::size_t>(i));
  // Setting the same text again does not count as a change. Once set, the flag stays, even if the
  // old text is typed back.
  if (value != r.text) {
    r.text = value;
    changed_ = true;
  }
  return true;
}

UserKeysOpen OpenUserKeys(Host& host, const std::string& path, UserKeyTable& table, bool& creating) {
  creating = !host.fileExists(path);
  if (!creating) {
    UserKeysFile file(host);
    switch (file.open(path, table)) {
      case UserKeysResult::kOk:
        file.close();
        return UserKeysOpen::kOk;
      case UserKeysResult::kWrongSize:
        return UserKeysOpen::kWrongSize;
      default:
        return UserKeysOpen::kCantOpen;
    }
  }
  const UserKeyTable empty{};
  // The table is emptied only after the write succeeds, so a failed creation leaves the caller's
  // records untouched.
  if (SaveUserKeys(host, path, empty) != dos::kOk) return UserKeysOpen::kCantCreate;
  table = empty;
  return UserKeysOpen::kOk;
}

std::string UserKeysOpenMessage(UserKeysOpen result, const std::string& path) {
  switch (result) {
    case UserKeysOpen::kCantOpen: return "Error opening " + path;
    case UserKeysOpen::kWrongSize: return "Error in File " + path;
    case UserKeysOpen::kCantCreate: return "Error creating " + path;
    case UserKeysOpen::kOk: break;
  }
  return "";
}

DosError SaveUserKeys(Host& host, const std::string& path, const UserKeyTable& table) {
  std::vector<std::uint8_t> bytes;
  for (const auto& r : table) {
    const TextRecordBytes b = r.encode();
    bytes.insert(bytes.end(), b.begin(), b.end());
  }
  return SaveWholeFile(host, path, bytes);
}

}  // namespace vmr::setup
