#include "datafiles/area_check.h"

#include <map>
#include <set>

namespace vmr {

namespace {

std::string AreaLabel(const AreaEntry& e) {
  return "Area " + std::to_string(e.number) + " (" + e.name + "): ";
}

// Where a put-aside destination stores: a board, a directory, or nowhere.
bool StoresInBoard(const MessageDestination& d, std::uint16_t board) {
  return d.board == board;
}
bool StoresInDirectory(const MessageDestination& d, const std::string& dir) {
  return d.board > kLastBoardArea && !d.dir.empty() && NormaliseDir(d.dir) == dir;
}

// Netmail is moved only into boards of the message base; a Netmail area
// without a board catches the netmail of its address and leaves it in the
// folder.
void CheckNetmailBoard(const AreaEntry& e, std::vector<std::string>& reasons) {
  if (e.kind == AreaKind::kNetmail && e.number > kLastBoardArea) {
    reasons.push_back(AreaLabel(e) + "a netmail area must be one of the boards 1..200");
  }
}

// An empty directory path was the root of the drive to the DOS program;
// here it would be the root of the file system.
void CheckDirectoryPath(const AreaEntry& e, std::vector<std::string>& reasons) {
  if (e.directory == "/") reasons.push_back(AreaLabel(e) + "directory area without a directory");
}

// *.MSG files in the netmail folder are netmail: the folder pass would
// pack them and send them as such.
void CheckNetmailFolder(const AreaEntry& e, const ProcessorConfig& config,
                        std::vector<std::string>& reasons) {
  if (!e.directory.empty() && !config.netmailDir.empty() &&
      e.directory == NormaliseDir(config.netmailDir)) {
    reasons.push_back(AreaLabel(e) + "its directory is the netmail folder");
  }
}

// Bad, duplicate and illegal messages stored into an echomail area would
// be exported to its links as new messages of the echo.
void CheckPutAsideDestinations(const AreaEntry& e, const ProcessorConfig& config,
                               std::vector<std::string>& reasons) {
  if (e.kind != AreaKind::kEchomail) return;
  const struct {
    const MessageDestination* dest;
    const char* what;
  } destinations[] = {
      {&config.badDest, "bad messages"},
      {&config.dupeDest, "duplicate messages"},
      {&config.illegalDest, "illegal messages"},
  };
  for (const auto& d : destinations) {
    const bool hit = e.directory.empty() ? StoresInBoard(*d.dest, e.number)
                                         : StoresInDirectory(*d.dest, e.directory);
    if (hit) reasons.push_back(AreaLabel(e) + "echomail area also stores the " + d.what);
  }
}

// Forwarded and exported echomail carries the area's address in its
// origin, SEEN-BY and PATH; 0/0 there misleads every system downstream.
void CheckOwnAddress(const AreaEntry& e, std::vector<std::string>& reasons) {
  if (e.kind == AreaKind::kEchomail && e.originAddress.net == 0 && e.originAddress.node == 0) {
    reasons.push_back(AreaLabel(e) + "echomail area without its own address");
  }
}

// Two directory areas in one directory number their messages over each
// other, and each export scan sends the other's messages under its tag.
void CheckSharedDirectories(const AreaTable& areas, std::vector<std::string>& reasons) {
  std::map<std::string, const AreaEntry*> owner;
  for (std::uint16_t n = 1; n <= kAreaCount; ++n) {
    const AreaEntry* e = areas.entry(n);
    if (e == nullptr || e->directory.empty() || e->directory == "/") continue;
    const auto [it, fresh] = owner.emplace(e->directory, e);
    if (!fresh) {
      reasons.push_back(AreaLabel(*e) + "same directory as area " +
                        std::to_string(it->second->number));
    }
  }
}

// Echomail is found by its tag: of several areas with one name only one
// ever gets the echo's mail. Areas of other kinds (several Netmail areas
// all called NETMAIL, say) are not found by name and may share it.
void CheckEchoNames(const AreaTable& areas, std::vector<std::string>& reasons) {
  const auto& order = areas.inNameOrder();
  for (std::size_t i = 0; i < order.size();) {
    std::size_t j = i + 1;
    bool echo = order[i]->kind == AreaKind::kEchomail;
    while (j < order.size() && order[j]->name == order[i]->name) {
      echo = echo || order[j]->kind == AreaKind::kEchomail;
      ++j;
    }
    if (j - i > 1 && echo) {
      std::set<std::uint16_t> numbers;
      for (std::size_t k = i; k < j; ++k) numbers.insert(order[k]->number);
      std::string list;
      for (const std::uint16_t number : numbers) {
        list += (list.empty() ? "" : ", ") + std::to_string(number);
      }
      reasons.push_back("Echo name " + order[i]->name + " is used by the areas " + list);
    }
    i = j;
  }
}

}  // namespace

bool AreaDescriptionCheck(const AreaTable& areas, const ProcessorConfig& config,
                          std::vector<std::string>& reasons) {
  reasons.clear();
  for (std::uint16_t n = 1; n <= kAreaCount; ++n) {
    const AreaEntry* e = areas.entry(n);
    if (e == nullptr) continue;
    CheckNetmailBoard(*e, reasons);
    CheckDirectoryPath(*e, reasons);
    CheckNetmailFolder(*e, config, reasons);
    CheckPutAsideDestinations(*e, config, reasons);
    CheckOwnAddress(*e, reasons);
  }
  CheckSharedDirectories(areas, reasons);
  CheckEchoNames(areas, reasons);
  return !reasons.empty();
}

}  // namespace vmr
