// A board program of the tests: another process that writes new local
// echomail into a Hudson base under its lock, as a BBS does while the
// processor runs beside it.
#pragma once

#include <cstdint>
#include <string>

namespace vmr::testing {

struct BoardProgramSettings {
  std::string msgbase;        // the base's directory, ending with '/'
  std::uint16_t board = 1;    // where the messages go
  int cap = 1000;             // it writes no more than this, then waits
  // After every `pauseEvery`-th message it sleeps `pauseUs` microseconds,
  // so that an export that goes on with what is added catches up.
  int pauseEvery = 1;
  unsigned pauseUs = 0;
};

// Runs in a forked child: appends local echomail waiting to be sent
// ("Written N", text "Line N") until it reads a byte from `stop`; writes
// "s" to `told` once its first message is stored and, at the end, the
// number it wrote (an int). Exits 0, or 1 to 4 when the base cannot be
// opened, an append fails, the base cannot be closed or a pipe fails.
[[noreturn]] void RunBoardProgram(const BoardProgramSettings& settings, int stop, int told);

}  // namespace vmr::testing
