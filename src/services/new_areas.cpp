#include "services/new_areas.h"

#include <algorithm>
#include <string_view>
#include <span>

#include "core/utils.h"
#include "datafiles/area_file.h"
#include "datafiles/node_file.h"
#include "services/service_run.h"

namespace vmr {

namespace {

// Hudson attribute word (msgAttr * 256 + netAttr): a local, private
// message, without the waiting bits, so the export never sends it.
constexpr std::uint16_t kAlertHudsonAttr = 0x4000 | 0x0800;
// A newly chosen slot that the setup program filled meanwhile is passed
// over; a few attempts are plenty for a sysop at the keyboard.
constexpr int kAttempts = 5;

// Our address in the sender's zone: the one the node record gives us
// towards the system when it is of that zone, else the one the services
// answer a system of that zone from; the domain of the AKA it is.
void OurAddressFor(const ProcessorConfig& config, const NodeLink& sender, NetAddress& address,
                   std::string& domain) {
  if (sender.ourAddress.zone == sender.address.zone) {
    address = sender.ourAddress;
    domain = sender.ourDomain;
    return;
  }
  address = OurAddressTowards(config, sender.address);
  domain.clear();
  for (const AkaEntry& aka : config.akas) {
    if (aka.address == address) domain = aka.domain;
  }
}

bool IsDestinationBoard(const ProcessorConfig& config, std::uint16_t board) {
  for (const MessageDestination* dest : {&config.badDest, &config.dupeDest, &config.alertDest,
                                         &config.illegalDest, &config.newAreaDest}) {
    if (dest->board == board) return true;
  }
  return false;
}

void AppendLine(MessageText& text, const std::string& line) {
  text.insert(text.end(), line.begin(), line.end());
  text.push_back('\r');
}

}  // namespace

std::string NewAreaSubject(const std::string& pattern, const std::string& tag,
                           const NodeLink& sender, const DateTime& now) {
  SubjectFacts facts;
  facts.system = sender.address;
  // The alert names the system by its address when its record has no name.
  facts.sysopName =
      sender.record.userName.empty() ? FormatAddress(sender.address) : sender.record.userName;
  facts.ourAddress = sender.ourAddress;
  facts.areaTag = tag;
  return FillSubjectMacros(pattern, facts, now);
}

bool AreaInstaller::boardIsUsable(std::uint16_t board) const {
  if (run_.areas.entry(board) != nullptr) return false;
  if (IsDestinationBoard(run_.config, board)) return false;
  // Mail left in a board by an area that was removed stays its own.
  return run_.base.info().active(board) == 0;
}

std::uint16_t AreaInstaller::chooseNumber(const std::vector<std::uint16_t>& tried) const {
  const auto wasTried = [&tried](std::uint16_t n) {
    return std::find(tried.begin(), tried.end(), n) != tried.end();
  };
  for (std::uint16_t b = 1; b <= kLastBoardArea; ++b) {
    if (!wasTried(b) && boardIsUsable(b)) return b;
  }
  for (std::uint16_t n = run_.areas.firstFreeNumber(kLastBoardArea + 1); n != kNoArea;
       n = run_.areas.firstFreeNumber(static_cast<std::uint16_t>(n + 1))) {
    if (!wasTried(n)) return n;
    if (n >= kAreaCount) break;
  }
  return kNoArea;
}

bool IsEchoTag(const std::string& tag) {
  if (tag.empty() || tag.size() > area_layout::kEchoNameMax || tag.front() == '.') return false;
  return std::all_of(tag.begin(), tag.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9')) return true;
    return std::string_view("._-+!#$&@").find(c) != std::string_view::npos;
  });
}

ErrorCode AreaInstaller::InstallArea(NodeLink& sender, const std::string& rawTag,
                                     std::uint16_t& area) {
  area = kNoArea;
  const std::string tag = UpperCaseNational(rawTag);
  const std::string from = FormatAddress(sender.address);
  if (!IsEchoTag(tag)) {
    run_.log.Line('-', "New area from " + from +
                           " not installed: the tag is longer than 40 characters or holds "
                           "characters an echo tag does not use");
    return status::Code(status::kAreaFile, status::kFormat);
  }
  const std::string areaPath = AreaFilePath(run_.config.systemDir);

  AreaRecord record;
  record.echoName = tag;
  record.description = CutText("Created for " + from, area_layout::kDescriptionMax);
  NetAddress ours;
  OurAddressFor(run_.config, sender, ours, record.originDomain);
  record.setOriginAddress(ours);
  record.originDomain = CutText(record.originDomain, area_layout::kOriginDomainMax);

  std::vector<std::uint16_t> tried;
  std::uint16_t number = kNoArea;
  ErrorCode st = status::kOk;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    number = chooseNumber(tried);
    if (number == kNoArea) {
      run_.log.Line('-', "New area " + tag + " not installed: every area number is in use");
      return status::Code(status::kAreaFile, status::kWrite);
    }
    tried.push_back(number);
    // The setup program may have filled the slot since the run read the
    // file: look at it as it is on disk now.
    AreaFile file(run_.host);
    if ((st = file.open(areaPath, OpenMode::Read)) != status::kOk) break;
    std::uint32_t count = 0;
    AreaRecord onDisk;
    st = file.count(count);
    if (st == status::kOk && number - 1u < count) st = file.read(number - 1u, onDisk);
    IgnoreStatus(file.close());
    if (st != status::kOk) break;
    if (!onDisk.isFree()) continue;
    record.mailType = number <= kLastBoardArea ? MailType::kEchomail : MailType::kNewmail;
    // Whatever the slot held besides its name (the reserved bytes, totals
    // of an old area) is cleared: the area is new.
    st = run_.areas.addArea(run_.host, run_.config.systemDir, number, record);
    break;
  }
  if (st == status::kOk && (number == kNoArea || run_.areas.entry(number) == nullptr)) {
    run_.log.Line('-', "New area " + tag + " not installed: AREAS.VMR changed while it was chosen");
    return status::Code(status::kAreaFile, status::kWrite);
  }
  if (st != status::kOk) {
    run_.log.Line('-', "New area " + tag + " not installed: " + statusText(st));
    return st;
  }
  area = number;

  std::vector<std::string> linked;
  linkSystems(sender, number, tag, linked);
  alertSysop(sender, tag, number, linked);
  return status::kOk;
}

void AreaInstaller::linkSystems(NodeLink& sender, std::uint16_t number, const std::string& tag,
                                std::vector<std::string>& linked) {
  std::vector<NodeRecordChange> changes;
  for (NodeLink& node : run_.nodes) {
    if (&node != &sender && !node.record.addNewEchos) continue;
    node.record.setLinked(number, true);
    linked.push_back(FormatAddress(node.address));
    changes.push_back({node.record.address, node.recordNumber,
                       [number](NodeRecord& r) { r.setLinked(number, true); }});
  }
  if (AreaEntry* entry = run_.areas.entry(number)) LinkArea(run_.nodes, *entry);
  const ErrorCode st = UpdateNodeRecords(run_.host, NodeFilePath(run_.config.systemDir), changes);
  if (st != status::kOk) {
    // The links hold for this run; the sysop must set them in the setup
    // program, or the next run takes the sender's mail as illegal.
    run_.log.Line('-', "New area " + tag + ": links not saved, " + statusText(st));
  }
}

void AreaInstaller::alertSysop(const NodeLink& sender, const std::string& tag,
                               std::uint16_t number, const std::vector<std::string>& linked) {
  const MessageDestination& dest = run_.config.alertDest;
  const bool toBoard = dest.board >= 1 && dest.board <= kLastBoardArea;
  if (!toBoard && dest.dir.empty()) return;

  PackedMessage message;
  message.fromName = CutText(run_.programName, message_limits::kMaxName);
  message.toName = CutText(run_.config.sysopName.empty() ? "Sysop" : run_.config.sysopName,
                           message_limits::kMaxName);
  const DateTime now = run_.host.now();
  message.subject = NewAreaSubject(run_.config.sysopAlertSubject, tag, sender, now);
  SetOrigAddress(message, sender.ourAddress);
  SetDestAddress(message, sender.ourAddress);
  message.dateTime = {static_cast<std::uint16_t>(now.year), static_cast<std::uint16_t>(now.month),
                      static_cast<std::uint16_t>(now.day), static_cast<std::uint16_t>(now.hour),
                      static_cast<std::uint16_t>(now.minute),
                      static_cast<std::uint16_t>(now.second)};

  MessageText text;
  AppendLine(text, "The echo area " + tag + " was created for a message from " +
                       FormatAddress(sender.address) + ".");
  AppendLine(text, "");
  if (number <= kLastBoardArea) {
    AppendLine(text, "Area number " + std::to_string(number) + ", stored in board " +
                         std::to_string(number) + " of the message base.");
  } else {
    AppendLine(text, "Area number " + std::to_string(number) +
                         ", of the kind Newmail: its mail is kept in the new-area destination.");
  }
  std::string links = "Linked systems:";
  for (const std::string& l : linked) links += " " + l;
  AppendLine(text, links);
  message.textLength = static_cast<std::uint16_t>(text.size());

  ErrorCode st = status::kOk;
  if (toBoard) {
    message.hudsonAttr = kAlertHudsonAttr;
    AppendResult result;
    st = run_.base.appendMessage(dest.board, message, text, result);
  } else {
    // Marked sent: a directory area that the export scans must not send
    // the sysop's notice out.
    message.attribute = fts_attr::kLocal | fts_attr::kPrivate | fts_attr::kSent;
    std::uint16_t stored = 0;
    bool linkOk = false;
    st = run_.msgStore.storeNext(run_.folders.folder(dest.dir), MsgCounter::kNextNumber, message,
                                 text, stored, linkOk);
  }
  if (st != status::kOk) {
    run_.log.Line('-', "Alert for the new area " + tag + " not stored: " + statusText(st));
  }
}

}  // namespace vmr
