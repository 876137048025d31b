// Running the sysop's F2..F10 commands from an edit window.
#pragma once

#include "datafiles/user_keys.h"
#include "host/host.h"

namespace vmr::setup {

// What the screen does around the command: hand the terminal over and
// take it back.
class TerminalHandover {
 public:
  virtual ~TerminalHandover() = default;
  virtual void leave() = 0;
  virtual void back() = 0;
};

enum class UserKeyRun { kNothing, kRan, kCantStart };

// Runs command `k` (1..9, key F(k + 1)) of `table` through the shell with
// the terminal handed over; an empty command does nothing.
UserKeyRun RunUserKey(Host& host, TerminalHandover& terminal, const UserKeyTable& table, int k);

}  // namespace vmr::setup
