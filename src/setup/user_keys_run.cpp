/*
 * Picks a key's command from the table and runs it between giving up the terminal and taking it
 * back.
 */
#include "setup/user_keys_run.h"

namespace vmr::setup {

UserKeyRun RunUserKey(Host& host, TerminalHandover& terminal, const UserKeyTable& table, int k) {
  if (k < 1 || k > kUserKeyCount) return UserKeyRun::kNothing;
  const std::string& command = table[static_cast<std::size_t>(k - 1)].text;
  if (command.empty()) return UserKeyRun::kNothing;
  terminal.leave();
  const ProgramResult r = host.runShellCommand(command);
  // Comes before the result is judged, so a failed start also restores the terminal.
  terminal.back();
  return r.startError != dos::kOk ? UserKeyRun::kCantStart : UserKeyRun::kRan;
}

}  // namespace vmr::setup
