// A program run in a pseudo-terminal whose screen is kept by libvterm, so
// a test can type keys and read what a sysop would see, cell by cell.
// The child is ended by its process id when the test is done with it.
#pragma once

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vterm.h>

#include <chrono>
#include <string>
#include <vector>

namespace vmr::testing {

class PtyTerminal {
 public:
  PtyTerminal(int rows, int cols) : rows_(rows), cols_(cols) {
    vt_ = vterm_new(rows, cols);
    vterm_set_utf8(vt_, 1);
    vterm_output_set_callback(vt_, &PtyTerminal::Answer, this);
    screen_ = vterm_obtain_screen(vt_);
    vterm_screen_enable_altscreen(screen_, 1);
    vterm_screen_reset(screen_, 1);
  }
  ~PtyTerminal() {
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (fd_ >= 0) ::close(fd_);
    vterm_free(vt_);
  }
  PtyTerminal(const PtyTerminal&) = delete;
  PtyTerminal& operator=(const PtyTerminal&) = delete;

  // Starts `program` in `dir` with exactly the environment `env`.
  bool start(const std::string& program, const std::string& dir, const std::vector<std::string>& env) {
    struct winsize ws {};
    ws.ws_row = static_cast<unsigned short>(rows_);
    ws.ws_col = static_cast<unsigned short>(cols_);
    pid_ = ::forkpty(&fd_, nullptr, nullptr, &ws);
    if (pid_ < 0) return false;
    if (pid_ == 0) {
      if (::chdir(dir.c_str()) != 0) ::_exit(127);
      std::vector<char*> envp;
      for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
      envp.push_back(nullptr);
      char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
      ::execve(program.c_str(), argv, envp.data());
      ::_exit(127);
    }
    return true;
  }

  void send(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
      if (n <= 0) return;
      done += static_cast<std::size_t>(n);
    }
  }

  pid_t pid() const { return pid_; }

  // The window of the terminal changed, as a sysop drags it: the program
  // gets SIGWINCH from the kernel.
  void resize(int rows, int cols) {
    rows_ = rows;
    cols_ = cols;
    vterm_set_size(vt_, rows, cols);
    struct winsize ws {};
    ws.ws_row = static_cast<unsigned short>(rows);
    ws.ws_col = static_cast<unsigned short>(cols);
    ::ioctl(fd_, TIOCSWINSZ, &ws);
  }

  // A key as this terminal sends it (in the keypad mode the program set).
  void key(VTermKey k, VTermModifier mod = VTERM_MOD_NONE) { vterm_keyboard_key(vt_, k, mod); }

  // Reads output until the screen shows `text` (UTF-8) or `ms` pass.
  bool waitFor(const std::string& text, int ms = 5000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      if (screen().find(text) != std::string::npos) return true;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pump(static_cast<int>(left.count()));
    }
  }

  // Reads output until the screen no longer shows `text`.
  bool waitGone(const std::string& text, int ms = 5000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      if (screen().find(text) == std::string::npos) return true;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pump(static_cast<int>(left.count()));
    }
  }

  // Reads output until the cells from row r, column c show `text`.
  bool waitAt(int r, int c, const std::string& text, int cells, int ms = 5000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      if (at(r, c, cells) == text) return true;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pump(static_cast<int>(left.count()));
    }
  }

  // Lets the program draw what it draws within `ms`.
  void settle(int ms = 150) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) pump(20);
  }

  // The exit status after the child ended by itself within `ms`; -1 when
  // it did not (it is then killed).
  int waitExit(int ms = 5000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
      pump(20);
      int status = 0;
      const pid_t r = ::waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        exited_ = true;
        pump(50);  // the last output
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
    }
    return -1;
  }

  // Row r (1-based) as UTF-8.
  std::string row(int r) const {
    std::string out;
    for (int c = 0; c < cols_; ++c) out += cellText(r, c + 1);
    return out;
  }
  std::string screen() const {
    std::string out;
    for (int r = 1; r <= rows_; ++r) out += row(r) + "\n";
    return out;
  }
  // The text from row r, column c (1-based), n cells long.
  std::string at(int r, int c, int n) const {
    std::string out;
    for (int i = 0; i < n; ++i) out += cellText(r, c + i);
    return out;
  }
  VTermScreenCell cell(int r, int c) const {
    VTermScreenCell cell{};
    VTermPos pos{r - 1, c - 1};
    vterm_screen_get_cell(screen_, pos, &cell);
    return cell;
  }
  // The terminal settings the program left on the pseudo-terminal.
  struct termios settings() const {
    struct termios t {};
    ::tcgetattr(fd_, &t);
    return t;
  }

 private:
  static void Answer(const char* s, size_t len, void* user) {
    static_cast<PtyTerminal*>(user)->send(std::string(s, len));
  }

  void pump(int ms) {
    struct pollfd p {fd_, POLLIN, 0};
    if (::poll(&p, 1, ms) <= 0) return;
    char buf[4096];
    const ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n > 0) vterm_input_write(vt_, buf, static_cast<std::size_t>(n));
  }

  std::string cellText(int r, int c) const {
    const VTermScreenCell ce = cell(r, c);
    const std::uint32_t ch = ce.chars[0] == 0 ? U' ' : ce.chars[0];
    std::string out;
    if (ch < 0x80) {
      out.push_back(static_cast<char>(ch));
    } else if (ch < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (ch >> 6)));
      out.push_back(static_cast<char>(0x80 | (ch & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xE0 | (ch >> 12)));
      out.push_back(static_cast<char>(0x80 | ((ch >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (ch & 0x3F)));
    }
    return out;
  }

  int rows_;
  int cols_;
  VTerm* vt_ = nullptr;
  VTermScreen* screen_ = nullptr;
  int fd_ = -1;
  pid_t pid_ = -1;
  bool exited_ = false;
};

}  // namespace vmr::testing
