#include "services/areafix.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "datafiles/node_file.h"
#include "outbound/rescan.h"
#include "services/filefix.h"

namespace vmr {

namespace {

constexpr std::size_t kEchoWidth = 32;     // request column of an answer line
constexpr std::size_t kEchoMax = 60;       // a request line as echoed
constexpr std::size_t kPasswordMax = 20;   // areafixPassword in NODE.VMR
constexpr char kHelpFileName[] = "AREAFIX.HLP";
constexpr std::size_t kEchoTagMax = 40;     // echoName of AREAS.VMR

std::string Trim(const std::string& s) {
  const auto first = s.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  const auto last = s.find_last_not_of(" \t");
  return s.substr(first, last - first + 1);
}

std::vector<std::string> Words(const std::string& s) {
  std::vector<std::string> words;
  std::string word;
  for (char c : s) {
    if (c == ' ' || c == '\t') {
      if (!word.empty()) words.push_back(std::move(word));
      word.clear();
    } else {
      word += c;
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

// '*' any run of characters, '?' one character; both texts upper case.
bool WildMatch(const std::string& pattern, const std::string& text) {
  std::size_t p = 0, t = 0, star = std::string::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (star != std::string::npos) {
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool IsWildcard(const std::string& tag) {
  return tag.find_first_of("*?") != std::string::npos;
}

// The lines of a request's text, up to its tear line or origin line;
// control lines are passed over.
std::vector<std::string> RequestLines(const PackedMessage& request, const MessageText& text) {
  std::vector<std::string> lines;
  const std::size_t length = std::min<std::size_t>(request.textLength, text.size());
  std::string line;
  auto finish = [&]() -> bool {
    const std::string raw = line;
    line.clear();
    if (!raw.empty() && raw[0] == '\x01') return true;
    const std::string trimmed = Trim(raw);
    if (trimmed.rfind("---", 0) == 0 && (trimmed.size() == 3 || trimmed[3] == ' ')) return false;
    if (trimmed.rfind("* Origin:", 0) == 0) return false;
    if (!trimmed.empty()) lines.push_back(trimmed);
    return true;
  };
  for (std::size_t i = 0; i < length; ++i) {
    const char c = static_cast<char>(text[i]);
    if (c == '\r' || c == '\n') {
      if (!finish()) return lines;
    } else if (c != '\0') {
      line += c;
    }
  }
  if (!line.empty()) finish();
  return lines;
}

bool MayLink(const NodeRecord& record, const AreaEntry& area) {
  if (record.access < area.readSecurity) return false;
  return area.conference == 0 || record.conference(area.conference);
}

std::string EchoText(const std::string& line) { return line.substr(0, kEchoMax); }

std::string AnswerLine(const std::string& echo, const std::string& outcome) {
  return "  " + PadRight(echo, kEchoWidth) + " " + outcome;
}

// The echo areas in name order.
std::vector<const AreaEntry*> EchoAreas(const AreaTable& areas) {
  std::vector<const AreaEntry*> out;
  for (const AreaEntry* area : areas.inNameOrder()) {
    if (area->kind == AreaKind::kEchomail && !area->name.empty()) out.push_back(area);
  }
  return out;
}

// The echo area named `tag` (upper case), or nullptr.
const AreaEntry* EchoArea(const AreaTable& areas, const std::string& tag) {
  const std::uint16_t number = areas.findByName(tag);
  const AreaEntry* area = number == kNoArea ? nullptr : areas.entry(number);
  return area != nullptr && area->kind == AreaKind::kEchomail ? area : nullptr;
}

std::vector<std::string> BuiltInHelp(const std::string& serviceName) {
  return {
      "Send a netmail to " + serviceName + " with your areafix password as the",
      "subject. Write one command a line:",
      "",
      "  +TAG or TAG        link the area TAG",
      "  -TAG               unlink the area TAG",
      "  +FIDO.* / -*       link or unlink every area the pattern names",
      "                     (* any characters, ? one character)",
      "  +ALL / -ALL        link every area you may, or unlink all of them",
      "                     (also %+ALL and %-ALL)",
      "  +TAG,R             link the area TAG and send its stored mail",
      "  %LIST              the areas you may link, * = linked",
      "  %QUERY, %LINKED    the areas you are linked to",
      "  %UNLINKED          the areas you may link and have not",
      "  %RESCAN            send the stored mail of the areas linked by",
      "                     this request",
      "  %RESCAN TAG        send the stored mail of the linked area TAG",
      "  %RESCAN FIDO.*     the same for every linked area the pattern names",
      "  %AVAIL             what this system could link for you from its",
      "                     uplinks",
      "  %PASSIVE           keep your links, but send nothing for now",
      "  %ACTIVE            send mail again",
      "  %PWD new           a new areafix password (1 to 20 characters)",
      "  %COMPRESS name     pack your mail with the archiver name",
      "  %COMPRESS ?        the archivers you may choose",
      "  %HELP              this text",
      "",
      "After the password the subject may carry -R (rescan the areas this",
      "request links), -L (as %LIST) and -Q (as %QUERY).",
      "The request ends at a tear line (---) or an origin line.",
  };
}

// The sysop's own help text when AREAFIX.HLP lies in the system
// directory, else the built-in one.
std::vector<std::string> HelpText(ServiceRun& run, const std::string& serviceName) {
  const std::string onDisk = run.host.resolveExisting(run.config.systemDir + kHelpFileName);
  if (!onDisk.empty()) {
    std::vector<std::uint8_t> buffer;
    const std::size_t n =
        TextOrFileBody(run.host, "@" + onDisk, buffer, LetterTextBudget(run.config));
    if (n > 0) {
      std::vector<std::string> lines;
      std::string line;
      for (std::size_t i = 0; i < n; ++i) {
        const char c = static_cast<char>(buffer[i]);
        if (c == '\n') {
          lines.push_back(line);
          line.clear();
        } else if (c != '\r' && c != '\x1A' && c != '\0') {
          line += c;
        }
      }
      if (!line.empty()) lines.push_back(line);
      return lines;
    }
  }
  return BuiltInHelp(serviceName);
}

// One command line of a request and what became of it.
struct RequestItem {
  std::string echo;
  std::string outcome;
  std::vector<std::string> details;  // one line per area of a wildcard
  bool changes = false;              // undone when NODE.VMR cannot be written
  // A rescan to be made once the changes are in NODE.VMR: every area
  // linked by this request (rescanLinked) or the areas named.
  bool rescanLinked = false;
  std::vector<std::uint16_t> rescanAreas;
  // +TAG,R: the outcome of the link stays, the rescan adds to it.
  bool rescanAfterLink = false;
};

// The changes a request asks for, gathered before anything is written.
struct RecordChanges {
  std::vector<std::pair<std::uint16_t, bool>> links;
  std::optional<bool> passive;
  std::optional<std::string> password;
  std::optional<ArchiverCode> archiver;
  bool any() const { return !links.empty() || passive || password || archiver; }
  void applyTo(NodeRecord& record) const {
    for (const auto& [area, on] : links) record.setLinked(area, on);
    if (passive) record.passive = *passive;
    if (password) record.areafixPassword = *password;
    if (archiver) record.arcProgram = *archiver;
  }
};

class RequestWork {
 public:
  RequestWork(ServiceRun& run, ServiceLog& log, NodeLink& link, const std::string& serviceName)
      : run_(run), log_(log), link_(link), working_(link.record), serviceName_(serviceName) {}

  void Command(const std::string& line);
  void SubjectSwitches(const std::vector<std::string>& words);
  // Writes the changes; false when NODE.VMR could not be written.
  bool Commit(std::string& failure);
  void Rescans();
  std::vector<std::string> Answer(const std::string& failure) const;
  const std::vector<RequestItem>& items() const { return items_; }

 private:
  // Links (on) or unlinks the area `tag` names, or every area a
  // wildcard names.
  void Change(const std::string& tag, bool on, RequestItem& item);
  // Why linking (on) or unlinking `area` cannot be done; empty when it can.
  std::string Refusal(const AreaEntry& area, bool on) const;
  void Percent(const std::string& line, RequestItem& item);
  // %RESCAN with a tag or a pattern of linked areas.
  void RescanNamed(const std::string& argument, RequestItem& item);
  void SetLink(std::uint16_t area, bool on) {
    working_.setLinked(area, on);
    changes_.links.emplace_back(area, on);
    if (on) linkedNow_.push_back(area);
  }
  std::string RescanOne(std::uint16_t area, std::uint32_t& sent);
  std::vector<std::string> AreaList(bool linked, bool unlinked, bool mark) const;

  ServiceRun& run_;
  ServiceLog& log_;
  NodeLink& link_;
  NodeRecord working_;
  std::string serviceName_;
  RecordChanges changes_;
  std::vector<RequestItem> items_;
  std::vector<std::uint16_t> linkedNow_;
  bool wantList_ = false, wantQuery_ = false, wantUnlinked_ = false, wantHelp_ = false,
       wantArchivers_ = false, wantAvail_ = false;
};

// "ALL" as a tag means every area, as other tossers' users write it,
// unless this system has an area of that name.
std::string AllAsPattern(const AreaTable& areas, const std::string& tag) {
  return tag == "ALL" && EchoArea(areas, tag) == nullptr ? std::string("*") : tag;
}

void RequestWork::Command(const std::string& line) {
  RequestItem item;
  item.echo = EchoText(line);
  // "%+ALL" and "%-ALL" are the link commands in the percent form.
  const bool percentLink = line.size() > 1 && line[0] == '%' && (line[1] == '+' || line[1] == '-');
  const std::string command = percentLink ? line.substr(1) : line;
  if (command[0] == '%') {
    Percent(command, item);
  } else {
    const bool unlink = command[0] == '-';
    const std::string rest =
        (command[0] == '+' || command[0] == '-') ? Trim(command.substr(1)) : command;
    const std::vector<std::string> words = Words(rest);
    std::string tag = words.empty() ? std::string() : UpperCaseNational(words[0]);
    // "+TAG,R": link and send the area's stored mail.
    bool rescan = false;
    if (!unlink && tag.size() > 2 && tag.compare(tag.size() - 2, 2, ",R") == 0) {
      rescan = true;
      tag.resize(tag.size() - 2);
    }
    tag = AllAsPattern(run_.areas, tag.substr(0, kEchoTagMax));
    if (tag.empty()) {
      item.outcome = "no area named";
    } else {
      const std::size_t linkedBefore = linkedNow_.size();
      Change(tag, !unlink, item);
      if (rescan) {
        // What this line linked; a single area linked before is sent too.
        item.rescanAreas.assign(linkedNow_.begin() + static_cast<std::ptrdiff_t>(linkedBefore),
                                linkedNow_.end());
        const AreaEntry* area = IsWildcard(tag) ? nullptr : EchoArea(run_.areas, tag);
        if (area != nullptr && item.rescanAreas.empty() && working_.linkedTo(area->number)) {
          item.rescanAreas.push_back(area->number);
        }
        item.rescanAfterLink = !item.rescanAreas.empty();
      }
    }
  }
  items_.push_back(std::move(item));
}

void RequestWork::RescanNamed(const std::string& argument, RequestItem& item) {
  const std::string tag =
      AllAsPattern(run_.areas, UpperCaseNational(argument).substr(0, kEchoTagMax));
  if (!IsWildcard(tag)) {
    const AreaEntry* area = EchoArea(run_.areas, tag);
    if (area == nullptr) {
      item.outcome = "no such area";
    } else if (!working_.linkedTo(area->number)) {
      item.outcome = "not linked";
    } else {
      item.rescanAreas.push_back(area->number);
      item.outcome = "rescan";
    }
    return;
  }
  int matched = 0;
  for (const AreaEntry* area : EchoAreas(run_.areas)) {
    if (!WildMatch(tag, area->name)) continue;
    ++matched;
    if (working_.linkedTo(area->number)) item.rescanAreas.push_back(area->number);
  }
  if (matched == 0) {
    item.outcome = "no such area";
  } else if (item.rescanAreas.empty()) {
    item.outcome = "no linked area to rescan";
  } else {
    // One line per area, as for a rescan of what a request links.
    item.rescanAfterLink = true;
    item.outcome = "rescan";
  }
}

std::string RequestWork::Refusal(const AreaEntry& area, bool on) const {
  const bool linked = working_.linkedTo(area.number);
  if (on && linked) return "already linked";
  if (on && !MayLink(working_, area)) return "not allowed";
  if (!on && !linked) return "not linked";
  return "";
}

void RequestWork::Change(const std::string& tag, bool on, RequestItem& item) {
  const std::string done = on ? "linked" : "unlinked";
  if (!IsWildcard(tag)) {
    const AreaEntry* area = EchoArea(run_.areas, tag);
    if (area == nullptr) {
      item.outcome = "no such area";
      return;
    }
    item.outcome = Refusal(*area, on);
    if (item.outcome.empty()) {
      SetLink(area->number, on);
      item.outcome = done;
      item.changes = true;
    }
    return;
  }
  int matched = 0;
  for (const AreaEntry* area : EchoAreas(run_.areas)) {
    if (!WildMatch(tag, area->name)) continue;
    ++matched;
    if (!Refusal(*area, on).empty()) continue;
    SetLink(area->number, on);
    item.details.push_back(AnswerLine("  " + area->name, done));
  }
  if (matched == 0) {
    item.outcome = "no such area";
  } else if (item.details.empty()) {
    item.outcome = on ? "no area to link (linked already or not allowed)" : "no linked area to unlink";
  } else {
    item.outcome = std::to_string(item.details.size()) + " areas " + done;
    item.changes = true;
  }
}

void RequestWork::Percent(const std::string& line, RequestItem& item) {
  const std::vector<std::string> words = Words(line.substr(1));
  const std::string command = words.empty() ? std::string() : UpperCaseAscii(words[0]);
  const std::string argument = words.size() > 1 ? words[1] : std::string();
  if (command == "HELP") {
    wantHelp_ = true;
    item.outcome = "help follows";
  } else if (command == "LIST") {
    wantList_ = true;
    item.outcome = "list follows";
  } else if (command == "QUERY" || command == "LINKED") {
    wantQuery_ = true;
    item.outcome = "list follows";
  } else if (command == "UNLINKED") {
    wantUnlinked_ = true;
    item.outcome = "list follows";
  } else if (command == "RESCAN") {
    if (argument.empty()) {
      item.rescanLinked = true;
      item.outcome = "rescan of the areas linked by this request";
    } else {
      RescanNamed(argument, item);
    }
  } else if (command == "AVAIL") {
    wantAvail_ = true;
    item.outcome = "list follows";
  } else if (command == "PASSIVE" || command == "PAUSE") {
    working_.passive = true;
    changes_.passive = true;
    item.outcome = "your system is passive: links kept, nothing is sent";
    item.changes = true;
  } else if (command == "ACTIVE" || command == "RESUME") {
    working_.passive = false;
    changes_.passive = false;
    item.outcome = "your system is active";
    item.changes = true;
  } else if (command == "PWD" || command == "PASSWORD") {
    // The new password is never echoed: the answer may travel through
    // other systems.
    item.echo = "%" + command;
    if (words.size() != 2 || argument.size() > kPasswordMax) {
      item.outcome = "not changed: give one word of 1 to 20 characters";
    } else {
      changes_.password = UpperCaseNational(argument);
      working_.areafixPassword = *changes_.password;
      item.outcome = "password changed";
      item.changes = true;
    }
  } else if (command == "COMPRESS") {
    if (argument.empty() || argument == "?") {
      wantArchivers_ = true;
      item.outcome = "list follows";
      return;
    }
    const std::string wanted = UpperCaseAscii(argument);
    for (int slot = 1; slot <= static_cast<int>(cfg::kArchiverSlots); ++slot) {
      const ArchiverEntry& entry = run_.config.archiver(slot);
      if (entry.name.empty() || entry.packCommand.empty()) continue;
      if (UpperCaseAscii(Trim(entry.name)) != wanted) continue;
      changes_.archiver = static_cast<ArchiverCode>(slot);
      working_.arcProgram = *changes_.archiver;
      item.outcome = "mail is packed with " + Trim(entry.name);
      item.changes = true;
      return;
    }
    item.outcome = "no such archiver (%COMPRESS ? lists them)";
  } else {
    item.outcome = "unknown command (%HELP lists them)";
  }
}

void RequestWork::SubjectSwitches(const std::vector<std::string>& words) {
  for (const std::string& word : words) {
    const std::string w = UpperCaseAscii(word);
    if (w == "-R") {
      RequestItem item;
      item.echo = "-R (subject)";
      item.rescanLinked = true;
      item.outcome = "rescan of the areas linked by this request";
      items_.push_back(std::move(item));
    } else if (w == "-L") {
      wantList_ = true;
    } else if (w == "-Q") {
      wantQuery_ = true;
    }
  }
}

bool RequestWork::Commit(std::string& failure) {
  if (!changes_.any()) return true;
  const RecordChanges changes = changes_;
  NodeRecordChange change{link_.address, link_.recordNumber,
                          [changes](NodeRecord& record) { changes.applyTo(record); }};
  const ErrorCode st = UpdateNodeRecords(run_.host, NodeFilePath(run_.config.systemDir),
                                         std::span<const NodeRecordChange>(&change, 1));
  if (st != status::kOk) {
    failure = statusText(st);
    for (RequestItem& item : items_) {
      if (item.changes || item.rescanLinked || !item.rescanAreas.empty()) {
        item.outcome = "not done";
        item.details.clear();
      }
    }
    return false;
  }
  // The run follows the file: this system's record and settings, and the
  // links of every area, so that the rest of the run sees the new links.
  changes.applyTo(link_.record);
  link_.passive = link_.record.passive;
  const bool realAddress = link_.address.net != 0 || link_.address.node != 0;
  link_.exportAllowed = !link_.passive && realAddress;
  link_.echoArcCode = link_.record.arcProgram;
  LinkAreas(run_.nodes, run_.areas);
  return true;
}

std::string RequestWork::RescanOne(std::uint16_t area, std::uint32_t& sent) {
  sent = 0;
  if (run_.base == nullptr || run_.packets == nullptr) return "not possible in this run";
  if (!link_.exportAllowed) return "not sent: your system is passive";
  RescanRun rescan{run_.host, run_.config, run_.areas, *run_.base, run_.store, *run_.packets};
  const ErrorCode st = rescanArea(rescan, area, link_, sent);
  if (st == status::kOk) return std::to_string(sent) + " messages sent";
  if (st == kRescanNothingToSend) return "no stored messages";
  if (st == kRescanNoStoredArea) return "no stored messages (pass-through area)";
  return "failed: " + statusText(st);
}

void RequestWork::Rescans() {
  for (RequestItem& item : items_) {
    std::vector<std::uint16_t> areas = item.rescanAreas;
    if (item.rescanLinked) areas.insert(areas.end(), linkedNow_.begin(), linkedNow_.end());
    if (!item.rescanLinked && areas.empty()) continue;
    if (areas.empty()) {
      item.outcome = "no area linked by this request";
      continue;
    }
    std::uint32_t total = 0;
    for (std::uint16_t area : areas) {
      std::uint32_t sent = 0;
      const std::string outcome = RescanOne(area, sent);
      total += sent;
      if (item.rescanLinked || item.rescanAfterLink) {
        item.details.push_back(AnswerLine("  " + run_.areas.nameOf(area), "rescan: " + outcome));
      } else {
        item.outcome = "rescan: " + outcome;
      }
    }
    if (item.rescanLinked || (item.rescanAfterLink && item.outcome == "rescan")) {
      item.outcome = "rescan: " + std::to_string(total) + " messages sent";
    } else if (item.rescanAfterLink) {
      item.outcome += "; rescan: " + std::to_string(total) + " messages sent";
    }
  }
}

std::vector<std::string> RequestWork::AreaList(bool linked, bool unlinked, bool mark) const {
  std::vector<std::string> lines;
  for (const AreaEntry* area : EchoAreas(run_.areas)) {
    const bool isLinked = link_.record.linkedTo(area->number);
    if (isLinked ? !linked : (!unlinked || !MayLink(link_.record, *area))) continue;
    lines.push_back((mark && isLinked ? "* " : "  ") + area->name);
  }
  if (lines.empty()) lines.push_back("  (none)");
  return lines;
}

std::vector<std::string> RequestWork::Answer(const std::string& failure) const {
  std::vector<std::string> out;
  out.push_back("Areafix of " + FormatAddress(link_.ourAddress) + " for " +
                FormatAddress(link_.address) + " (" + SysopNameOf(link_) + ")");
  out.push_back("");
  if (!failure.empty()) {
    out.push_back("Your request could not be done: this system could not write its");
    out.push_back("node file (" + failure + "). Nothing was changed;");
    out.push_back("please send the request again later.");
    out.push_back("");
  }
  if (!items_.empty()) {
    out.push_back("Your request:");
    out.push_back("");
    for (const RequestItem& item : items_) {
      out.push_back(AnswerLine(item.echo, item.outcome));
      out.insert(out.end(), item.details.begin(), item.details.end());
    }
    out.push_back("");
  } else {
    out.push_back("Your request holds no commands.");
    out.push_back("");
  }
  auto section = [&out](const std::string& title, const std::vector<std::string>& lines) {
    out.push_back(title);
    out.push_back("");
    out.insert(out.end(), lines.begin(), lines.end());
    out.push_back("");
  };
  if (wantList_) section("Areas you may link (* = linked):", AreaList(true, true, true));
  if (wantQuery_) section("Areas linked to your system:", AreaList(true, false, false));
  if (wantUnlinked_) {
    section("Areas you may link and have not linked:", AreaList(false, true, false));
  }
  if (wantAvail_) {
    // This system keeps no list of the areas its uplinks carry, so it
    // cannot order one for a downlink: it says so, and what it has.
    out.push_back("This system keeps no list of its uplinks' areas and cannot link");
    out.push_back("one for you from there; ask its sysop for an area it does not carry.");
    out.push_back("");
    section("Areas this system carries that you may link (* = linked):",
            AreaList(true, true, true));
  }
  if (wantArchivers_) {
    std::vector<std::string> lines;
    for (int slot = 1; slot <= static_cast<int>(cfg::kArchiverSlots); ++slot) {
      const ArchiverEntry& entry = run_.config.archiver(slot);
      if (entry.name.empty() || entry.packCommand.empty()) continue;
      const bool current = static_cast<int>(link_.record.arcProgram) == slot;
      lines.push_back((current ? "* " : "  ") + Trim(entry.name));
    }
    if (lines.empty()) lines.push_back("  (none)");
    section("Archivers you may choose with %COMPRESS (* = yours now):", lines);
  }
  if (link_.record.passive) {
    out.push_back("Your system is passive: nothing is sent to it until %ACTIVE.");
    out.push_back("");
  }
  if (wantHelp_) {
    std::vector<std::string> help = HelpText(run_, serviceName_);
    out.insert(out.end(), help.begin(), help.end());
  } else {
    out.push_back("%HELP lists the commands.");
  }
  return out;
}

ErrorCode SendAnswer(ServiceRun& run, ServiceLog& log, const PackedMessage& request,
                     const NetAddress& from, const std::vector<std::string>& lines,
                     const NetAddress& requester) {
  ServiceLetter letter;
  letter.fromName = request.toName.empty() ? AreafixSenderName(run.config) : request.toName;
  letter.toName = request.fromName.empty() ? std::string("Sysop") : request.fromName;
  letter.from = from;
  letter.to = requester;
  letter.subject = "Areafix answer";
  letter.lines = lines;
  int written = 0;
  const ErrorCode st = WriteServiceLetter(run, letter, written);
  if (st != status::kOk) {
    log.Line("Areafix answer to " + FormatAddress(requester) +
             " could not be written: " + statusText(st));
  } else {
    log.Line("Areafix answer to " + FormatAddress(requester) + " written (" +
             std::to_string(written) + (written == 1 ? " message)" : " messages)"));
  }
  return st;
}

bool IsServiceName(const ProcessorConfig& config, const std::string& name) {
  return ConfiguredAreafixName(config, name) || ConfiguredFilefixName(config, name);
}

}  // namespace

ErrorCode AnswerAreafixRequest(ServiceRun& run, ServiceLog& log, const PackedMessage& request,
                               const MessageText& text) {
  const NetAddress requester = RequesterOf(run.config, request);
  const std::string who = FormatAddress(requester);
  if (IsServiceName(run.config, request.fromName)) {
    // Another system's robot answering ours: an answer would go back to a
    // robot, and so on without end.
    log.Line("Areafix request from " + who + " by " + request.fromName +
             " not answered: it comes from a service");
    return status::kOk;
  }
  NodeLink* link = FindLinkedSystem(run.nodes, run.config, requester);
  const std::vector<std::string> subjectWords = Words(request.subject);
  if (link == nullptr) {
    log.Line("Areafix request from " + who + " refused: the system is not linked");
    return SendAnswer(run, log, request, OurAddressTowards(run.config, requester),
                      {"Your areafix request was refused: " + who +
                           " is not a linked system of " +
                           FormatAddress(OurAddressTowards(run.config, requester)) + ".",
                       "Nothing was changed."},
                      requester);
  }
  const std::string password = link->record.areafixPassword;
  if (password.empty() || subjectWords.empty() ||
      UpperCaseNational(subjectWords[0]) != UpperCaseNational(password)) {
    log.Line("Areafix request from " + who + " refused: wrong or missing password");
    return SendAnswer(run, log, request, link->ourAddress,
                      {"Your areafix request was refused: the password in the subject is",
                       "wrong or missing. Nothing was changed."},
                      requester);
  }
  log.Line("Areafix request from " + who + " (" + SysopNameOf(*link) + ")");
  const std::string serviceName =
      request.toName.empty() ? AreafixSenderName(run.config) : request.toName;
  RequestWork work(run, log, *link, serviceName);
  for (const std::string& line : RequestLines(request, text)) work.Command(line);
  work.SubjectSwitches(std::vector<std::string>(subjectWords.begin() + 1, subjectWords.end()));
  std::string failure;
  if (work.Commit(failure)) {
    work.Rescans();
  } else {
    log.Line("Areafix " + who + ": NODE.VMR could not be written (" + failure +
             "), nothing changed");
  }
  for (const RequestItem& item : work.items()) {
    log.Line("Areafix " + who + ": " + item.echo + " " + item.outcome);
  }
  return SendAnswer(run, log, request, link->ourAddress, work.Answer(failure), requester);
}

namespace {

// A NOTIFY or QUERY letter to one system.
ErrorCode SendListing(ServiceRun& run, ServiceLog& log, NodeLink& link,
                      const std::string& subjectTemplate, bool linkedOnly, const char* what) {
  SubjectFacts facts{link.address, SysopNameOf(link), link.ourAddress, ""};
  ServiceLetter letter;
  letter.fromName = AreafixSenderName(run.config);
  letter.toName = SysopNameOf(link);
  letter.from = link.ourAddress;
  letter.to = link.address;
  letter.subject = FillSubjectMacros(subjectTemplate, facts, run.host.now());
  letter.lines.push_back(std::string(linkedOnly ? "Areas linked to " : "Areas available to ") +
                         FormatAddress(link.address) + " on " +
                         FormatAddress(link.ourAddress) +
                         (linkedOnly ? ":" : " (* = linked):"));
  letter.lines.push_back("");
  int count = 0;
  for (const AreaEntry* area : EchoAreas(run.areas)) {
    const bool linked = link.record.linkedTo(area->number);
    if (linkedOnly ? !linked : !(linked || MayLink(link.record, *area))) continue;
    letter.lines.push_back((!linkedOnly && linked ? "* " : "  ") + area->name);
    ++count;
  }
  if (count == 0) letter.lines.push_back("  (none)");
  letter.lines.push_back("");
  if (link.record.passive) {
    letter.lines.push_back("Your system is passive: nothing is sent to it until %ACTIVE.");
  }
  letter.lines.push_back("Write to " + AreafixSenderName(run.config) +
                         " with your password as the subject to change your links;");
  letter.lines.push_back("%HELP lists the commands.");
  int written = 0;
  const ErrorCode st = WriteServiceLetter(run, letter, written);
  if (st == status::kOk) {
    log.Line(std::string("Areafix ") + what + " sent to " + FormatAddress(link.address) + " (" +
             std::to_string(count) + " areas)");
  } else {
    log.Line(std::string("Areafix ") + what + " to " + FormatAddress(link.address) +
             " could not be written: " + statusText(st));
  }
  return st;
}

bool RealAddress(const NodeLink& link) {
  return link.address.net != 0 || link.address.node != 0;
}

}  // namespace

ErrorCode AreafixNotifier(ServiceRun& run, const AddressPattern& target) {
  ServiceLog log(run, run.config.areafixLogFile);
  ErrorCode first = status::kOk;
  for (NodeLink& link : run.nodes) {
    if (!link.record.sendNotify || !RealAddress(link) || !MatchPattern(link.address, target)) {
      continue;
    }
    const ErrorCode st = SendListing(run, log, link, run.config.echoNotifySubject, true, "notify");
    if (first == status::kOk) first = st;
  }
  return first;
}

ErrorCode AreafixQueryService(ServiceRun& run, const AddressPattern& target) {
  ServiceLog log(run, run.config.areafixLogFile);
  ErrorCode first = status::kOk;
  for (NodeLink& link : run.nodes) {
    if (!RealAddress(link) || !MatchPattern(link.address, target)) continue;
    const ErrorCode st = SendListing(run, log, link, run.config.echoQuerySubject, false, "query");
    if (first == status::kOk) first = st;
  }
  return first;
}

FixServices::FixServices(const ServiceRun& run)
    : run_(run), areafixLog_(run_, run.config.areafixLogFile),
      filefixLog_(run_, run.config.filefixLogFile) {}

bool FixServices::IsAreafixName(const std::string& toName) {
  return ConfiguredAreafixName(run_.config, toName);
}

bool FixServices::IsFilefixName(const std::string& toName) {
  return ConfiguredFilefixName(run_.config, toName);
}

ErrorCode FixServices::AreafixRequest(PackedMessage& message, MessageText& text) {
  return AnswerAreafixRequest(run_, areafixLog_, message, text);
}

ErrorCode FixServices::FilefixRequest(PackedMessage& message, MessageText& text) {
  (void)text;
  return AnswerFilefixRequest(run_, filefixLog_, message);
}

}  // namespace vmr
