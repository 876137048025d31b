// Running external programs (archivers, the mailer's helpers) and the
// operator's shell commands.
//
// A command line from the configuration is split at blanks and run without
// a shell: nothing in it is expanded, so "*.PKT" reaches the archiver as
// written, as it did under DOS, and a file name that arrived in a bundle
// can never become a shell command.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "host/host_paths.h"
#include "host/linux_host.h"

extern char** environ;

namespace vmr {

namespace {

std::vector<std::string> SplitAtBlanks(const std::string& line) {
  std::vector<std::string> words;
  std::string word;
  for (char c : line) {
    if (c == ' ' || c == '\t') {
      if (!word.empty()) words.push_back(std::move(word));
      word.clear();
    } else {
      word.push_back(c);
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

bool IsRegularFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Finds the program to run: a name with '/' as given (or in another letter
// case), else the first executable regular file of that name in PATH.
DosError LocateProgram(LinuxHost& host, const std::string& name, std::string& out) {
  if (name.find('/') != std::string::npos) {
    out = host.resolveExisting(name);
    if (out.empty()) return dos::kFileNotFound;
    if (!IsRegularFile(out) || ::access(out.c_str(), X_OK) != 0) return dos::kAccessDenied;
    return dos::kOk;
  }
  const char* pathEnv = std::getenv("PATH");
  const std::string path = pathEnv != nullptr ? pathEnv : "/usr/local/bin:/usr/bin:/bin";
  bool foundButNotRunnable = false;
  std::size_t start = 0;
  for (;;) {
    const std::size_t colon = path.find(':', start);
    std::string dir = path.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    if (dir.empty()) dir.push_back('.');  // an empty PATH entry is the current directory
    std::string candidate = dir;
    candidate.append("/").append(name);
    if (IsRegularFile(candidate)) {
      if (::access(candidate.c_str(), X_OK) == 0) {
        out = candidate;
        return dos::kOk;
      }
      foundButNotRunnable = true;
    }
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return foundButNotRunnable ? dos::kAccessDenied : dos::kFileNotFound;
}

DosError StartErrorFor(int err) {
  switch (err) {
    case ENOENT:
    case ENOTDIR:
      return dos::kFileNotFound;
    case ENOMEM:
    case EAGAIN:
    case E2BIG:
      return dos::kNotEnoughMemory;
    default:
      return dos::kAccessDenied;  // EACCES, ENOEXEC, ETXTBSY and the rest
  }
}

// Starts `program` with `args` (args[0] included) and waits for it; with
// `keepGoing`, asks it every tenth of a second and kills the program when
// it answers false.
ProgramResult Spawn(const std::string& program, const std::vector<std::string>& args,
                    bool nullInput, const std::function<bool()>* keepGoing = nullptr) {
  ProgramResult result;
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  if (::posix_spawn_file_actions_init(&actions) != 0) {
    result.startError = dos::kNotEnoughMemory;
    return result;
  }
  if (::posix_spawnattr_init(&attr) != 0) {
    ::posix_spawn_file_actions_destroy(&actions);
    result.startError = dos::kNotEnoughMemory;
    return result;
  }
  if (nullInput) ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // The child starts with no signals blocked and the usual dispositions,
  // whatever the fault handler of this program has set.
  sigset_t none;
  sigemptyset(&none);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int s : {SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGCHLD}) sigaddset(&defaults, s);
  ::posix_spawnattr_setsigmask(&attr, &none);
  ::posix_spawnattr_setsigdefault(&attr, &defaults);
  ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  // What we printed so far comes before what the child prints.
  std::fflush(nullptr);
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
  ::posix_spawnattr_destroy(&attr);
  ::posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    result.startError = StartErrorFor(rc);
    return result;
  }

  int status = 0;
  for (;;) {
    const pid_t done = ::waitpid(pid, &status, keepGoing != nullptr ? WNOHANG : 0);
    if (done == pid) break;
    if (done < 0) {
      if (errno == EINTR) continue;
      result.exitCode = 255;  // lost track of the child: count it as failed
      return result;
    }
    if (!(*keepGoing)()) {
      ::kill(pid, SIGKILL);
      result.stopped = true;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      break;
    }
    const struct timespec tenth {0, 100 * 1000 * 1000};
    ::nanosleep(&tenth, nullptr);
  }
  if (keepGoing != nullptr && !result.stopped && !(*keepGoing)()) result.stopped = true;
  if (WIFEXITED(status)) {
    result.exitCode = WEXITSTATUS(status) & 0xFF;
  } else if (WIFSIGNALED(status)) {
    result.signalled = true;
    result.exitCode = (128 + WTERMSIG(status)) & 0xFF;
  } else {
    result.exitCode = 255;
  }
  return result;
}

}  // namespace

ProgramResult LinuxHost::runProgram(const std::string& commandLine) {
  std::vector<std::string> words = SplitAtBlanks(commandLine);
  ProgramResult result;
  if (words.empty()) {
    result.startError = dos::kFileNotFound;
    return result;
  }
  // Only the program name is a path of ours; the arguments are the
  // program's own business and reach it untouched.
  std::string program;
  result.startError = LocateProgram(*this, host_paths::ToHostPath(words[0]), program);
  if (result.startError != dos::kOk) return result;
  return Spawn(program, words, /*nullInput=*/true);
}

ProgramResult LinuxHost::runProgramWatched(const std::string& commandLine,
                                           const std::function<bool()>& keepGoing) {
  std::vector<std::string> words = SplitAtBlanks(commandLine);
  ProgramResult result;
  if (words.empty()) {
    result.startError = dos::kFileNotFound;
    return result;
  }
  std::string program;
  result.startError = LocateProgram(*this, host_paths::ToHostPath(words[0]), program);
  if (result.startError != dos::kOk) return result;
  return Spawn(program, words, /*nullInput=*/true, &keepGoing);
}

ProgramResult LinuxHost::runShellCommand(const std::string& command) {
  return Spawn("/bin/sh", {"sh", "-c", command}, /*nullInput=*/false);
}

}  // namespace vmr
