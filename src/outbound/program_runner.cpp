#include "outbound/program_runner.h"

namespace vmr {

namespace {

bool SplitsOrExpands(char c) {
  // Without the cast, bytes from 0x80 up would be negative where char is signed, and would be
  // refused as control characters.
  const auto u = static_cast<unsigned char>(c);
  return u < 0x20 || u == 0x7F || c == ' ' || c == '*' || c == '?' || c == '[';
}

}  // namespace

std::string ArgumentForCommand(const std::string& value) {
  // Answered as a word of its own, because an empty result means refusal.
  if (value.empty()) return ".";
  for (char c : value) {
    if (SplitsOrExpands(c)) return std::string();
  }
  const char first = value.front();
  if (first == '-' || first == '@' || first == '!' || first == '+') return "./" + value;
  return value;
}

std::string FillArchiverCommand(const std::string& command, const std::string& first,
                                const std::string& second) {
  const std::string arg1 = ArgumentForCommand(first);
  const std::string arg2 = ArgumentForCommand(second);
  if (arg1.empty() || arg2.empty()) return std::string();

  std::string line;
  bool has1 = false;
  bool has2 = false;
  for (std::size_t i = 0; i < command.size(); ++i) {
    if (command[i] == '%' && i + 1 < command.size() &&
        (command[i + 1] == '1' || command[i + 1] == '2')) {
      const bool isFirst = command[i + 1] == '1';
      line += isFirst ? arg1 : arg2;
      (isFirst ? has1 : has2) = true;
      // Steps over the digit, so "%12" becomes the first value followed by "2".
      ++i;
    } else {
      line.push_back(command[i]);
    }
  }
  if (!has1) line += " " + arg1;
  if (!has2) line += " " + arg2;
  return line;
}

ArchiverRun RunArchiver(Host& host, const std::string& command, const std::string& first,
                        const std::string& second) {
  return RunArchiverWatched(host, command, first, second, nullptr);
}

ArchiverRun RunArchiverWatched(Host& host, const std::string& command, const std::string& first,
                               const std::string& second, const std::function<bool()>& keepGoing) {
  ArchiverRun run;
  run.commandLine = FillArchiverCommand(command, first, second);
  if (run.commandLine.empty()) {
    run.status = 256 + dos::kAccessDenied;
    return run;
  }
  const ProgramResult result =
      keepGoing ? host.runProgramWatched(run.commandLine, keepGoing) : host.runProgram(run.commandLine);
  if (result.startError != dos::kOk) {
    run.status = 256 + result.startError;
  } else {
    run.status = result.exitCode & 0xFF;
    if (result.signalled && run.status == 0) run.status = 255;
  }
  return run;
}

}  // namespace vmr
