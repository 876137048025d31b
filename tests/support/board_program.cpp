#include "support/board_program.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "host/linux_host.h"
#include "msgbase/hudson_base.h"

namespace vmr::testing {

void RunBoardProgram(const BoardProgramSettings& settings, int stop, int told) {
  fcntl(stop, F_SETFL, O_NONBLOCK);
  LinuxHost real;
  HudsonBase board(real);
  if (board.open(settings.msgbase, BaseMode::Network) != status::kOk) _exit(1);
  board.setLockRetry(LockRetry{100000});
  int written = 0;
  char byte = 0;
  while (read(stop, &byte, 1) < 0 && errno == EAGAIN) {
    if (written == settings.cap) {
      usleep(1000);
      continue;
    }
    const int i = written;
    PackedMessage m;
    m.fromName = "User";
    m.toName = "All";
    m.subject = "Written " + std::to_string(i);
    m.origZone = m.destZone = 2;
    m.origNet = m.destNet = 201;
    m.origNode = m.destNode = 100;
    m.dateTime = {2026, 12, 16, static_cast<std::uint16_t>(i / 3600 % 24),
                  static_cast<std::uint16_t>(i / 60 % 60), static_cast<std::uint16_t>(i % 60)};
    m.hudsonAttr = 0x4000 | 0x2000;  // local, echomail waiting
    const std::string body = "Line " + std::to_string(i) + "\r";
    MessageText text(body.begin(), body.end());
    m.textLength = static_cast<std::uint16_t>(body.size());
    AppendResult result;
    if (board.appendMessage(settings.board, m, text, result) != status::kOk) _exit(2);
    if (++written == 1 && write(told, "s", 1) != 1) _exit(4);
    if (settings.pauseUs != 0 && i % settings.pauseEvery == 0) usleep(settings.pauseUs);
  }
  if (write(told, &written, sizeof written) != sizeof written) _exit(4);
  _exit(board.close() == status::kOk ? 0 : 3);
}

}  // namespace vmr::testing
