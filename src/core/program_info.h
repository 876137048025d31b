// What every program of the suite answers before it does anything else:
// `--help` (also `-h`) and `--version`. The answer goes to the screen
// (standard output) and the program ends with 0, before it reads a file,
// opens a log or takes a lock, so a sysop can ask any program anywhere.
//
// A program calls AnswerInfoSwitch first thing in main() and returns its
// result when it has one. Programs whose arguments are only operands use
// UnknownSwitch to refuse a dash word they do not know; the refusal goes
// to standard error with UsageHint.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "core/product.h"

namespace vmr {

// The version every program reports; the banner texts of the processor
// and the tools keep their own forms.
inline constexpr const char* kSuiteVersion = kVersionText;

// A program's own text for --help. `name` is the program file's name,
// `summary` one line of what it does; `usage` the synopsis lines, `body`
// the rest (arguments, where it reads and writes its files, exit codes),
// each ending with a line end.
struct ProgramInfo {
  std::string name;
  std::string summary;
  std::string usage;
  std::string body;
};

enum class InfoSwitch { None, Help, Version };

// The first of --help, -h, --version among `args`; none after a "--",
// which ends the switches.
InfoSwitch FindInfoSwitch(const std::vector<std::string>& args);

// "vmrtofd (Velmor) 1.01a\n".
std::string VersionText(const std::string& name);

// The whole --help text.
std::string HelpText(const ProgramInfo& info);

// When `args` ask for help or the version: writes the answer to `out` and
// answers the exit code (0). Otherwise answers nothing and writes nothing.
std::optional<int> AnswerInfoSwitch(const ProgramInfo& info, const std::vector<std::string>& args,
                                    std::ostream& out);

// The first argument that looks like a switch ("-x", "--x") and is not
// one the program takes, for programs whose other arguments are
// operands. Words after "--" are operands; a lone "-" is one too.
std::optional<std::string> UnknownSwitch(const std::vector<std::string>& args);

// The arguments without a "--" that ends the switches.
std::vector<std::string> OperandsOf(const std::vector<std::string>& args);

// The last line of a program's screen text that is not empty, without
// bells: the line that names why a tool failed, for standard error.
std::string LastScreenLine(const std::string& screen);

// "vmrtofd: unknown switch --frob\nTry 'vmrtofd --help'.\n" for standard
// error.
std::string UsageHint(const std::string& name, const std::string& problem);

}  // namespace vmr
