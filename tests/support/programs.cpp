/*
 * Looks a program up along PATH, and runs one as a child process under a deadline. The run opens
 * the child's files through spawn actions, starts it, then polls every 10 ms until the child is
 * reaped or the time is up. The two functions share no state.
 */
#include "support/programs.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

extern char** environ;

namespace vmr::testing {

bool OnPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return false;
  const std::string dirs = path;
  std::size_t start = 0;
  while (start <= dirs.size()) {
    // Without a further colon find gives npos, which min turns into the string's end; start then
    // becomes size + 1 and the loop stops after the last entry.
    const std::size_t end = std::min(dirs.find(':', start), dirs.size());
    if (::access((dirs.substr(start, end - start) + "/" + program).c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

int RunBounded(const std::vector<std::string>& args, const std::string& outputFile, int seconds,
               const std::string& workDir) {
  std::vector<std::string> command = args;
  // posix_spawn has no portable way to change directory: a shell does it,
  // with the arguments passed as its positional parameters.
  if (!workDir.empty()) {
    // workDir arrives as $0 and the program with its arguments as "$@", so no quoting is needed.
    // exec keeps the shell's process id, so a later SIGKILL hits the program itself.
    command = {"/bin/sh", "-c", "cd \"$0\" && exec \"$@\"", workDir};
    command.insert(command.end(), args.begin(), args.end());
  }
  std::vector<char*> argv;
  // These pointers borrow from command, which must stay unchanged until the spawn.
  for (const std::string& a : command) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outputFile.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                   0644);
  // Actions run in order: descriptor 1 must be open before it is copied to 2.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = 0;
  const int started = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (started != 0) return -1;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  int status = 0;
  for (;;) {
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0) return -1;
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace vmr::testing
