/*
 * Converts three foreign area lists into area records and report lines, and puts the result of the
 * AREAS.BBS one in place on disk. ImportFolders and ImportRaAreas write over single entries of the
 * caller's areas and names in memory and touch no file. PlanAreasBbsImport instead builds a
 * complete new set of areas and nodes, which ReplaceWithAreasBbsImport writes after saving the old
 * records as backups. Area numbers count from 1 while the vectors count from 0, and a record and
 * its entry in names are set together.
 */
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
                            AreaNames& names) {
  ImportOutcome out;
  int nextFree = kFirstFreeImportArea;
  // A 300-byte file gives records at 0 and 122; 244 + 122 is past the end, so the last 56 bytes
  // are ignored.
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
    // Starts zeroed, so nothing of the record this one replaces survives in it.
    AreaRecordBytes r{};
    int area = 0;
    if ((flags & fl::kHudsonFolder) != 0) {
      // One byte, so a board is at most 255 and always fits the 500 areas.
      area = rec[fl::kBoard];
      if (area == 0) {
        out.window.push_back(shown + " --> not imported: board 0 is no area number");
        continue;
      }
    } else {
      // Numbers 201 to 500 give 300 places; Hudson folders do not move this counter.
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
    PutArea(areas, names, area, r);
    out.window.push_back(shown + " --> " + std::to_string(area));
    ++out.imported;
  }
  FinishLog(out, "FOLDER.FD", "  ");
  return out;
}

ImportOutcome ImportRaAreas(const std::vector<std::uint8_t>& messagesRa, std::vector<AreaRecordBytes>& areas,
                            AreaNames& names) {
  ImportOutcome out;
  const std::size_t records = messagesRa.size() / kRaAreaRecordSize;
  for (std::size_t k = 0; k < records; ++k) {
    const std::span<const std::uint8_t> rec(messagesRa.data() + k * kRaAreaRecordSize, kRaAreaRecordSize);
    const std::string name = GetPascal(rec, rl::kName, rl::kNameMax);
    // Trimming is only for this test; the name is stored with its blanks. A skipped record still
    // uses up its number: when the second record is blank, the third one still becomes area 3.
    if (Trim32(name).empty()) continue;
    // Comes after the blank test, so unused records past the 500th make no line.
    if (k >= static_cast<std::size_t>(kAreaCount)) {
      out.window.push_back("   " + PadRight(name, 40) + " --> not imported: no area " + std::to_string(k + 1));
      continue;
    }
    AreaRecordBytes r{};
    // The file's area name goes into the description; the echo name gets the placeholder, which is
    // therefore also what names holds for the area.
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
    PutArea(areas, names, area, r);
    out.window.push_back("   " + PadRight(name, 40) + " --> " + std::to_string(area));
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

// A system met in the address lists, with the index of its record in plan.nodes; the index stays
// valid because records are only appended.
struct KnownNode {
  NetAddress address;
  std::size_t record;
};

}  // namespace

// Goes through the text once, line by line. An area line gets its number first, and only when it
// has one are its addresses turned into node records, so a refused line adds no systems. Nothing
// is written to disk; the only input besides the text is main.
AreasBbsImport PlanAreasBbsImport(const std::string& text, const NetAddress& main) {
  AreasBbsImport plan;
  plan.areas.assign(kAreaCount, AreaRecordBytes{});
  plan.window.push_back("   Importing Echos...");
  plan.log.push_back("   The following Areas were imported from AREAS.BBS :");
  plan.log.push_back("");
  auto both = [&](const std::string& line) {
    plan.window.push_back(line);
    plan.log.push_back(line);
  };

  std::vector<KnownNode> known;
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
    // Catches lines of tabs or other control characters, which pass the test above, and so makes
    // sure that Words finds at least one word for words[0].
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
    int area = 0;
    std::uint32_t n = 0;
    std::string refused;
    // "007" is area 7, while "0" falls through to the last branch and is refused there.
    if (DecimalNumber(where, n) && n != 0) {
      if (n <= static_cast<std::uint32_t>(kAreaCount)) {
        area = static_cast<int>(n);
      } else {
        refused = "board " + where + " is past area 500";
      }
    } else if (where == "P" || where == "p" || where[0] == '#') {
      if (nextFree <= kAreaCount) {
        area = nextFree++;
        if (where[0] == '#') {
          r[al::kExportToDirectory] = 1;
          PutPascal(r, al::kDirectoryPath, where.substr(1), al::kDirectoryPathMax);
        }
      } else {
        refused = "no free area number left above 500";
      }
    } else {
      refused = "\"" + where + "\" is no board number, P or #directory";
    }
    if (area == 0) {
      both("   " + PadRight(tag, 40) + " --> not imported: " + refused);
      continue;
    }
    plan.areas[static_cast<std::size_t>(area - 1)] = r;
    plan.names[static_cast<std::size_t>(area - 1)] = tag;
    ++plan.imported;
    both("   " + PadRight(tag, 40) + " --> " + std::to_string(area));

    // Set once per line, so each address builds on the one before: with "1:2/3 4 5/6" the systems
    // are 1:2/3, 1:2/4 and 1:5/6.
    NetAddress a = main;
    for (std::size_t w = 2; w < words.size(); ++w) {
      std::size_t pos = 0;
      ParseSetupAddress(words[w], pos, a);
      both("   " + FullAddressText(a));
      bool matched = false;
      for (const KnownNode& k : known) {
        // The zone is not compared: 1:2/3 and 2:2/3 are one system.
        if (k.address.net == a.net && k.address.node == a.node && k.address.point == a.point) {
          // This table is indexed with the area number itself, not area - 1.
          plan.nodes[k.record][nl::kActiveEchosBase + static_cast<std::size_t>(area)] = 1;
          matched = true;
        }
      }
      // Tested before the limit, so systems already known still get their areas once the table is
      // full.
      if (matched) continue;
      if (known.size() >= kImportNodeTable) {
        both("   " + FullAddressText(a) + " not added: more than 100 systems");
        continue;
      }
      NodeRecordBytes node = NewNodeBytes(main);
      PutPascal(node, nl::kUserName, "Unknown", nl::kUserNameMax);
      PutU16(node, nl::kZone, a.zone);
      PutU16(node, nl::kNet, a.net);
      PutU16(node, nl::kNode, a.node);
      PutU16(node, nl::kPoint, a.point);
      node[nl::kActiveEchosBase + static_cast<std::size_t>(area)] = 1;
      // Must come before the append: the present size is the index the new record will get.
      known.push_back({a, plan.nodes.size()});
      plan.nodes.push_back(node);
    }
  }
  plan.log.push_back("");
  plan.log.push_back("   " + std::to_string(plan.imported) + " Echos imported.");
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
