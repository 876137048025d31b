#include "setup/setup_imports.h"

#include <algorithm>

#include "core/coding.h"
#include "core/file_replacement.h"
#include "datafiles/data_file_pair.h"

namespace vmr::setup {

namespace al = area_layout;
namespace nl = node_layout;
namespace fl = folder_layout;
namespace rl = ra_layout;

namespace {

// The cast matters where char is signed: bytes from 128 up would be negative there and be trimmed
// like blanks.
bool LowByte(char c) { return static_cast<unsigned char>(c) <= 32; }

std::string Trim32(const std::string& s) {
  std::size_t a = 0;
  std::size_t b = s.size();
  while (a < b && LowByte(s[a])) ++a;
  while (b > a && LowByte(s[b - 1])) --b;
  return s.substr(a, b - a);
}

void PutAreaText(AreaRecordBytes& r, std::size_t off, std::size_t max, const std::string& text) {
  PutPascal(r, off, text, max);
}

// area must be 1..500. The name is read back from the record, so names holds the text as the
// record stores it.
void PutArea(std::vector<AreaRecordBytes>& areas, AreaNames& names, int area, const AreaRecordBytes& r) {
  areas[static_cast<std::size_t>(area - 1)] = r;
  names[static_cast<std::size_t>(area - 1)] = GetPascal(r, al::kEchoName, al::kEchoNameMax);
}

std::uint8_t& LinkOf(NodeRecordBytes& n, int area) {
  return n[nl::kActiveEchosBase + static_cast<std::size_t>(area)];
}

// Every system's link to `area` taken away; how many had one.
int ClearLinks(std::vector<NodeRecordBytes>& nodes, int area) {
  int cleared = 0;
  for (auto& n : nodes) {
    if (LinkOf(n, area) != 0) {
      LinkOf(n, area) = 0;
      ++cleared;
    }
  }
  return cleared;
}

// A slot about to receive another echo loses the links the old one had,
// so no system gets the new echo's mail without asking for it. The same
// name again (a second import of the same file) is the same echo and
// keeps them; the Remote Access placeholder never counts as the same.
void ClearLinksOfReplacedEcho(std::vector<NodeRecordBytes>& nodes, const AreaNames& names, int area,
                              const std::string& newName, const std::string& indent,
                              std::vector<std::string>& lines) {
  const std::string& old = names[static_cast<std::size_t>(area - 1)];
  if (old == newName && old != kRaPlaceholderName) return;
  const int cleared = ClearLinks(nodes, area);
  if (cleared == 0) return;
  lines.push_back(indent + "  links of " + std::to_string(cleared) + " system(s) to the old echo " +
                  (old.empty() ? std::string("of area ") + std::to_string(area) : old) + " taken away");
}

// The log of a FrontDoor or Remote Access import, laid out as the
// AREAS.BBS import's.
void FinishLog(ImportOutcome& out, const std::string& from, const std::string& indent) {
  // Copies the window lines, so it has to run after the last of them is in place.
  out.log.push_back(indent + "The following Areas were imported from " + from + " :");
  out.log.push_back("");
  out.log.insert(out.log.end(), out.window.begin(), out.window.end());
  out.log.push_back("");
  out.log.push_back(indent + std::to_string(out.imported) + " Echos imported.");
}

}  // namespace

ImportOutcome ImportFolders(const std::vector<std::uint8_t>& folderFd, std::vector<AreaRecordBytes>& areas,
                            AreaNames& names, std::vector<NodeRecordBytes>& nodes) {
  ImportOutcome out;
  int nextFree = kFirstFreeImportArea;
  for (std::size_t at = 0; at + kFolderRecordSize <= folderFd.size(); at += kFolderRecordSize) {
    const std::span<const std::uint8_t> rec(folderFd.data() + at, kFolderRecordSize);
    // The title's characters up to its zero byte, at most 40; the window
    // shows them as they are taken, the zero byte as a blank.
    std::string taken;
    bool ended = false;
    for (std::size_t i = 0; i < fl::kTitleSize - 1; ++i) {
      const char c = static_cast<char>(rec[fl::kTitle + i]);
      if (c == 0) {
        ended = true;
        break;
      }
      taken.push_back(c);
    }
    const std::string shown = "  " + taken + (ended ? " " : "");
    const std::string name = Trim32(taken);
    const std::uint32_t flags = GetU32(rec, fl::kFlags);
    AreaRecordBytes r{};
    int area = 0;
    if ((flags & fl::kHudsonFolder) != 0) {
      area = rec[fl::kBoard];
      if (area == 0) {
        out.window.push_back(shown + " --> not imported: board 0 is no area number");
        continue;
      }
    } else {
      if (nextFree > kAreaCount) {
        out.window.push_back(shown + " --> not imported: no area number left above 500");
        continue;
      }
      area = nextFree++;
      std::string path;
      for (std::size_t i = 0; i < fl::kPathSize && rec[fl::kPath + i] != 0; ++i) {
        path.push_back(static_cast<char>(rec[fl::kPath + i]));
      }
      PutAreaText(r, al::kDirectoryPath, al::kDirectoryPathMax, Trim32(path));
      r[al::kExportToDirectory] = 1;
    }
    PutAreaText(r, al::kEchoName, al::kEchoNameMax, name);
    std::vector<std::string> cleared;
    ClearLinksOfReplacedEcho(nodes, names, area, GetPascal(r, al::kEchoName, al::kEchoNameMax), "  ", cleared);
    PutArea(areas, names, area, r);
    out.window.push_back(shown + " --> " + std::to_string(area));
    out.window.insert(out.window.end(), cleared.begin(), cleared.end());
    ++out.imported;
  }
  FinishLog(out, "FOLDER.FD", "  ");
  return out;
}

ImportOutcome ImportRaAreas(const std::vector<std::uint8_t>& messagesRa, std::vector<AreaRecordBytes>& areas,
                            AreaNames& names, std::vector<NodeRecordBytes>& nodes) {
  ImportOutcome out;
  const std::size_t records = messagesRa.size() / kRaAreaRecordSize;
  for (std::size_t k = 0; k < records; ++k) {
    const std::span<const std::uint8_t> rec(messagesRa.data() + k * kRaAreaRecordSize, kRaAreaRecordSize);
    const std::string name = GetPascal(rec, rl::kName, rl::kNameMax);
    if (Trim32(name).empty()) continue;
    if (k >= static_cast<std::size_t>(kAreaCount)) {
      out.window.push_back("   " + PadRight(name, 40) + " --> not imported: no area " + std::to_string(k + 1));
      continue;
    }
    AreaRecordBytes r{};
    PutAreaText(r, al::kEchoName, al::kEchoNameMax, kRaPlaceholderName);
    PutAreaText(r, al::kDescription, al::kDescriptionMax, name);
    switch (rec[rl::kType]) {
      case 0: r[al::kMailType] = static_cast<std::uint8_t>(MailType::kLocal); break;
      case 1: r[al::kMailType] = static_cast<std::uint8_t>(MailType::kNetmail); break;
      default: r[al::kMailType] = static_cast<std::uint8_t>(MailType::kEchomail); break;
    }
    PutU16(r, al::kReadSecurity, GetU16(rec, rl::kReadSecurity));
    PutU16(r, al::kWriteSecurity, GetU16(rec, rl::kWriteSecurity));
    PutAreaText(r, al::kOriginLine, al::kOriginLineMax, GetPascal(rec, rl::kOrigin, rl::kOriginMax));
    const int area = static_cast<int>(k) + 1;
    std::vector<std::string> cleared;
    ClearLinksOfReplacedEcho(nodes, names, area, kRaPlaceholderName, "   ", cleared);
    PutArea(areas, names, area, r);
    out.window.push_back("   " + PadRight(name, 40) + " --> " + std::to_string(area));
    out.window.insert(out.window.end(), cleared.begin(), cleared.end());
    ++out.imported;
  }
  FinishLog(out, "MESSAGES.RA", "   ");
  return out;
}

namespace {

std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> words;
  std::string w;
  for (char c : line) {
    // Blanks separate words; a tab is taken as a blank too, as editors
    // put them into AREAS.BBS files.
    if (c == ' ' || c == '\t') {
      if (!w.empty()) words.push_back(w);
      w.clear();
    } else {
      w.push_back(c);
    }
  }
  if (!w.empty()) words.push_back(w);
  return words;
}

bool DecimalNumber(const std::string& w, std::uint32_t& n) {
  // Nine digits at most keep n within 32 bits: 999999999 fits, while a longer number is refused
  // here and so later reported as no board number.
  if (w.empty() || w.size() > 9) return false;
  n = 0;
  for (char c : w) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + static_cast<std::uint32_t>(c - '0');
  }
  return true;
}

struct KnownNode {
  NetAddress address;
  std::size_t record;
  bool existing;  // a system of NODE.VMR before the import
};

}  // namespace

AreasBbsImport PlanAreasBbsImport(const std::string& text, const NetAddress& main) {
  return PlanAreasBbsImport(text, main, {}, std::vector<AreaRecordBytes>(kAreaCount));
}

AreasBbsImport PlanAreasBbsImport(const std::string& text, const NetAddress& main,
                                  const std::vector<NodeRecordBytes>& oldNodes,
                                  const std::vector<AreaRecordBytes>& oldAreas) {
  AreasBbsImport plan;
  plan.areas = oldAreas;
  plan.areas.resize(kAreaCount, AreaRecordBytes{});
  plan.nodes = oldNodes;
  for (int a = 1; a <= kAreaCount; ++a) {
    const std::string name = GetPascal(plan.areas[static_cast<std::size_t>(a - 1)], al::kEchoName, al::kEchoNameMax);
    plan.names[static_cast<std::size_t>(a - 1)] = Trim32(name).empty() ? std::string() : name;
  }
  plan.window.push_back("   Importing Echos...");
  plan.log.push_back("   The following Areas were imported from AREAS.BBS :");
  plan.log.push_back("");
  auto both = [&](const std::string& line) {
    plan.window.push_back(line);
    plan.log.push_back(line);
  };
  // The area a tag already has, 0 when none.
  auto areaOf = [&](const std::string& tag) {
    for (int a = 1; a <= kAreaCount; ++a) {
      if (plan.names[static_cast<std::size_t>(a - 1)] == tag) return a;
    }
    return 0;
  };

  // Every system of NODE.VMR is known from the start: its record keeps
  // everything the sysop set, and the import only adds links to it.
  std::vector<KnownNode> known;
  for (std::size_t k = 0; k < plan.nodes.size(); ++k) known.push_back({NodeAddress(plan.nodes[k]), k, true});
  std::size_t added = 0;
  std::vector<bool> placed(kAreaCount + 1, false);  // numbers this import gave an echo
  int nextFree = kFirstFreeImportArea;
  bool originLineSeen = false;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    if (nl == std::string::npos) nl = text.size();
    std::string line = text.substr(start, nl - start);
    start = nl + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() > 255) line.resize(255);
    if (line.empty() || line[0] == ';' || line[0] == '-' || line[0] == ' ') continue;
    if (Trim32(line).empty()) continue;
    if (!originLineSeen) {
      originLineSeen = true;
      continue;
    }
    const std::vector<std::string> words = Words(line);
    const std::string where = words[0];
    const std::string tag = words.size() > 1 ? UpperCaseNational(words[1]).substr(0, al::kEchoNameMax) : "";
    both("");
    if (tag.empty()) {
      both("   " + where + " --> not imported: no echo tag");
      continue;
    }
    AreaRecordBytes r{};
    PutPascal(r, al::kEchoName, tag, al::kEchoNameMax);
    PutU16(r, al::kOriginZone, main.zone);
    PutU16(r, al::kOriginNet, main.net);
    PutU16(r, al::kOriginNode, main.node);
    PutU16(r, al::kOriginPoint, main.point);
    const int had = areaOf(tag);
    int area = 0;
    std::uint32_t n = 0;
    std::string refused;
    if (DecimalNumber(where, n) && n != 0) {
      if (n <= static_cast<std::uint32_t>(kAreaCount)) {
        area = static_cast<int>(n);
      } else {
        refused = "board " + where + " is past area 500";
      }
    } else if (where == "P" || where == "p" || where[0] == '#') {
      if (had > kLastBoardArea && !placed[static_cast<std::size_t>(had)]) {
        area = had;  // an echo the file already holds above 200 keeps its number
      } else {
        // The next number above 200 that holds no echo yet.
        while (nextFree <= kAreaCount && (placed[static_cast<std::size_t>(nextFree)] ||
                                          !plan.names[static_cast<std::size_t>(nextFree - 1)].empty())) {
          ++nextFree;
        }
        if (nextFree <= kAreaCount) area = nextFree++;
      }
      if (area != 0 && where[0] == '#') {
        r[al::kExportToDirectory] = 1;
        PutPascal(r, al::kDirectoryPath, where.substr(1), al::kDirectoryPathMax);
      }
      if (area == 0) refused = "no free area number left above 500";
    } else {
      refused = "\"" + where + "\" is no board number, P or #directory";
    }
    if (area == 0) {
      both("   " + PadRight(tag, 40) + " --> not imported: " + refused);
      continue;
    }
    both("   " + PadRight(tag, 40) + " --> " + std::to_string(area));
    std::string& oldName = plan.names[static_cast<std::size_t>(area - 1)];
    if (had == area) {
      // The same echo at the same number: the sysop's settings stay.
      r = plan.areas[static_cast<std::size_t>(area - 1)];
      both("   (already area " + std::to_string(area) + "; its settings and links are kept)");
    } else {
      if (!oldName.empty()) {
        const int cleared = ClearLinks(plan.nodes, area);
        both("   (replaces the echo " + oldName + "; links of " + std::to_string(cleared) +
             " system(s) to it taken away)");
      }
      if (had != 0) {
        // The echo moves here from its old number, with its links.
        int moved = 0;
        for (auto& node : plan.nodes) {
          if (LinkOf(node, had) != 0) {
            LinkOf(node, had) = 0;
            LinkOf(node, area) = 1;
            ++moved;
          }
        }
        plan.areas[static_cast<std::size_t>(had - 1)] = AreaRecordBytes{};
        plan.names[static_cast<std::size_t>(had - 1)].clear();
        both("   (moved from area " + std::to_string(had) + " with the links of " + std::to_string(moved) +
             " system(s))");
      }
    }
    plan.areas[static_cast<std::size_t>(area - 1)] = r;
    oldName = tag;
    placed[static_cast<std::size_t>(area)] = true;
    ++plan.imported;

    NetAddress a = main;
    for (std::size_t w = 2; w < words.size(); ++w) {
      std::size_t pos = 0;
      ParseSetupAddress(words[w], pos, a);
      const std::string shown = "   " + FullAddressText(a);
      bool matched = false;
      bool linkedNow = false;
      for (const KnownNode& k : known) {
        // A system of NODE.VMR is the one with the same address; among the
        // systems this file adds the zone is not compared: 1:2/3 and 2:2/3
        // are one system.
        const bool same = k.address.net == a.net && k.address.node == a.node && k.address.point == a.point &&
                          (!k.existing || k.address.zone == a.zone);
        if (!same) continue;
        matched = true;
        std::uint8_t& link = LinkOf(plan.nodes[k.record], area);
        if (link == 0) linkedNow = true;
        link = 1;
      }
      if (matched) {
        both(shown + (linkedNow ? "  linked" : "  already linked"));
        continue;
      }
      if (added >= kImportNodeTable || plan.nodes.size() >= kMaxNodes) {
        both(shown + " not added: more than " +
             (added >= kImportNodeTable ? std::string("100 systems") : std::string("200 systems in NODE.VMR")));
        continue;
      }
      both(shown + "  new system, linked");
      NodeRecordBytes node = NewNodeBytes(main);
      PutPascal(node, nl::kUserName, "Unknown", nl::kUserNameMax);
      PutU16(node, nl::kZone, a.zone);
      PutU16(node, nl::kNet, a.net);
      PutU16(node, nl::kNode, a.node);
      PutU16(node, nl::kPoint, a.point);
      LinkOf(node, area) = 1;
      known.push_back({a, plan.nodes.size(), false});
      plan.nodes.push_back(node);
      ++added;
    }
  }
  plan.log.push_back("");
  plan.log.push_back("   " + std::to_string(plan.imported) + " Echos imported, " + std::to_string(added) +
                     " new systems.");
  return plan;
}

namespace {

template <std::size_t N>
std::vector<std::uint8_t> Concatenated(const std::vector<std::array<std::uint8_t, N>>& records) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(records.size() * N);
  for (const auto& r : records) bytes.insert(bytes.end(), r.begin(), r.end());
  return bytes;
}

// A new file under a name that must not exist yet in any letter case,
// written and committed beside it and given the name in one step, so a
// killed program never leaves half a copy under that name.
bool WriteNewFile(Host& host, const std::string& path, const std::vector<std::uint8_t>& bytes) {
  FileReplacement f(host);
  if (f.begin(path, FileReplacement::Purpose::kPlaceAsNew) != dos::kOk) return false;
  if (!bytes.empty() && f.write(bytes) != dos::kOk) return false;
  return f.commit() == dos::kOk && f.placeAsNew(path) == dos::kOk;
}

}  // namespace

AreasBbsReplace ReplaceWithAreasBbsImport(Host& host, const std::string& dir, const std::string& cwd,
                                          const AreasBbsImport& plan,
                                          const std::vector<NodeRecordBytes>& oldNodes,
                                          const std::vector<AreaRecordBytes>& oldAreas) {
  const std::string nodeOld = cwd + "NODE.OLD";
  const std::string areasOld = cwd + "AREAS.OLD";
  // Any failure to make the file gives this answer, not only a name that is taken.
  if (!WriteNewFile(host, nodeOld, Concatenated(oldNodes))) return AreasBbsReplace::kNodeOldExists;
  if (!WriteNewFile(host, areasOld, Concatenated(oldAreas))) {
    // Undoes the first backup, which this call has just made, so no older file is lost.
    IgnoreStatus(host.removeFile(nodeOld));
    return AreasBbsReplace::kAreasOldExists;
  }
  const std::vector<std::uint8_t> nodes = Concatenated(plan.nodes);
  const std::vector<std::uint8_t> areas = Concatenated(plan.areas);
  switch (ReplaceNodeAndAreaFiles(host, dir, nodes, areas)) {
    case PairReplace::kDone:
      return AreasBbsReplace::kDone;
    case PairReplace::kPending:
      return AreasBbsReplace::kPending;
    case PairReplace::kUnchanged:
      break;
  }
  // Reached only when the old pair is still in place, so the backups are not needed. Both were
  // made by this call, as WriteNewFile refuses a name already there.
  IgnoreStatus(host.removeFile(nodeOld));
  IgnoreStatus(host.removeFile(areasOld));
  return AreasBbsReplace::kNotWritten;
}

}  // namespace vmr::setup
