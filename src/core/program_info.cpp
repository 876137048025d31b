#include "core/program_info.h"

namespace vmr {

InfoSwitch FindInfoSwitch(const std::vector<std::string>& args) {
  for (const auto& arg : args) {
    if (arg == "--") break;
    if (arg == "--help" || arg == "-h") return InfoSwitch::Help;
    if (arg == "--version") return InfoSwitch::Version;
  }
  return InfoSwitch::None;
}

std::string VersionText(const std::string& name) {
  return name + " (Velmor) " + kSuiteVersion + "\n";
}

std::string HelpText(const ProgramInfo& info) {
  return info.name + ": " + info.summary + "\n\nUsage: " + info.usage + "\n" + info.body +
         "\n  -h, --help     show this text and end (exit code 0)\n"
         "  --version      show the version and end (exit code 0)\n"
         "\nSee " + info.name + "(1).\n";
}

std::optional<int> AnswerInfoSwitch(const ProgramInfo& info, const std::vector<std::string>& args,
                                    std::ostream& out) {
  switch (FindInfoSwitch(args)) {
    case InfoSwitch::Help:
      out << HelpText(info);
      return 0;
    case InfoSwitch::Version:
      out << VersionText(info.name);
      return 0;
    case InfoSwitch::None:
      break;
  }
  return std::nullopt;
}

std::optional<std::string> UnknownSwitch(const std::vector<std::string>& args) {
  for (const auto& arg : args) {
    if (arg == "--") break;
    if (arg.size() > 1 && arg[0] == '-') return arg;
  }
  return std::nullopt;
}

std::vector<std::string> OperandsOf(const std::vector<std::string>& args) {
  std::vector<std::string> operands;
  bool afterEnd = false;
  for (const auto& arg : args) {
    if (arg == "--" && !afterEnd) {
      afterEnd = true;
      continue;
    }
    operands.push_back(arg);
  }
  return operands;
}

std::string LastScreenLine(const std::string& screen) {
  std::size_t end = screen.size();
  while (end > 0) {
    const std::size_t begin = screen.rfind('\n', end - 1);
    const std::size_t from = begin == std::string::npos ? 0 : begin + 1;
    std::string line;
    for (std::size_t i = from; i < end; ++i) {
      if (screen[i] != '\a' && screen[i] != '\r') line += screen[i];
    }
    if (line.find_first_not_of(' ') != std::string::npos) return line;
    if (begin == std::string::npos) break;
    end = begin;
  }
  return "";
}

std::string UsageHint(const std::string& name, const std::string& problem) {
  return name + ": " + problem + "\nTry '" + name + " --help'.\n";
}

}  // namespace vmr
