/*
 * Writes the letters and log lines of the services. A letter's lines are packed into bodies within
 * a size budget, and each body becomes a complete netmail in the netmail folder, after which the
 * run's result gets its mail bit. Log lines go to the processor's log or to a separate file opened
 * at the first line. The other functions settle the names, subjects and addresses such a letter
 * needs, falling back on the main address or a fixed name.
 */
#include "services/service_run.h"

#include <algorithm>
#include <cctype>

namespace vmr {

namespace {

// The identity lines (PID, MSGID) and the netmail prefix (INTL, FMPT,
// TOPT) of a letter take less than this.
constexpr std::size_t kLetterLineRoom = 400;
// A letter part is never given less room than this, however small
// maxMessageSize is set.
constexpr std::size_t kLetterMinimumBudget = 1024;

// Takes copies because the separators are rewritten in place; LOGS\FIX.LOG and logs/fix.log count
// as one file.
bool SameFileName(std::string a, std::string b) {
  for (std::string* s : {&a, &b}) std::replace(s->begin(), s->end(), '\\', '/');
  return UpperCaseAscii(a) == UpperCaseAscii(b);
}

std::string PartSubject(const std::string& subject, int part, int parts) {
  if (parts <= 1) return subject.substr(0, message_limits::kMaxSubject);
  const std::string tail = " (" + std::to_string(part) + "/" + std::to_string(parts) + ")";
  // The tail counts against the 72 characters: " (2/3)" takes 6, so the subject keeps its first 66
  // and the part number is not cut off.
  return subject.substr(0, message_limits::kMaxSubject - tail.size()) + tail;
}

}  // namespace

ServiceLog::ServiceLog(ServiceRun& run, const std::string& fileName)
    : run_(run), fileName_(fileName) {
  // An empty name also means the shared log, so a service without a log setting still has a place
  // for its lines.
  shared_ = fileName.empty() || SameFileName(fileName, "VELMOR.LOG") ||
            SameFileName(fileName, run.config.logFile);
}

void ServiceLog::Line(const std::string& text) {
  if (shared_) {
    run_.log.Line('-', text);
    return;
  }
  if (!tried_) {
    // Set before the open is tried, so a file that can't be opened costs one attempt and one
    // warning; later lines go straight to the processor's log.
    tried_ = true;
    own_ = std::make_unique<LogWriter>(run_.host);
    if (!own_->Open(fileName_, run_.productName)) {
      // A log of its own that cannot be had: the line goes to the
      // processor's log rather than nowhere.
      own_.reset();
      run_.log.Line('-', "Can't open " + fileName_ + ", its lines follow here");
    }
  }
  if (own_) {
    own_->Line('-', text);
  } else {
    run_.log.Line('-', text);
  }
}

std::string FillSubjectMacros(const std::string& subjectTemplate, const SubjectFacts& facts,
                              const DateTime& now) {
  std::string out;
  for (std::size_t i = 0; i < subjectTemplate.size(); ++i) {
    const char c = subjectTemplate[i];
    // An & that ends the template has no letter to select a macro and is copied like plain text.
    if (c != '&' || i + 1 >= subjectTemplate.size()) {
      out += c;
      continue;
    }
    const char m = static_cast<char>(std::toupper(static_cast<unsigned char>(subjectTemplate[i + 1])));
    switch (m) {
      case 'A': out += FormatAddress(facts.system); break;
      case 'N': out += facts.sysopName; break;
      case 'S':
      case 'Y': out += FormatAddress(facts.ourAddress); break;
      case 'Z': out += facts.areaTag; break;
      case 'D':
        // A month outside 1 to 12 is pulled into that range to keep the table index valid.
        out += TwoDigits(static_cast<std::uint16_t>(now.day)) + " " +
               kMonthNames[std::clamp(now.month, 1, 12) - 1] + " " +
               TwoDigits(static_cast<std::uint16_t>(now.year % 100));
        break;
      case 'T':
        out += TwoDigits(static_cast<std::uint16_t>(now.hour)) + ":" +
               TwoDigits(static_cast<std::uint16_t>(now.minute));
        break;
      case '&': out += '&'; break;
      default:
        out += c;
        continue;  // the next character is written as it is
    }
    // Steps over the macro letter too, so that in "&&" the second & does not start a macro of its
    // own.
    ++i;
  }
  return out.substr(0, message_limits::kMaxSubject);
}

std::size_t LetterTextBudget(const ProcessorConfig& config) {
  const std::size_t max = config.maxMessageSize;
  // Comparing before subtracting keeps the unsigned value from wrapping. A maximum of 8000 leaves
  // 7600; 1424 or less gives the floor of 1024.
  return max > kLetterMinimumBudget + kLetterLineRoom ? max - kLetterLineRoom
                                                      : kLetterMinimumBudget;
}

ErrorCode WriteServiceLetter(ServiceRun& run, const ServiceLetter& letter, int& written) {
  written = 0;
  const std::size_t budget = LetterTextBudget(run.config);
  // The parts: runs of whole lines, each within the budget; a line that
  // alone is longer is cut.
  std::vector<std::string> bodies(1);
  for (std::string line : letter.lines) {
    // The extra one is the carriage return added below: a cut line keeps budget - 1 characters and
    // fills a message exactly.
    if (line.size() + 1 > budget) line.resize(budget - 1);
    // An empty body takes its first line without this test, so no empty message is written ahead
    // of a long line. A letter without lines still has one empty body and gives one message.
    if (!bodies.back().empty() && bodies.back().size() + line.size() + 1 > budget) {
      bodies.emplace_back();
    }
    bodies.back() += line + "\r";
  }
  const int parts = static_cast<int>(bodies.size());
  for (int part = 1; part <= parts; ++part) {
    PackedMessage message;
    message.isNetmail = true;
    message.fromName = letter.fromName.substr(0, message_limits::kMaxName);
    message.toName = letter.toName.substr(0, message_limits::kMaxName);
    message.subject = PartSubject(letter.subject, part, parts);
    SetOrigAddress(message, letter.from);
    SetDestAddress(message, letter.to);
    MessageText text;
    // Runs once for each part, so each message has its own leading lines; textLength then tells
    // where the body must start.
    ErrorCode st = ComposeLocalMessage(run.host, run.lines, run.serials, message, text);
    if (st != status::kOk) return st;
    const std::string& body = bodies[static_cast<std::size_t>(part - 1)];
    const std::size_t length = message.textLength + body.size();
    // Makes room for the body and one byte behind it, which textLength does not count.
    if (text.size() < length + 1) text.resize(length + 1, 0);
    std::copy(body.begin(), body.end(), text.begin() + message.textLength);
    message.textLength = static_cast<std::uint16_t>(length);
    MsgDirArea& folder = run.folders.loaded(run.config.netmailDir);
    std::uint16_t number = 0;
    bool linkOk = true;
    st = run.store.storeNext(folder, MsgCounter::kNetNumber, message, text, number, linkOk);
    if (st != status::kOk) return st;
    // Counted after the store, so on an early return the caller knows how many parts are already
    // in the folder.
    ++written;
    run.result |= result::kMailForMailer;
  }
  return status::kOk;
}

namespace {

std::string FirstName(const std::array<std::string, cfg::kFixNameSlots>& names,
                      const char* fallback) {
  for (const std::string& name : names) {
    if (!name.empty()) return name;
  }
  return fallback;
}

}  // namespace

std::string AreafixSenderName(const ProcessorConfig& config) {
  return FirstName(config.areafixNames, "AREAFIX");
}

std::string FilefixSenderName(const ProcessorConfig& config) {
  return FirstName(config.filefixNames, "FILEFIX");
}

NodeLink* FindLinkedSystem(NodeList& nodes, const ProcessorConfig& config, NetAddress address) {
  // The address is a copy; filling in the zone does not reach the caller.
  if (address.zone == 0) address.zone = config.mainAddress.zone;
  for (NodeLink& link : nodes) {
    if (link.address == address) return &link;
  }
  return nullptr;
}

NetAddress RequesterOf(const ProcessorConfig& config, const PackedMessage& request) {
  return {request.origZone == 0 ? config.mainAddress.zone : request.origZone, request.origNet,
          request.origNode, request.origPoint};
}

NetAddress OurAddressTowards(const ProcessorConfig& config, const NetAddress& address) {
  // The main address wins over an AKA of the same zone; among the AKAs the first configured one is
  // taken.
  if (address.zone == config.mainAddress.zone) return config.mainAddress;
  for (const AkaEntry& aka : config.akas) {
    if (aka.address.zone == address.zone) return aka.address;
  }
  return config.mainAddress;
}

std::string SysopNameOf(const NodeLink& link) {
  return link.record.userName.empty() ? std::string("Sysop") : link.record.userName;
}

}  // namespace vmr
