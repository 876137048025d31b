// The function-key editor's logic: nine text fields over the user-key
// table (F2..F10), and USERKEYS.VMR opened, created and written whole.
// The fields edit the table in place, so edited commands run from F2..F10
// for the rest of the run whether or not they were written.
#pragma once

#include <string>

#include "datafiles/user_keys.h"
#include "host/host.h"
#include "setup/form_model.h"

namespace vmr::setup {

inline constexpr int kUserKeyWidth = 50;

class UserKeysForm : public FormModel {
 public:
  explicit UserKeysForm(UserKeyTable& table) : table_(table) {}
  int fieldCount() const override { return kUserKeyCount; }
  const FieldSpec& field(int i) const override;
  std::string text(int i) const override;
  bool setText(int i, const std::string& value) override;
  void step(int) override {}
  bool changed() const { return changed_; }

 private:
  UserKeyTable& table_;
  bool changed_ = false;
};

enum class UserKeysOpen { kOk, kCantOpen, kWrongSize, kCantCreate };

// An existing file read into `table` (exactly 9 records), or a missing
// one created with 9 empty records and `table` emptied. `creating` is
// set when the file had to be made.
UserKeysOpen OpenUserKeys(Host& host, const std::string& path, UserKeyTable& table, bool& creating);
// The " Error ! " text of a failure.
std::string UserKeysOpenMessage(UserKeysOpen result, const std::string& path);
// All nine records written whole.
[[nodiscard]] DosError SaveUserKeys(Host& host, const std::string& path, const UserKeyTable& table);

}  // namespace vmr::setup
