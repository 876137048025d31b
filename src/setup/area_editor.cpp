#include "setup/area_editor.h"

#include <algorithm>

#include "core/coding.h"
#include "setup/setup_files.h"

namespace vmr::setup {

namespace al = area_layout;
namespace nl = node_layout;

namespace {

// How a field's value lies in the record, apart from how it looks on screen: kWord takes two
// bytes, kByte one, and kNodes has no bytes of its own there.
enum class Value { kText, kWord, kByte, kMailType, kYesNo, kNodes };

// One row of the entry screen tied to its bytes in the record. The form uses a field number
// directly as index, so the rows must stand in the order of the area_field numbers.
struct AreaField {
  FieldSpec shape;
  FieldPlace place;
  Value value;
  std::size_t offset;
  std::size_t max;  // text fields: characters stored; byte fields: the largest value
};

// The entry screen " Edit Message Area ", in the order the cursor visits
// the fields.
const std::array<AreaField, area_field::kCount> kFields = {{
    {{"Echoname", FieldKind::kText, 40, true, 300}, {1, 1, 25}, Value::kText, al::kEchoName, al::kEchoNameMax},
    {{"Description", FieldKind::kText, 40, false, 310}, {2, 1, 25}, Value::kText, al::kDescription,
     al::kDescriptionMax},
    {{"Mailtype", FieldKind::kChoice, 8, false, 320}, {3, 1, 25}, Value::kMailType, al::kMailType, 0},
    {{"Export to directory", FieldKind::kChoice, 3, false, 330}, {4, 1, 25}, Value::kYesNo,
     al::kExportToDirectory, 0},
    {{"Directory Path", FieldKind::kText, 40, false, 330}, {5, 1, 25}, Value::kText, al::kDirectoryPath,
     al::kDirectoryPathMax},
    {{"Read Security", FieldKind::kWord, 5, false, 340}, {6, 1, 25}, Value::kWord, al::kReadSecurity, 0},
    {{"Write Security", FieldKind::kWord, 5, false, 340}, {7, 1, 25}, Value::kWord, al::kWriteSecurity, 0},
    {{"Conference Number", FieldKind::kWord, 2, false, 345}, {8, 1, 25}, Value::kByte, al::kConference,
     kConferenceCount},
    {{"Zone", FieldKind::kWord, 5, false, 350}, {9, 1, 25}, Value::kWord, al::kOriginZone, 0},
    {{"Net", FieldKind::kWord, 5, false, 350}, {10, 1, 25}, Value::kWord, al::kOriginNet, 0},
    {{"Node", FieldKind::kWord, 5, false, 350}, {11, 1, 25}, Value::kWord, al::kOriginNode, 0},
    {{"Point", FieldKind::kWord, 5, false, 350}, {12, 1, 25}, Value::kWord, al::kOriginPoint, 0},
    {{"Domain", FieldKind::kText, 20, false, 350}, {13, 1, 25}, Value::kText, al::kOriginDomain,
     al::kOriginDomainMax},
    {{"Max. Days", FieldKind::kWord, 5, false, 380}, {9, 32, 46}, Value::kWord, al::kMaxDays, 0},
    {{"Max. received", FieldKind::kWord, 5, false, 381}, {10, 32, 46}, Value::kWord, al::kMaxReceived, 0},
    {{"Max. Count", FieldKind::kWord, 5, false, 382}, {11, 32, 46}, Value::kWord, al::kMaxCount, 0},
    {{"Total Import", FieldKind::kWord, 5, false, 383}, {12, 32, 46}, Value::kWord, al::kTotalImport, 0},
    {{"Total Export", FieldKind::kWord, 5, false, 383}, {13, 32, 46}, Value::kWord, al::kTotalExport, 0},
    // Origin and Nodes line up with the other fields; the origin scrolls
    // in a field of 50 for its 60 characters.
    {{"Origin", FieldKind::kText, 50, false, 360}, {15, 1, 25}, Value::kText, al::kOriginLine,
     al::kOriginLineMax},
    {{"Nodes", FieldKind::kList, 0, false, 370}, {16, 1, 25}, Value::kNodes, 0, 0},
}};

// Indexed by the stored mail type byte, which must be tested against kMailTypeCount first.
const char* const kMailTypeTexts[] = {"Echomail", "Netmail ", "Local", "Newmail"};

// A text field's characters, as many as its length byte says (at most the
// field's size).
template <std::size_t N>
std::string GetText(const std::array<std::uint8_t, N>& r, std::size_t offset, std::size_t max) {
  // A damaged length byte is limited to the field's size, so the text never runs on into the next
  // field.
  const std::size_t len = std::min<std::size_t>(r[offset], max);
  return std::string(r.begin() + static_cast<std::ptrdiff_t>(offset + 1),
                     r.begin() + static_cast<std::ptrdiff_t>(offset + 1 + len));
}

// The length byte and the characters, the field's unused bytes zeroed:
// a shortened text (a corrected password, a path) leaves none of its old
// letters in the file.
template <std::size_t N>
void PutText(std::array<std::uint8_t, N>& r, std::size_t offset, std::size_t max, std::string text) {
  if (text.size() > max) text.resize(max);
  r[offset] = static_cast<std::uint8_t>(text.size());
  std::fill_n(r.begin() + static_cast<std::ptrdiff_t>(offset + 1), max, std::uint8_t{0});
  std::copy(text.begin(), text.end(), r.begin() + static_cast<std::ptrdiff_t>(offset + 1));
}

// Reads a decimal number from 0 to limit. Blanks are skipped wherever they stand, so "1 2" gives
// 12 and an empty text gives 0. On failure out keeps its old value.
bool ParseNumber(const std::string& text, std::uint32_t limit, std::uint32_t& out) {
  std::uint32_t v = 0;
  for (char c : text) {
    if (c == ' ') continue;
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<std::uint32_t>(c - '0');
    // Tested after each digit, so v can't overflow: with a limit of 65535 it reaches 655359 at
    // most before the return.
    if (v > limit) return false;
  }
  out = v;
  return true;
}

// Cuts blanks and control characters, codes 0 to 32, from both ends. The casts to unsigned keep
// letters above 127 from counting as negative and being cut as well.
std::string Trimmed32(const std::string& s) {
  std::size_t a = 0;
  std::size_t b = s.size();
  while (a < b && static_cast<unsigned char>(s[a]) <= 32) ++a;
  while (b > a && static_cast<unsigned char>(s[b - 1]) <= 32) --b;
  return s.substr(a, b - a);
}

void SetOriginAddress(AreaRecordBytes& r, const NetAddress& a) {
  PutU16(r, al::kOriginZone, a.zone);
  PutU16(r, al::kOriginNet, a.net);
  PutU16(r, al::kOriginNode, a.node);
  PutU16(r, al::kOriginPoint, a.point);
}

// The area number is added to the base as it is, not reduced by one as for a vector index. The
// answer is a reference, so callers both read and set the flag through it.
std::uint8_t& LinkFlag(NodeRecordBytes& r, int area) {
  return r[nl::kActiveEchosBase + static_cast<std::size_t>(area)];
}

}  // namespace

std::string AreaListLine(int area, const std::string& name) {
  // PT marks an area whose number lies beyond the boards of the message base: 201 gets it, 200
  // does not.
  return " " + PadRight(name, 47) + " " + (area > kLastBoardArea ? "PT " : ".. ") + std::to_string(area);
}

std::string ConferenceLine(int c, const std::string& description) {
  std::string number = std::to_string(c);
  // Fills the number up to three columns, so that the descriptions of conferences 7 and 12 start
  // in the same place.
  number.resize(3, ' ');
  return " " + number + description.substr(0, 55);
}

std::string AreaNodeLine(const NodeEntry& entry) {
  // Mark and blanks are both three characters wide, which keeps the names in line. The blank
  // behind \x10 also ends the hex escape.
  return std::string(entry.linked ? " \x10 " : "   ") + PadRight(entry.name, 32) + FormatAddress(entry.address);
}

// Control characters are trimmed like blanks, so a name made up of them counts as blank too.
bool IsBlankName(const std::string& name) { return Trimmed32(name).empty(); }

std::string LinkedNodesText(const std::vector<NodeRecordBytes>& nodes, int area, std::size_t width) {
  std::vector<std::string> addresses;
  for (const auto& n : nodes) {
    NodeRecordBytes r = n;
    if (area >= 1 && area <= kNodeAreaCount && LinkFlag(r, area) != 0) addresses.push_back(FormatAddress(NodeAddress(n)));
  }
  if (addresses.empty()) return "none";
  std::string text = std::to_string(addresses.size()) + (addresses.size() == 1 ? " system:" : " systems:");
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    const std::string more = ", ...";
    const std::string next = (i == 0 ? " " : ", ") + addresses[i];
    if (text.size() + next.size() + (i + 1 < addresses.size() ? more.size() : 0) > width) {
      text += i == 0 ? " ..." : more;
      break;
    }
    text += next;
  }
  return text;
}

// Answers the lowest other area that has exactly this name, or 0 when there is none; the area
// itself is passed over. An empty name matches nothing, so that free slots do not count as
// duplicates of each other.
int DuplicateArea(const AreaNames& names, const std::string& name, int area) {
  if (name.empty()) return 0;
  for (int a = 1; a <= kAreaCount; ++a) {
    if (a != area && names[static_cast<std::size_t>(a - 1)] == name) return a;
  }
  return 0;
}

// ---- the entry form ----

const FieldSpec& AreaForm::field(int i) const { return kFields.at(static_cast<std::size_t>(i)).shape; }

FieldPlace AreaForm::place(int i) const { return kFields.at(static_cast<std::size_t>(i)).place; }

// For text the limit is what the record can store, not the width on screen; for the other kinds
// the width is the limit.
int AreaForm::maxLength(int i) const {
  const AreaField& f = kFields.at(static_cast<std::size_t>(i));
  return f.value == Value::kText ? static_cast<int>(f.max) : f.shape.width;
}

FieldHint AreaForm::hint(int i) const {
  if (i == area_field::kMailType || i == area_field::kExport) return {"SPACE", " Change"};
  // Ctrl-F reaches the program from every terminal; Alt-F1 and Esc F1
  // where the terminal lets them through.
  if (i == area_field::kConference) return {"^F", " Conferences (or Alt-F1, Esc F1)"};
  return {};
}

bool AreaForm::range(int i, std::uint32_t& low, std::uint32_t& high) const {
  const AreaField& f = kFields.at(static_cast<std::size_t>(i));
  if (f.value != Value::kWord && f.value != Value::kByte) return false;
  low = 0;
  high = f.value == Value::kByte ? static_cast<std::uint32_t>(f.max) : 65535;
  return true;
}

std::string AreaForm::text(int i) const {
  const AreaField& f = kFields.at(static_cast<std::size_t>(i));
  switch (f.value) {
    case Value::kText:
      return GetText(record_, f.offset, f.max);
    case Value::kWord:
      return std::to_string(GetU16(record_, f.offset));
    case Value::kByte:
      return std::to_string(record_[f.offset]);
    case Value::kMailType: {
      const std::uint8_t t = record_[f.offset];
      return t < kMailTypeCount ? kMailTypeTexts[t] : "????????";
    }
    case Value::kYesNo:
      return record_[f.offset] != 0 ? "Yes" : "No ";
    case Value::kNodes:
      return linked_;
  }
  return "";
}

bool AreaForm::setText(int i, const std::string& value) {
  const AreaField& f = kFields.at(static_cast<std::size_t>(i));
  switch (f.value) {
    case Value::kText: {
      // The text as it came is no change, whatever its letter case: only
      // what the sysop edits is upper-cased (the echo name).
      const std::string stored = GetText(record_, f.offset, f.max);
      if (value == stored) return true;
      std::string t = f.shape.upper ? UpperCaseNational(value) : value;
      if (t.size() > f.max) t.resize(f.max);
      if (t != stored) {
        PutText(record_, f.offset, f.max, t);
        changed_ = true;
      }
      return true;
    }
    case Value::kWord: {
      std::uint32_t v = 0;
      if (!ParseNumber(value, 65535, v)) return false;
      if (v != GetU16(record_, f.offset)) {
        PutU16(record_, f.offset, static_cast<std::uint16_t>(v));
        changed_ = true;
      }
      return true;
    }
    case Value::kByte: {
      std::uint32_t v = 0;
      if (!ParseNumber(value, static_cast<std::uint32_t>(f.max), v)) return false;
      if (v != record_[f.offset]) {
        record_[f.offset] = static_cast<std::uint8_t>(v);
        changed_ = true;
      }
      return true;
    }
    default:
      return true;
  }
}

void AreaForm::step(int i) {
  const AreaField& f = kFields.at(static_cast<std::size_t>(i));
  std::uint8_t& b = record_[f.offset];
  if (f.value == Value::kMailType) {
    // Goes back to 0 after the last type; a byte outside the known types also ends up at 0.
    b = b + 1 < kMailTypeCount ? static_cast<std::uint8_t>(b + 1) : 0;
  } else if (f.value == Value::kYesNo) {
    b = b != 1 ? 1 : 0;
  } else {
    // Other kinds must not be stepped: the Nodes field has offset 0, so the reference above points
    // at a byte that is not its own.
    return;
  }
  changed_ = true;
}

std::string AreaForm::echoName() const { return GetText(record_, al::kEchoName, al::kEchoNameMax); }

std::uint8_t AreaForm::conference() const { return record_[al::kConference]; }

void AreaForm::setConference(std::uint8_t c) {
  if (record_[al::kConference] == c) return;
  record_[al::kConference] = c;
  changed_ = true;
}

// Fills in the defaults when the length byte of the name is 0. The form is not marked changed, so
// looking at a free slot and leaving it asks nothing. It must follow load(), which replaces the
// whole record.
void AreaForm::presetFreeSlot(const SetupSettings& settings) {
  if (record_[al::kEchoName] != 0) return;
  SetOriginAddress(record_, settings.mainAddress);
  PutText(record_, al::kOriginLine, al::kOriginLineMax, settings.defaultOrigin);
}

// Takes over a record that matches the disk, either just read or just written, which is why the
// changed mark is cleared.
void AreaForm::load(const AreaRecordBytes& record) {
  record_ = record;
  changed_ = false;
}

// ---- the session ----

bool AreaEditSession::duplicateFails(AreaDialogs& dialogs) {
  const std::string name = form_.echoName();
  const int other = DuplicateArea(names_, name, area_);
  // Area numbers start at 1, so 0 is free to mean that no other area has the name.
  if (other == 0) return false;
  dialogs.duplicate(name, other);
  return true;
}

// Stores the form in the slot of the current area. A blank name deletes the area: its links are
// cleared in every node record and its slot is written as zeros.
ErrorCode AreaEditSession::save() {
  const std::string name = form_.echoName();
  AreaRecordBytes out = form_.record();
  const bool blank = IsBlankName(name);
  if (blank) {
    // A deleted area keeps no links: a new echo at this number starts
    // with none.
    std::vector<NodeRecordBytes> nodes;
    // The node file goes first: when it can't be read or saved, the return comes before the area
    // record and the name list are touched.
    if (const ErrorCode rc = nodes_.load(nodes); rc != status::kOk) return rc;
    for (auto& n : nodes) LinkFlag(n, area_) = 0;
    if (const ErrorCode rc = nodes_.saveAll(nodes); rc != status::kOk) return rc;
    out.fill(0);
  }
  if (const ErrorCode rc = areas_.write(area_, out); rc != status::kOk) return rc;
  // A name of blanks is no name: it must not stand in the duplicate test.
  names_[static_cast<std::size_t>(area_ - 1)] = blank ? std::string() : name;
  // The form takes the bytes as written, all zeros after a deletion, and loses its changed mark.
  // On the error returns above it keeps the edits.
  form_.load(out);
  return status::kOk;
}

// Reads the node record again so that only this flag differs when it is written back. The new
// state is the reverse of entry.linked, which changes only once the rewrite has succeeded.
ErrorCode AreaEditSession::toggleLink(NodeEntry& entry) {
  NodeRecordBytes record{};
  if (const ErrorCode rc = nodes_.read(entry.record, record); rc != status::kOk) return rc;
  const bool on = !entry.linked;
  LinkFlag(record, area_) = on ? 1 : 0;
  if (const ErrorCode rc = nodes_.rewrite(entry.record, record); rc != status::kOk) return rc;
  entry.linked = on;
  return status::kOk;
}

EditorOutcome AreaEditSession::handle(EditorCommand command, AreaDialogs& dialogs) {
  switch (command) {
    case EditorCommand::kDone:
      // A duplicate name is reported before the save question and blocks it. kQuit has no such
      // test, so the user can still leave without saving.
      if (duplicateFails(dialogs)) return EditorOutcome::kGoOn;
      switch (dialogs.askSave()) {
        case SaveAnswer::kYes:
          // The first error is kept and later ones do not replace it. After a successful save the
          // editor stays open, too.
          if (const ErrorCode rc = save(); rc != status::kOk && writeError_ == status::kOk) writeError_ = rc;
          return EditorOutcome::kGoOn;
        case SaveAnswer::kNo:
          return EditorOutcome::kLeaveNoSave;
        case SaveAnswer::kGoOn:
          return EditorOutcome::kGoOn;
      }
      return EditorOutcome::kGoOn;
    case EditorCommand::kQuit:
      // An untouched form leaves at once; otherwise the user must confirm that the edits are given
      // up.
      if (!form_.changed()) return EditorOutcome::kLeaveNoSave;
      return dialogs.askAbort() ? EditorOutcome::kLeaveNoSave : EditorOutcome::kGoOn;
    case EditorCommand::kPageDown:
      move(+1, dialogs);
      return EditorOutcome::kGoOn;
    case EditorCommand::kPageUp:
      move(-1, dialogs);
      return EditorOutcome::kGoOn;
  }
  return EditorOutcome::kGoOn;
}

// Goes to the area before or after the current one. A duplicate name stops the move before
// anything is asked or saved.
void AreaEditSession::move(int direction, AreaDialogs& dialogs) {
  if (duplicateFails(dialogs)) return;
  if (form_.changed()) {
    const SaveAnswer answer = dialogs.askSave();
    form_.clearChanged();
    if (answer == SaveAnswer::kYes) {
      if (const ErrorCode rc = save(); rc != status::kOk) {
        // Nothing was written: the edits stay on screen, still unsaved.
        if (writeError_ == status::kOk) writeError_ = rc;
        form_.markChanged();
        return;
      }
    }
  }
  const int next = area_ + direction;
  if (next > kAreaCount) {
    dialogs.notice("End of File");
    return;
  }
  if (next < 1) {
    dialogs.notice("Top of File");
    return;
  }
  AreaRecordBytes record{};
  // area_ and the form change together and only after a successful read, so that a later save()
  // can't write one area's record into another's slot.
  if (areas_.read(next, record) != status::kOk) return;
  area_ = next;
  form_.load(record);
}

// ---- move ----

ErrorCode MoveArea(AreaStore& areas, NodeStore& nodes, AreaNames& names, int s, int t) {
  if (s == t || s < 1 || t < 1 || s > kAreaCount || t > kAreaCount) return status::kOk;
  std::vector<AreaRecordBytes> records;
  if (const ErrorCode rc = areas.load(records); rc != status::kOk) return rc;
  const bool overwritten = !IsBlankName(names[static_cast<std::size_t>(t - 1)]);
  AreaRecordBytes& from = records[static_cast<std::size_t>(s - 1)];
  records[static_cast<std::size_t>(t - 1)] = from;
  // Only the name goes: the rest of the old slot stays as it was.
  std::fill_n(from.begin() + al::kEchoName, al::kEchoNameMax + 1, std::uint8_t{0});
  if (const ErrorCode rc = areas.saveAll(records); rc != status::kOk) return rc;
  names[static_cast<std::size_t>(t - 1)] = names[static_cast<std::size_t>(s - 1)];
  names[static_cast<std::size_t>(s - 1)].clear();

  std::vector<NodeRecordBytes> all;
  if (const ErrorCode rc = nodes.load(all); rc != status::kOk) return rc;
  for (auto& n : all) {
    // The echo that was at t is gone: its links must not bring the moved
    // echo's mail to systems that never asked for it.
    if (overwritten) LinkFlag(n, t) = 0;
    if (LinkFlag(n, s) == 1) {
      LinkFlag(n, s) = 0;
      LinkFlag(n, t) = 1;
    }
  }
  return nodes.saveAll(all);
}

// ---- ECHOS.LST ----

std::string EchosListText(const std::vector<AreaRecordBytes>& records) {
  std::string out;
  for (std::size_t k = 0; k < records.size(); ++k) {
    const std::string name = GetText(records[k], al::kEchoName, al::kEchoNameMax);
    // Skips empty names and names made only of spaces, so free slots are not listed.
    if (name.find_first_not_of(' ') == std::string::npos) continue;
    // The number is the position in the file, not a running count: with slot 2 free, the list goes
    // from 1 to 3.
    out += PadRight(std::to_string(k + 1), 4) + PadRight(name, 21) +
           GetText(records[k], al::kDescription, al::kDescriptionMax) + "\n";
  }
  return out;
}

// ---- global changes ----

namespace {

// One value field of a global change. The offset is that of a real area record, so the form can
// keep its values in record layout and copy them over as a block. For numbers, low and high limit
// what setText() accepts.
struct GlobalField {
  FieldSpec shape;
  FieldPlace place;
  std::size_t offset;  // in the area record; text fields hold `max` characters
  std::size_t max;
  std::uint32_t low;
  std::uint32_t high;
};

const GlobalField kSecurityFields[] = {
    {{"Read Security", FieldKind::kWord, 5, false, 600}, {1, 3, 27}, al::kReadSecurity, 0, 0, 65535},
    {{"Write Security", FieldKind::kWord, 5, false, 600}, {2, 3, 27}, al::kWriteSecurity, 0, 0, 65535},
};
const GlobalField kOriginFields[] = {
    {{"Origin:", FieldKind::kText, 60, false, 600}, {1, 3, 11}, al::kOriginLine, al::kOriginLineMax, 0, 0},
};
const GlobalField kAddressFields[] = {
    {{"Zone", FieldKind::kWord, 5, false, 600}, {1, 3, 27}, al::kOriginZone, 0, 0, 65535},
    {{"Net", FieldKind::kWord, 5, false, 600}, {2, 3, 27}, al::kOriginNet, 0, 0, 65535},
    {{"Node", FieldKind::kWord, 5, false, 600}, {3, 3, 27}, al::kOriginNode, 0, 0, 65535},
    {{"Point", FieldKind::kWord, 5, false, 600}, {4, 3, 27}, al::kOriginPoint, 0, 0, 65535},
    {{"Domain", FieldKind::kText, 20, false, 600}, {5, 3, 27}, al::kOriginDomain, al::kOriginDomainMax, 0, 0},
};
// Days and received count take the full range of a word, but Max. Count is limited to 1 to 500.
const GlobalField kPurgeFields[] = {
    {{"Max. Days     ", FieldKind::kWord, 5, false, 600}, {1, 3, 27}, al::kMaxDays, 0, 0, 65535},
    {{"Max. Received ", FieldKind::kWord, 5, false, 600}, {2, 3, 27}, al::kMaxReceived, 0, 0, 65535},
    {{"Max. Count    ", FieldKind::kWord, 5, false, 600}, {3, 3, 27}, al::kMaxCount, 0, 1, 500},
};

std::span<const GlobalField> FieldsOf(GlobalChange kind) {
  switch (kind) {
    case GlobalChange::kSecurity: return kSecurityFields;
    case GlobalChange::kOrigin: return kOriginFields;
    case GlobalChange::kAddress: return kAddressFields;
    case GlobalChange::kPurge: return kPurgeFields;
  }
  // Reached only by a value outside the enum; the function still answers with a valid table.
  return kSecurityFields;
}

// The two range fields are the same for every kind of change, so they stand apart from the tables
// and are numbered after the value fields.
const FieldSpec kFromSpec{"Change from echo number", FieldKind::kWord, 3, false, 600};
const FieldSpec kToSpec{"to number", FieldKind::kWord, 3, false, 600};

}  // namespace

// Origin line and address start from the settings, so the user edits the usual values instead of
// typing them anew.
GlobalChangeForm::GlobalChangeForm(GlobalChange kind, const SetupSettings& settings) : kind_(kind) {
  if (kind == GlobalChange::kOrigin) {
    PutText(values_, al::kOriginLine, al::kOriginLineMax, settings.defaultOrigin);
  } else if (kind == GlobalChange::kAddress) {
    SetOriginAddress(values_, settings.mainAddress);
  }
}

int GlobalChangeForm::valueFields() const { return static_cast<int>(FieldsOf(kind_).size()); }

// The two extra fields are the range: index valueFields() is the first echo number and the one
// after it the last. The address change has five values, so these are fields 5 and 6.
int GlobalChangeForm::fieldCount() const { return valueFields() + 2; }

const FieldSpec& GlobalChangeForm::field(int i) const {
  if (i < valueFields()) return FieldsOf(kind_)[static_cast<std::size_t>(i)].shape;
  return i == valueFields() ? kFromSpec : kToSpec;
}

FieldPlace GlobalChangeForm::place(int i) const {
  if (i < valueFields()) return FieldsOf(kind_)[static_cast<std::size_t>(i)].place;
  // One row below the fields, with a blank row between.
  const int row = FieldsOf(kind_).back().place.row + 2;
  // Both range fields share a row. For the address change, whose last value stands in row 5, that
  // is row 7.
  return i == valueFields() ? FieldPlace{row, 3, 27} : FieldPlace{row, 32, 42};
}

int GlobalChangeForm::maxLength(int i) const {
  if (i < valueFields()) {
    const GlobalField& f = FieldsOf(kind_)[static_cast<std::size_t>(i)];
    if (f.shape.kind == FieldKind::kText) return static_cast<int>(f.max);
  }
  return field(i).width;
}

bool GlobalChangeForm::range(int i, std::uint32_t& low, std::uint32_t& high) const {
  if (field(i).kind != FieldKind::kWord) return false;
  if (i >= valueFields()) {
    low = 1;
    high = kAreaCount;
    return true;
  }
  const GlobalField& f = FieldsOf(kind_)[static_cast<std::size_t>(i)];
  low = f.low;
  high = f.high;
  return true;
}

std::string GlobalChangeForm::text(int i) const {
  if (i == valueFields()) return std::to_string(from_);
  if (i == valueFields() + 1) return std::to_string(to_);
  const GlobalField& f = FieldsOf(kind_)[static_cast<std::size_t>(i)];
  if (f.shape.kind == FieldKind::kText) return GetText(values_, f.offset, f.max);
  return std::to_string(GetU16(values_, f.offset));
}

bool GlobalChangeForm::setText(int i, const std::string& value) {
  if (i >= valueFields()) {
    std::uint32_t v = 0;
    // An empty text reads as 0, so the test for less than 1 refuses it along with a typed 0.
    if (!ParseNumber(value, kAreaCount, v) || v < 1) return false;
    int& target = i == valueFields() ? from_ : to_;
    if (static_cast<int>(v) != target) {
      target = static_cast<int>(v);
      changed_ = true;
    }
    return true;
  }
  const GlobalField& f = FieldsOf(kind_)[static_cast<std::size_t>(i)];
  if (f.shape.kind == FieldKind::kText) {
    if (value != GetText(values_, f.offset, f.max)) {
      PutText(values_, f.offset, f.max, value);
      changed_ = true;
    }
    return true;
  }
  std::uint32_t v = 0;
  if (!ParseNumber(value, 65535, v)) return false;
  if (v == GetU16(values_, f.offset)) return true;  // the preset passes untouched
  // Max. Count refuses 501, and also 0 unless the form already holds it, since an equal value has
  // passed above.
  if (v < f.low || v > f.high) return false;
  PutU16(values_, f.offset, static_cast<std::uint16_t>(v));
  changed_ = true;
  return true;
}

// Changes the records in memory only; the caller has to save them. Each field of the kind is
// copied, including those the user left as they were.
void GlobalChangeForm::apply(std::vector<AreaRecordBytes>& records) const {
  // The fields of each kind lie together in the record; the address and
  // its domain are one block of 29 bytes, copied whole.
  std::size_t first = 0;
  std::size_t size = 0;
  switch (kind_) {
    // Sizes are in bytes: two security words make 4, three purge words make 6, and a text takes
    // its characters plus the length byte.
    case GlobalChange::kSecurity: first = al::kReadSecurity; size = 4; break;
    case GlobalChange::kOrigin: first = al::kOriginLine; size = al::kOriginLineMax + 1; break;
    case GlobalChange::kAddress: first = al::kOriginZone; size = 8 + al::kOriginDomainMax + 1; break;
    case GlobalChange::kPurge: first = al::kMaxDays; size = 6; break;
  }
  // Both ends are included, so 5 to 7 changes three areas. A range that runs past the loaded
  // records is cut short, and one whose start lies above its end changes nothing.
  for (int a = from_; a <= to_ && a <= static_cast<int>(records.size()); ++a) {
    auto& r = records[static_cast<std::size_t>(a - 1)];
    std::copy_n(values_.begin() + static_cast<std::ptrdiff_t>(first), size,
                r.begin() + static_cast<std::ptrdiff_t>(first));
  }
}

// ---- conferences ----

DosError SaveConferenceText(Host& host, const std::string& dir, ConferenceDescriptions& descriptions, int c,
                            const std::string& text) {
  if (c < 1 || c > kConferenceCount) return dos::kInvalidFunction;
  // The change is made on a copy, and the caller's descriptions take it over only after the file
  // is saved, so memory does not run ahead of the disk.
  ConferenceDescriptions next = descriptions;
  next[static_cast<std::size_t>(c - 1)].text = text.substr(0, kTextRecordMax);
  std::vector<std::uint8_t> bytes;
  // The file is replaced as a whole, so every description is encoded, not just the changed one.
  for (const auto& d : next) {
    const TextRecordBytes b = d.encode();
    bytes.insert(bytes.end(), b.begin(), b.end());
  }
  const DosError e = SaveWholeFile(host, dir + kConferenceFileName, bytes);
  if (e == dos::kOk) descriptions = next;
  return e;
}

// Takes the conference out of the node records first and then out of the areas. An error in
// between leaves the areas still naming it; calling again with the same number is harmless,
// because clearing twice gives the same result.
ErrorCode DeleteConferenceEverywhere(AreaStore& areas, NodeStore& nodes, int c) {
  if (c < 1 || c > kConferenceCount) return status::kOk;
  std::vector<NodeRecordBytes> all;
  if (const ErrorCode rc = nodes.load(all); rc != status::kOk) return rc;
  // As with the link flags, the number is added to the base without subtracting one.
  for (auto& n : all) n[nl::kConferenceBase + static_cast<std::size_t>(c)] = 0;
  if (const ErrorCode rc = nodes.saveAll(all); rc != status::kOk) return rc;
  std::vector<AreaRecordBytes> records;
  if (const ErrorCode rc = areas.load(records); rc != status::kOk) return rc;
  for (auto& r : records) {
    // Only areas of this conference go back to 0, which is no valid conference number here.
    if (r[al::kConference] == c) r[al::kConference] = 0;
  }
  return areas.saveAll(records);
}

}  // namespace vmr::setup
