#include "tools/system_check.h"

#include <cstdio>
#include <map>
#include <memory>
#include <utility>

#include "core/config.h"
#include "core/config_reader.h"
#include "core/product.h"
#include "core/utils.h"
#include "datafiles/area_check.h"
#include "datafiles/area_table.h"
#include "datafiles/data_file_pair.h"
#include "datafiles/node_file.h"
#include "datafiles/node_list.h"
#include "datafiles/node_record.h"

namespace vmr {

namespace {

// One line of the configuration as read: its keyword and the value.
struct Setting {
  std::string key;
  std::string value;
};

struct AreaLine {
  std::uint16_t number = 0;
  std::string tag;
  std::string kind;
  std::string folder;
  std::vector<std::string> links;
};

struct NodeLine {
  std::string address;
  std::string archiver;
  std::string netmailArchiver;
  std::vector<std::string> flags;
  std::vector<std::uint16_t> areas;
};

struct Report {
  std::string dataDir;
  std::string configFile;
  std::vector<Setting> settings;
  std::vector<AreaLine> areas;
  std::vector<NodeLine> nodes;
  std::vector<std::string> problems;
};

const char* KindText(AreaKind kind) {
  switch (kind) {
    case AreaKind::kLocal: return "Local";
    case AreaKind::kNetmail: return "Netmail";
    case AreaKind::kEchomail: return "Echomail";
    case AreaKind::kNewmail: return "Newmail";
  }
  return "Unknown";
}

std::string DestinationText(const MessageDestination& d) {
  if (d.board >= 1 && d.board <= 200) return "board " + std::to_string(d.board);
  if (!d.dir.empty()) return d.dir;
  return "nowhere";
}

std::string Trimmed(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

std::string ArchiverName(ArchiverCode code) {
  const std::string name = Trimmed(ArchiverText(code));
  return name.empty() ? "code " + std::to_string(static_cast<int>(code)) : name;
}

std::string YesNo(bool b) { return b ? "Yes" : "No"; }

std::string ShownDir(const std::string& dir) {
  return dir.empty() ? std::string("(the current directory)") : dir;
}

// Where the toss stores the echomail of an area.
std::string FolderOf(const AreaEntry& area, const ProcessorConfig& config) {
  if (!area.jamBase.empty()) return "JAM base " + area.jamBase;
  if (!area.directory.empty()) return area.directory;
  if (area.kind == AreaKind::kNewmail && area.number > 200) {
    return "new-area destination: " + DestinationText(config.newAreaDest);
  }
  if (area.number <= 200) return "board " + std::to_string(area.number);
  if (area.kind == AreaKind::kEchomail) return "pass-through";
  return "nowhere";
}

void ListSettings(const ProcessorConfig& c, std::vector<Setting>& out) {
  auto add = [&out](std::string key, std::string value) {
    out.push_back({std::move(key), std::move(value)});
  };
  add("NODEADR", FormatAddress(c.mainAddress));
  for (const AkaEntry& aka : c.akas) {
    add("AKA", FormatAddress(aka.address) + (aka.domain.empty() ? "" : "@" + aka.domain) +
                   (aka.notInSeenBy ? " (not in SEEN-BY)" : ""));
  }
  if (c.pointNet != 0) add("POINTNET", std::to_string(c.pointNet));
  const char* mailers[] = {"BinkleyTerm", "FrontDoor", "D'Bridge"};
  add("MAILER", c.mailerKind <= kMailerDBridge ? mailers[c.mailerKind]
                                                : std::to_string(c.mailerKind));
  add("SYSOP", c.sysopName);
  add("ORIGIN", c.defaultOrigin);
  add("MESSAGEBASE", ShownDir(c.messageBaseDir));
  add("NETMAIL", ShownDir(c.netmailDir));
  add("FILES", ShownDir(c.inboundDir));
  add("INPACKETS", ShownDir(c.unpackDir));
  add("OUTPACKETS", ShownDir(c.outPacketDir));
  add("OUTBOUND", ShownDir(c.outboundDir));
  add("SEMAPHOREDIR", ShownDir(c.semaphoreDir));
  for (const ZoneOutbound& z : c.zoneOutbounds) {
    add("ZONEOUTBOUND", std::to_string(z.zone) + " " + z.dir);
  }
  for (const std::string& d : c.attachDirs) add("ATTACHPATH", d);
  add("BADMESSAGES", DestinationText(c.badDest));
  add("DUPEMESSAGES", DestinationText(c.dupeDest));
  add("ILLEGALMESSAGES", DestinationText(c.illegalDest));
  add("NEWMESSAGES", DestinationText(c.newAreaDest));
  add("ALERTMESSAGES", DestinationText(c.alertDest));
  add("LOGFILE", c.logFile);
  add("STATLOG", c.statisticsLogFile);
  add("AREAFIXLOG", c.areafixLogFile);
  add("FILEFIXLOG", c.filefixLogFile);
  add("MAXMSGSIZE", std::to_string(c.maxMessageSize));
  add("MAXEXPORTSIZE", std::to_string(c.maxExportSize));
  add("DUPECAPACITY", std::to_string(c.dupeCapacity));
  add("MAXUNPACKSIZE", std::to_string(c.maxUnpackMb));
  add("DUPECHECKMODE", std::to_string(c.dupeCheckMode));
  add("MINIMPFREE", std::to_string(c.minFreeInboundKb));
  add("MINEXPFREE", std::to_string(c.minFreeWorkKb));
  add("CHECKDUPES", YesNo(c.checkDupes));
  add("CHECKILLEGAL", YesNo(c.checkIllegal));
  add("CHECKPASSWORD", YesNo(c.checkPacketPassword));
  add("AREAFIXENABLED", YesNo(c.areafixEnabled));
  add("LINKDATABASE", YesNo(c.useLinkDatabase));
  add("KILLEMPTY", YesNo(c.killEmptyMessages));
  add("FLUSHAFTERWRITE", YesNo(c.flushAfterWrite));
  for (int slot = 1; slot <= static_cast<int>(cfg::kArchiverSlots); ++slot) {
    const ArchiverEntry& a = c.archiver(slot);
    if (a.packCommand.empty() && a.unpackCommand.empty()) continue;
    add("ARCHIVER " + std::to_string(slot),
        (a.name.empty() ? std::string("(no name)") : a.name) + ": pack \"" + a.packCommand +
            "\", unpack \"" + a.unpackCommand + "\"");
  }
  for (const auto& [keyword, values] : c.otherKeywords) {
    for (const std::string& v : values) add(keyword, v + " (kept, not used)");
  }
}

void CheckDirectories(Host& host, const ProcessorConfig& c, std::vector<std::string>& problems) {
  const std::pair<const char*, const std::string*> dirs[] = {
      {"MESSAGEBASE", &c.messageBaseDir}, {"NETMAIL", &c.netmailDir},
      {"FILES", &c.inboundDir},           {"INPACKETS", &c.unpackDir},
      {"OUTPACKETS", &c.outPacketDir},    {"OUTBOUND", &c.outboundDir},
      {"SEMAPHOREDIR", &c.semaphoreDir},
  };
  for (const auto& [keyword, dir] : dirs) {
    if (!dir->empty() && !host.directoryExists(*dir)) {
      problems.push_back(std::string(keyword) + ": directory " + *dir + " does not exist");
    }
  }
  for (const std::string& d : c.attachDirs) {
    if (!host.directoryExists(d)) problems.push_back("ATTACHPATH: directory " + d + " does not exist");
  }
  for (const ZoneOutbound& z : c.zoneOutbounds) {
    if (!host.directoryExists(z.dir)) {
      problems.push_back("Outbound of zone " + std::to_string(z.zone) + ": directory " + z.dir +
                         " does not exist");
    }
  }
  const std::pair<const char*, const MessageDestination*> dests[] = {
      {"BADMESSAGES", &c.badDest},     {"DUPEMESSAGES", &c.dupeDest},
      {"ILLEGALMESSAGES", &c.illegalDest}, {"NEWMESSAGES", &c.newAreaDest},
      {"ALERTMESSAGES", &c.alertDest},
  };
  for (const auto& [keyword, d] : dests) {
    if (!d->text.empty() && d->board > 200 && d->dir.empty()) {
      problems.push_back(std::string(keyword) + ": " + d->text +
                         " is neither a board nor an existing directory; such mail is not stored");
    }
  }
}

void CheckPair(Host& host, const std::string& dir, std::vector<std::string>& problems) {
  for (const char* name : {kPairNoteName, kPairNodeName, kPairAreaName}) {
    if (!host.resolveExisting(dir + name).empty()) {
      problems.push_back(std::string(name) +
                         ": a change of NODE.VMR and AREAS.VMR was left unfinished; the next run "
                         "of velmor or vmrsetup completes or removes it (listed: the files as "
                         "they are now)");
      return;
    }
  }
}

void ListAreas(Host& host, const ProcessorConfig& config, const AreaTable& areas,
               const NodeList& nodes, Report& report) {
  for (std::uint16_t n = 1; n <= kAreaCount; ++n) {
    const AreaEntry* area = areas.entry(n);
    if (area == nullptr) continue;
    AreaLine line;
    line.number = n;
    line.tag = area->name;
    line.kind = KindText(area->kind);
    line.folder = FolderOf(*area, config);
    for (std::size_t index : area->links) line.links.push_back(FormatAddress(nodes[index].address));
    if (!area->directory.empty() && !host.directoryExists(area->directory)) {
      report.problems.push_back("Area " + std::to_string(n) + " (" + area->name + "): directory " +
                                area->directory + " does not exist");
    }
    if (area->kind == AreaKind::kEchomail && area->links.empty()) {
      report.problems.push_back("Area " + std::to_string(n) + " (" + area->name +
                                "): no system is linked to this echomail area");
    }
    report.areas.push_back(std::move(line));
  }
}

void ListNodes(const ProcessorConfig& config, const AreaTable& areas, const NodeList& nodes,
               Report& report) {
  std::map<std::string, std::size_t> seen;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const NodeLink& link = nodes[i];
    const NodeRecord& r = link.record;
    NodeLine line;
    line.address = FormatAddress(link.address);
    line.archiver = ArchiverName(r.arcProgram);
    line.netmailArchiver = ArchiverName(r.netmailArcProgram);
    const std::string status = Trimmed(MailStatusText(r.arcmailStatus));
    if (!status.empty() && r.arcmailStatus != MailStatus::kNone) line.flags.push_back(status);
    if (r.passive) line.flags.push_back("Passive");
    if (r.createUnknownEchos) line.flags.push_back("Creates areas");
    if (r.addNewEchos) line.flags.push_back("Gets new areas");
    if (r.sendNotify) line.flags.push_back("Notify");
    if (r.readdress) line.flags.push_back("Readdress");
    if (r.exportByName) line.flags.push_back("Export by name");
    if (r.appendArcmail) line.flags.push_back("Append bundles");
    if (!r.arcmailPassword.empty()) line.flags.push_back("Packet password");
    if (!r.areafixPassword.empty()) line.flags.push_back("Areafix password");
    for (int a = 1; a <= kNodeAreaCount; ++a) {
      if (!r.linkedTo(a)) continue;
      line.areas.push_back(static_cast<std::uint16_t>(a));
      if (areas.entry(static_cast<std::uint16_t>(a)) == nullptr) {
        report.problems.push_back("System " + line.address + " (record " + std::to_string(i + 1) +
                                  " of NODE.VMR): linked to area " + std::to_string(a) +
                                  ", which is a free slot");
      }
    }
    const int slot = static_cast<int>(r.arcProgram);
    if (slot >= 1 && slot <= static_cast<int>(cfg::kArchiverSlots) &&
        config.archiver(slot).packCommand.empty()) {
      report.problems.push_back("System " + line.address + ": packed with archiver " +
                                std::to_string(slot) + ", which has no pack command");
    }
    const auto [where, fresh] = seen.emplace(line.address, i);
    if (!fresh) {
      report.problems.push_back("System " + line.address + ": records " +
                                std::to_string(where->second + 1) + " and " + std::to_string(i + 1) +
                                " of NODE.VMR are for one address");
    }
    report.nodes.push_back(std::move(line));
  }
}

std::string FileProblem(const char* name, ErrorCode err) {
  switch (err % 10) {
    case status::kOpen: return std::string(name) + ": not found or not readable";
    case status::kFormat:
      return std::string(name) + ": wrong size or format (a file of the previous version? vmrconv converts it)";
    case status::kRead: return std::string(name) + ": read fault";
    default: break;
  }
  return std::string(name) + ": can't be read (error " + std::to_string(err) + ")";
}

void Build(Host& host, Report& report) {
  ProcessorConfig config;
  SetDefaults(host, config);
  report.dataDir = ShownDir(config.systemDir);
  std::string path = config.configFile;
  if (path.find('/') == std::string::npos) path = config.systemDir + path;
  report.configFile = path;
  const ConfigReadResult read = ReadConfig(host, path, config);
  for (const ConfigProblem& p : read.problems) report.problems.push_back(p.text());
  for (MessageDestination* d : {&config.badDest, &config.dupeDest, &config.alertDest,
                                &config.illegalDest, &config.newAreaDest}) {
    NormaliseDestination(host, *d);
  }
  std::vector<std::string> reasons;
  (void)ConfigCheck(host, config, read, reasons);
  // The first reason only counts the reader's problems, listed above.
  const std::size_t skip = read.problems.empty() ? 0 : 1;
  for (std::size_t i = skip; i < reasons.size(); ++i) report.problems.push_back(reasons[i]);
  ListSettings(config, report.settings);
  CheckDirectories(host, config, report.problems);
  CheckPair(host, config.systemDir, report.problems);

  AreaTable areas;
  const ErrorCode areaErr = areas.load(host, config.systemDir, config.defaultOrigin);
  if (areaErr != status::kOk) report.problems.push_back(FileProblem("AREAS.VMR", areaErr));
  NodeList nodes;
  const ErrorCode nodeErr = ReadNodeFile(host, config, NodeListSettings{config.bundleLimits}, nodes, areas);
  if (nodeErr != status::kOk) report.problems.push_back(FileProblem("NODE.VMR", nodeErr));
  std::vector<std::string> areaReasons;
  if (areaErr == status::kOk && AreaDescriptionCheck(areas, config, areaReasons)) {
    for (std::string& r : areaReasons) report.problems.push_back(std::move(r));
  }
  ListAreas(host, config, areas, nodes, report);
  ListNodes(config, areas, nodes, report);
}

// ---- plain text ----

std::string Joined(const std::vector<std::string>& items, const char* none) {
  if (items.empty()) return none;
  std::string out;
  for (const std::string& s : items) out += (out.empty() ? "" : " ") + s;
  return out;
}

void WriteText(const Report& r, std::ostream& out) {
  out << "Data directory: " << r.dataDir << "\n";
  out << "Configuration:  " << r.configFile << "\n\n";
  for (const Setting& s : r.settings) out << "  " << PadRight(s.key, 20) << s.value << "\n";
  out << "\nAreas (" << r.areas.size() << ")\n";
  out << "  " << PadRight("Nr", 5) << PadRight("Tag", 28) << PadRight("Kind", 10) << "Folder; links\n";
  for (const AreaLine& a : r.areas) {
    out << "  " << PadRight(std::to_string(a.number), 5) << PadRight(a.tag, 28) << PadRight(a.kind, 10)
        << a.folder << "; " << Joined(a.links, "no links") << "\n";
  }
  out << "\nSystems (" << r.nodes.size() << ")\n";
  for (const NodeLine& n : r.nodes) {
    std::string areas;
    for (std::uint16_t a : n.areas) areas += (areas.empty() ? "" : " ") + std::to_string(a);
    out << "  " << PadRight(n.address, 20) << "archiver " << n.archiver << ", netmail " << n.netmailArchiver
        << "; " << Joined(n.flags, "no flags") << "; areas " << (areas.empty() ? "none" : areas) << "\n";
  }
  out << "\n";
  if (r.problems.empty()) {
    out << "No problems found.\n";
  } else {
    out << r.problems.size() << (r.problems.size() == 1 ? " problem" : " problems") << " found:\n";
    for (const std::string& p : r.problems) out << "  " << p << "\n";
  }
}

// ---- JSON ----

// Texts are code page 437 bytes; JSON wants Unicode, and a byte above 127
// is given as the code point of the same number (\u0080..\u00ff), so that
// the bytes can be told back exactly.
std::string Json(const std::string& s) {
  std::string out = "\"";
  for (unsigned char ch : s) {
    if (ch == '"' || ch == '\\') {
      out += '\\';
      out += static_cast<char>(ch);
    } else if (ch < 0x20 || ch >= 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", ch);
      out += buf;
    } else {
      out += static_cast<char>(ch);
    }
  }
  return out + "\"";
}

std::string JsonList(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + Json(items[i]);
  return out + "]";
}

void WriteJson(const Report& r, std::ostream& out) {
  out << "{\n  \"dataDirectory\": " << Json(r.dataDir) << ",\n";
  out << "  \"configFile\": " << Json(r.configFile) << ",\n";
  out << "  \"configuration\": [";
  for (std::size_t i = 0; i < r.settings.size(); ++i) {
    out << (i ? ",\n    " : "\n    ") << "{\"keyword\": " << Json(r.settings[i].key)
        << ", \"value\": " << Json(r.settings[i].value) << "}";
  }
  out << "\n  ],\n  \"areas\": [";
  for (std::size_t i = 0; i < r.areas.size(); ++i) {
    const AreaLine& a = r.areas[i];
    out << (i ? ",\n    " : "\n    ") << "{\"number\": " << a.number << ", \"tag\": " << Json(a.tag)
        << ", \"kind\": " << Json(a.kind) << ", \"folder\": " << Json(a.folder)
        << ", \"links\": " << JsonList(a.links) << "}";
  }
  out << "\n  ],\n  \"systems\": [";
  for (std::size_t i = 0; i < r.nodes.size(); ++i) {
    const NodeLine& n = r.nodes[i];
    std::string areas = "[";
    for (std::size_t k = 0; k < n.areas.size(); ++k) areas += (k ? ", " : "") + std::to_string(n.areas[k]);
    out << (i ? ",\n    " : "\n    ") << "{\"address\": " << Json(n.address)
        << ", \"archiver\": " << Json(n.archiver) << ", \"netmailArchiver\": " << Json(n.netmailArchiver)
        << ", \"flags\": " << JsonList(n.flags) << ", \"areas\": " << areas << "]}";
  }
  out << "\n  ],\n  \"problems\": " << JsonList(r.problems) << "\n}\n";
}

}  // namespace

std::string SystemCheckUsage() {
  return "Usage: vmrcheck [--json]\n"
         "Checks VELMOR.CFG, AREAS.VMR, NODE.VMR and the directories they name against\n"
         "each other, and lists the configuration as read, the areas (number, tag, kind,\n"
         "folder, links) and the linked systems (address, archiver, flags, areas).\n"
         "It writes nothing: no log, no data file.\n"
         "\n"
         "  --json       the same report as one JSON object\n"
         "  -h, --help   this text\n"
         "  --version    the version\n"
         "\n"
         "Files: VELMOR.CFG, AREAS.VMR and NODE.VMR in the data directory: $VELMOR,\n"
         "or the current directory when VELMOR is not set.\n"
         "\n"
         "Exit codes: 0 no problem found, 1 problems found (each is listed),\n"
         "2 a wrong command line.\n";
}

int RunSystemCheck(Host& host, const std::vector<std::string>& args, std::ostream& out,
                   std::ostream& err) {
  bool json = false;
  for (const std::string& arg : args) {
    if (arg == "--json") {
      json = true;
    } else if (arg == "-h" || arg == "--help") {
      out << SystemCheckUsage();
      return system_check_exit::kClean;
    } else if (arg == "--version") {
      out << "vmrcheck (Velmor) " << kVersionText << "\n";
      return system_check_exit::kClean;
    } else {
      err << "vmrcheck: unknown argument " << arg << "\n" << SystemCheckUsage();
      return system_check_exit::kUsage;
    }
  }
  Report report;
  Build(host, report);
  if (json) {
    WriteJson(report, out);
  } else {
    WriteText(report, out);
  }
  return report.problems.empty() ? system_check_exit::kClean : system_check_exit::kProblems;
}

}  // namespace vmr
