#include "core/command_parser.h"

#include <cstddef>

#include "core/utils.h"

namespace vmr {

namespace {

struct CommandWord {
  const char* word;
  RunMode mode;
  bool takesArgument;
};

constexpr CommandWord kCommands[] = {
    {"IMPORT", RunMode::Import, false},         {"EXPORT", RunMode::Export, true},
    {"PACK", RunMode::PackNetmail, true},        {"AREAFIX", RunMode::AreafixImport, false},
    {"FILEFIX", RunMode::FilefixImport, false},  {"NOTIFY", RunMode::AreafixNotify, true},
    {"QUERY", RunMode::AreafixQuery, true},      {"FILEQUERY", RunMode::FilefixQuery, true},
    {"REATTACH", RunMode::Reattach, false},      {"RETOSS", RunMode::Retoss, false},
};

// Compares whole words exactly, so the caller must upper-case first and abbreviations such as IMP
// are not found. The result points into the static table and stays valid.
const CommandWord* FindCommand(const std::string& upper) {
  for (const auto& c : kCommands) {
    if (upper == c.word) return &c;
  }
  return nullptr;
}

// Answers true when `arg` was a switch (and consumed it, with `i` moved past
// a separate value).
bool TakeSwitch(const std::vector<std::string>& args, std::size_t& i, ParsedCommand& out) {
  const std::string& arg = args[i];
  const std::string upper = UpperCaseAscii(arg);
  if (upper == "/S+" || upper == "-S+") {
    out.flushAfterWrite = true;
  } else if (upper == "/S-" || upper == "-S-") {
    out.flushAfterWrite = false;
  } else if (arg == "-h" || arg == "--help" || arg == "/?" || upper == "/H") {
    out.helpWanted = true;
  } else if (arg == "--version") {
    out.versionWanted = true;
  } else if (arg == "--plain-exit") {
    out.plainExit = true;
  } else if (arg == "-c" || arg == "--config") {
    if (i + 1 >= args.size()) {
      out.problem = "Missing file name after " + arg;
    } else {
      out.configFile = args[++i];
    }
  } else if (arg.rfind("--config=", 0) == 0) {
    out.configFile = arg.substr(9);
  } else if (arg.size() > 1 && (arg[0] == '-' || arg[0] == '/') && out.mode == RunMode::None) {
    // Before the command word every dash or slash word is a switch; an
    // unknown one is an error rather than a guess.
    out.problem = "Unknown switch " + arg;
  } else {
    return false;
  }
  return true;
}

}  // namespace

ParsedCommand ParseCommandLine(const std::vector<std::string>& args) {
  ParsedCommand out;
  std::vector<std::string> rest;
  const CommandWord* command = nullptr;
  for (std::size_t i = 0; i < args.size() && out.problem.empty(); ++i) {
    if (args[i].empty()) continue;
    if (TakeSwitch(args, i, out)) continue;
    if (command == nullptr) {
      out.commandWord = UpperCaseAscii(args[i]);
      command = FindCommand(out.commandWord);
      if (command == nullptr) {
        out.problem = "Unknown command " + args[i];
        break;
      }
      // Setting the mode also changes how TakeSwitch treats unknown dash words from here on.
      out.mode = command->mode;
      continue;
    }
    if (!command->takesArgument) {
      out.problem = "The command " + out.commandWord + " takes no argument: " + args[i];
      break;
    }
    rest.push_back(args[i]);
  }
  if (!out.problem.empty()) {
    // A command may already have been recognised before the problem turned up, so the mode is
    // taken back; commandWord and configFile keep what was read.
    out.mode = RunMode::None;
    return out;
  }
  if (out.mode == RunMode::PackNetmail) {
    if (rest.size() > static_cast<std::size_t>(kPackNetmailSlots)) {
      // The number is spelled out in the text and must follow kPackNetmailSlots.
      out.problem = "PACK takes at most 22 targets";
      out.mode = RunMode::None;
      return out;
    }
    for (const auto& target : rest) out.packNetmailFor.push_back(target.substr(0, kPackSpecMax));
  }
  const bool takesPattern = out.mode == RunMode::AreafixNotify ||
                            out.mode == RunMode::AreafixQuery ||
                            out.mode == RunMode::FilefixQuery;
  if (takesPattern && rest.size() > 1) {
    out.problem = "The command " + out.commandWord + " takes one address pattern";
  } else if (out.mode == RunMode::Export && rest.size() > 1) {
    out.problem = "EXPORT takes one export list (@file)";
  }
  if (!out.problem.empty()) {
    out.mode = RunMode::None;
    return out;
  }
  for (const auto& word : rest) {
    // Only PACK can have several words left at this point, so only its targets are joined with
    // spaces.
    if (!out.commandArgument.empty()) out.commandArgument += ' ';
    out.commandArgument += word;
  }
  // This cut does not touch packNetmailFor: 22 targets of 12 characters join to 22 * 12 + 21 = 285
  // and lose the last 30 here, while the list keeps every target whole.
  if (out.commandArgument.size() > 255) out.commandArgument.resize(255);
  return out;
}

ProgramInfo ProcessorInfo(const std::string& programName) {
  ProgramInfo info;
  info.name = programName;
  info.summary = "the Velmor mail processor (toss, scan, pack FidoNet mail)";
  info.usage = programName + " [switches] COMMAND [argument]\n";
  info.body =
      "\n"
      "Commands:\n"
      "  IMPORT              toss the mail in the inbound: netmail packets, bundles\n"
      "                      and echomail packets, then the netmail folder\n"
      "  EXPORT [@file]      send new local echomail; @file limits it to the areas\n"
      "                      listed in file\n"
      "  PACK [target ...]   pack the netmail folder for the mailer (at most 22\n"
      "                      targets)\n"
      "  AREAFIX             import netmail, answering areafix requests only\n"
      "  FILEFIX             import netmail, answering filefix requests only\n"
      "  NOTIFY [pattern]    send areafix notify messages (all linked systems, or\n"
      "                      those matching an address pattern such as 2:* or 711/*)\n"
      "  QUERY [pattern]     send areafix query answers\n"
      "  FILEQUERY [pattern] send filefix query answers\n"
      "  REATTACH            create the file attaches of the bundles in the outbound\n"
      "                      again\n"
      "  RETOSS              toss the messages of the bad folder again whose area now\n"
      "                      exists or whose sender may now post, then IMPORT\n"
      "\n"
      "Switches:\n"
      "  /S+                 commit the message base after every message\n"
      "  -c FILE             read FILE instead of VELMOR.CFG (--config=FILE)\n"
      "  --plain-exit        end with 0 after every successful run (for cron and\n"
      "                      systemd); failures keep their codes\n"
      "\n"
      "Files: VELMOR.CFG, AREAS.VMR and NODE.VMR in the data folder named by the\n"
      "environment variable VELMOR (the current folder when it is unset); the log\n"
      "(LOGFILE, default VELMOR.LOG) and the statistics log (STATLOG, default\n"
      "STATIST.LOG) there too unless VELMOR.CFG gives them a full path; the message\n"
      "base and the mail folders where VELMOR.CFG puts them.\n"
      "\n"
      "Exit codes: 0-15 success, the sum of the result bits 1 echomail imported,\n"
      "2 netmail imported, 4 echomail exported, 8 mail written for the mailer\n"
      "(0 for every success with --plain-exit); 91-99 message base errors,\n"
      "90 any other error (also a wrong command line), 129/130/143 stopped by\n"
      "SIGHUP/SIGINT/SIGTERM, 255 internal fault.\n";
  return info;
}

std::string UsageText(const std::string& programName) {
  return HelpText(ProcessorInfo(programName));
}

const char* RunModeName(RunMode mode) {
  switch (mode) {
    case RunMode::Import: return "Import";
    case RunMode::Export: return "Export";
    case RunMode::FilefixImport: return "Filefix import";
    case RunMode::AreafixImport: return "Areafix import";
    case RunMode::PackNetmail: return "Pack netmail";
    case RunMode::AreafixNotify: return "Areafix notify";
    case RunMode::AreafixQuery: return "Areafix query";
    case RunMode::FilefixQuery: return "Filefix query";
    case RunMode::Reattach: return "Reattach";
    case RunMode::Retoss: return "Retoss";
    case RunMode::None: return "None";
  }
  return "None";
}

}  // namespace vmr
