#include "setup/node_editor.h"

#include <algorithm>

#include "core/coding.h"

namespace vmr::setup {

namespace nl = node_layout;

namespace {

// How a field's bytes are read and written. FieldKind only says which keys the field takes:
// yes/no, archiver and status fields are all kChoice there, but step through different values.
enum class Value { kText, kWord, kEchoList, kConferenceList, kYesNo, kArchiver, kStatus };

// `offset` is where the value starts in the record; for a text that is its length byte, with the
// characters behind it. The two list rows carry offset 0 as a filler, because their marks are
// reached through the echo and conference functions instead.
struct NodeField {
  FieldSpec shape;
  Value value;
  std::size_t offset;
  std::size_t max;  // text fields
};

// The entry screen, one row per field, in the order the operator meets them.
const std::array<NodeField, node_field::kCount> kFields = {{
    {{"Username", FieldKind::kText, 30, false, 10}, Value::kText, nl::kUserName, nl::kUserNameMax},
    {{"Active Echos - [CR]", FieldKind::kList, 0, false, 60}, Value::kEchoList, 0, 0},
    {{"Zone", FieldKind::kWord, 5, false, 20}, Value::kWord, nl::kZone, 0},
    {{"Net", FieldKind::kWord, 5, false, 20}, Value::kWord, nl::kNet, 0},
    {{"Node", FieldKind::kWord, 5, false, 20}, Value::kWord, nl::kNode, 0},
    {{"Point", FieldKind::kWord, 5, false, 20}, Value::kWord, nl::kPoint, 0},
    {{"Areafix Password     ", FieldKind::kText, 20, false, 30}, Value::kText, nl::kAreafixPassword,
     nl::kAreafixPasswordMax},
    {{"Access                 ", FieldKind::kWord, 5, false, 40}, Value::kWord, nl::kAccess, 0},
    {{"Conferences          ", FieldKind::kList, 0, false, 345}, Value::kConferenceList, 0, 0},
    {{"Node is Passive      ", FieldKind::kChoice, 6, false, 150}, Value::kYesNo, nl::kPassive, 0},
    {{"Readdress            ", FieldKind::kChoice, 6, false, 70}, Value::kYesNo, nl::kReaddress, 0},
    {{"Arc Program          ", FieldKind::kChoice, 6, false, 80}, Value::kArchiver, nl::kArcProgram, 0},
    {{"Arcmail Status       ", FieldKind::kChoice, 6, false, 90}, Value::kStatus, nl::kArcmailStatus, 0},
    {{"Netmail Arc Program  ", FieldKind::kChoice, 6, false, 108}, Value::kArchiver,
     nl::kNetmailArcProgram, 0},
    {{"Netmail Status       ", FieldKind::kChoice, 6, false, 90}, Value::kStatus, nl::kNetmailStatus, 0},
    {{"Export by Name       ", FieldKind::kChoice, 6, false, 100}, Value::kYesNo, nl::kExportByName, 0},
    {{"Send Notify Message  ", FieldKind::kChoice, 6, false, 105}, Value::kYesNo, nl::kSendNotify, 0},
    {{"Create unknown Echos ", FieldKind::kChoice, 6, false, 106}, Value::kYesNo,
     nl::kCreateUnknownEchos, 0},
    {{"Add new Echos        ", FieldKind::kChoice, 6, false, 107}, Value::kYesNo, nl::kAddNewEchos, 0},
    {{"Append Arcmail       ", FieldKind::kChoice, 6, false, 110}, Value::kYesNo, nl::kAppendArcmail, 0},
    {{"Arcmail Password     ", FieldKind::kText, 8, false, 120}, Value::kText, nl::kArcmailPassword,
     nl::kArcmailPasswordMax},
    {{"Zone of Sender", FieldKind::kWord, 5, false, 130}, Value::kWord, nl::kSenderZone, 0},
    {{"Net of Sender", FieldKind::kWord, 5, false, 130}, Value::kWord, nl::kSenderNet, 0},
    {{"Node of Sender", FieldKind::kWord, 5, false, 130}, Value::kWord, nl::kSenderNode, 0},
    {{"Point of Sender", FieldKind::kWord, 5, false, 130}, Value::kWord, nl::kSenderPoint, 0},
    {{"Total Import Messages", FieldKind::kWord, 5, false, 140}, Value::kWord, nl::kTotalImport, 0},
    {{"Total Export Messages", FieldKind::kWord, 5, false, 140}, Value::kWord, nl::kTotalExport, 0},
}};

// A text field's characters, as many as its length byte says (a length
// byte past the field's size shows the whole field).
std::string GetText(const NodeRecordBytes& r, std::size_t offset, std::size_t max) {
  const std::size_t len = std::min<std::size_t>(r[offset], max);
  return std::string(r.begin() + static_cast<std::ptrdiff_t>(offset + 1),
                     r.begin() + static_cast<std::ptrdiff_t>(offset + 1 + len));
}

// Writes the length byte and the characters and zeroes the field's
// unused bytes: a corrected password keeps none of its old letters.
void PutText(NodeRecordBytes& r, std::size_t offset, std::size_t max, std::string text) {
  if (text.size() > max) text.resize(max);
  r[offset] = static_cast<std::uint8_t>(text.size());
  std::fill_n(r.begin() + static_cast<std::ptrdiff_t>(offset + 1), max, std::uint8_t{0});
  std::copy(text.begin(), text.end(), r.begin() + static_cast<std::ptrdiff_t>(offset + 1));
}

// Reads a decimal word, skipping spaces wherever they stand; a blank text gives 0. The range is
// tested after each digit, so `v` is at most 65535 before it is multiplied and cannot overflow:
// "65536" reaches 6553, then 65536, and is refused. On a refusal `out` is left alone.
bool ParseWord(const std::string& text, std::uint16_t& out) {
  std::uint32_t v = 0;
  bool digits = false;
  for (char c : text) {
    if (c == ' ') continue;
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<std::uint32_t>(c - '0');
    if (v > 65535) return false;
    digits = true;
  }
  out = digits ? static_cast<std::uint16_t>(v) : 0;
  return true;
}

}  // namespace

std::vector<NodeEntry> BuildNodeList(const std::vector<NodeRecordBytes>& records, int area) {
  std::vector<NodeEntry> list;
  list.reserve(records.size());
  for (std::size_t k = 0; k < records.size(); ++k) {
    NodeEntry e;
    e.name = NodeName(records[k]);
    e.address = NodeAddress(records[k]);
    // The file position is noted before sorting, since afterwards an entry's place in the list no
    // longer tells which record it is.
    e.record = static_cast<std::uint32_t>(k);
    // The range test comes first, so area 0 or an area past the table never reaches the index.
    e.linked = area >= 1 && area <= kNodeAreaCount &&
               records[k][nl::kActiveEchosBase + static_cast<std::size_t>(area)] == 1;
    list.push_back(e);
  }
  // Arrays compare element by element, zone first: 2:240/9 comes before 2:241/1, as the net
  // decides before the node is looked at.
  std::stable_sort(list.begin(), list.end(), [](const NodeEntry& a, const NodeEntry& b) {
    const auto key = [](const NetAddress& x) {
      return std::array<std::uint16_t, 4>{x.zone, x.net, x.node, x.point};
    };
    return key(a.address) < key(b.address);
  });
  return list;
}

std::string NodeListLine(const NodeEntry& entry) {
  return PadRight(entry.name, 35) + FormatAddress(entry.address);
}

std::string FullAddressText(const NetAddress& a) {
  return std::to_string(a.zone) + ":" + std::to_string(a.net) + "/" + std::to_string(a.node) + "." +
         std::to_string(a.point);
}

NetAddress NodeAddress(const NodeRecordBytes& r) {
  NetAddress a;
  a.point = GetU16(r, nl::kPoint);
  a.node = GetU16(r, nl::kNode);
  a.net = GetU16(r, nl::kNet);
  a.zone = GetU16(r, nl::kZone);
  return a;
}

std::string NodeName(const NodeRecordBytes& r) { return GetText(r, nl::kUserName, nl::kUserNameMax); }

NodeRecordBytes NewNodeBytes(const NetAddress& main) { return NewNodeRecord(main).encode(); }

// `at` throws on an index outside the table, here and in the other functions that look up a field.
const FieldSpec& NodeForm::field(int i) const { return kFields.at(static_cast<std::size_t>(i)).shape; }

std::string NodeForm::text(int i) const {
  const NodeField& f = kFields.at(static_cast<std::size_t>(i));
  switch (f.value) {
    case Value::kText:
      return GetText(record_, f.offset, f.max);
    case Value::kWord:
      return std::to_string(GetU16(record_, f.offset));
    case Value::kEchoList:
    case Value::kConferenceList:
      // The marks are shown in a list of their own, so the row has only its prompt.
      return "";
    case Value::kYesNo:
      // "No " is padded to the length of "Yes", so either one fully covers the other on screen.
      return record_[f.offset] != 0 ? "Yes" : "No ";
    case Value::kArchiver: {
      const std::string t = ArchiverText(static_cast<ArchiverCode>(record_[f.offset]));
      // A byte without a known text is shown as question marks and stays in the record until the
      // operator steps the field.
      return t.empty() ? std::string("??????") : t;
    }
    case Value::kStatus: {
      const std::string t = MailStatusText(static_cast<MailStatus>(record_[f.offset]));
      return t.empty() ? std::string("??????") : t;
    }
  }
  return "";
}

bool NodeForm::setText(int i, const std::string& value) {
  const NodeField& f = kFields.at(static_cast<std::size_t>(i));
  if (f.value == Value::kText) {
    // Passwords keep the case typed: hubs hand out lower-case ones.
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
  if (f.value == Value::kWord) {
    std::uint16_t w = 0;
    if (!ParseWord(value, w)) return false;
    if (w != GetU16(record_, f.offset)) {
      PutU16(record_, f.offset, w);
      changed_ = true;
    }
    return true;
  }
  return true;
}

void NodeForm::step(int i) {
  const NodeField& f = kFields.at(static_cast<std::size_t>(i));
  // For a list row this refers to byte 0 of the record, which is harmless only because the default
  // case returns before anything is written.
  std::uint8_t& b = record_[f.offset];
  switch (f.value) {
    case Value::kYesNo:
      // Only 1 turns to 0; every other value turns to 1, so after one step the byte is 0 or 1.
      b = b != 1 ? 1 : 0;
      break;
    case Value::kArchiver:
      b = static_cast<std::uint8_t>(NextArchiverCode(static_cast<ArchiverCode>(b)));
      break;
    case Value::kStatus:
      b = static_cast<std::uint8_t>(NextMailStatus(static_cast<MailStatus>(b)));
      break;
    default:
      return;
  }
  changed_ = true;
}

bool NodeForm::echoMarked(int area) const {
  if (area < 1 || area > kNodeAreaCount) return false;
  // Areas count from 1, so area 1 lies at the base plus 1 and the byte at the base itself belongs
  // to no area.
  return record_[nl::kActiveEchosBase + static_cast<std::size_t>(area)] != 0;
}

void NodeForm::toggleEcho(int area) {
  if (area < 1 || area > kNodeAreaCount) return;
  std::uint8_t& b = record_[nl::kActiveEchosBase + static_cast<std::size_t>(area)];
  b = b == 0 ? 1 : 0;
  // The flag records that a toggle took place, not a difference: marking and unmarking the same
  // area still counts as a change.
  changed_ = true;
}

bool NodeForm::conferenceMarked(int c) const {
  if (c < 1 || c > kConferenceCount) return false;
  return record_[nl::kConferenceBase + static_cast<std::size_t>(c)] != 0;
}

void NodeForm::toggleConference(int c) {
  if (c < 1 || c > kConferenceCount) return;
  std::uint8_t& b = record_[nl::kConferenceBase + static_cast<std::size_t>(c)];
  b = b == 0 ? 1 : 0;
  changed_ = true;
}

void NodeForm::load(const NodeRecordBytes& record) {
  record_ = record;
  changed_ = false;
}

// Done asks about saving even when nothing was changed, whereas Quit asks only when there are
// changes to lose. kLeaveSave writes nothing here; the caller has to store the form's record.
EditorOutcome NodeEditSession::handle(EditorCommand command, EditorDialogs& dialogs) {
  switch (command) {
    case EditorCommand::kDone:
      switch (dialogs.askSave()) {
        case SaveAnswer::kYes:
          return EditorOutcome::kLeaveSave;
        case SaveAnswer::kNo:
          return EditorOutcome::kLeaveNoSave;
        case SaveAnswer::kGoOn:
          return EditorOutcome::kGoOn;
      }
      return EditorOutcome::kGoOn;
    case EditorCommand::kQuit:
      if (!form_.changed()) return EditorOutcome::kLeaveNoSave;
      return dialogs.askAbort() ? EditorOutcome::kLeaveNoSave : EditorOutcome::kGoOn;
    case EditorCommand::kPageDown:
      // A record being added is not yet part of the list, so PgDn and PgUp do nothing.
      if (!adding_) move(+1, dialogs);
      return EditorOutcome::kGoOn;
    case EditorCommand::kPageUp:
      if (!adding_) move(-1, dialogs);
      return EditorOutcome::kGoOn;
  }
  return EditorOutcome::kGoOn;
}

void NodeEditSession::move(int direction, EditorDialogs& dialogs) {
  // Covers an empty list too, and keeps the index below within range.
  if (position_ >= list_.size()) return;
  if (form_.changed()) {
    const SaveAnswer answer = dialogs.askSave();
    form_.clearChanged();
    if (answer == SaveAnswer::kGoOn) return;
    if (answer == SaveAnswer::kYes) {
      NodeEntry& entry = list_[position_];
      // The record number, not `position_`, selects what is written: the first line of the sorted
      // list may well be record 7 of the file.
      const ErrorCode rc = store_.rewrite(entry.record, form_.record());
      if (rc != status::kOk) {
        // Nothing was written: the edits stay on screen, still unsaved.
        if (writeError_ == status::kOk) writeError_ = rc;
        // The flag was cleared right after the question, so it has to be raised again; otherwise
        // Quit would drop the unsaved edits without asking.
        form_.markChanged();
        return;
      }
      // Kept in place: the list is sorted again only at its next rebuild.
      entry.name = NodeName(form_.record());
      entry.address = NodeAddress(form_.record());
    }
    const bool atEdge = direction > 0 ? position_ + 1 >= list_.size() : position_ == 0;
    // After a No at either end the call stops without a notice; after a successful save it goes on
    // and the notice appears.
    if (answer == SaveAnswer::kNo && atEdge) return;
  }
  if (direction > 0 && position_ + 1 >= list_.size()) {
    dialogs.notice("End of File");
    return;
  }
  if (direction < 0 && position_ == 0) {
    dialogs.notice("Top of File");
    return;
  }
  // Both ends are ruled out above, so the unsigned subtraction cannot wrap below 0.
  const std::size_t next = direction > 0 ? position_ + 1 : position_ - 1;
  NodeRecordBytes record{};
  // Reading comes before the move, so after a failed read the position and the form still belong
  // to the same record.
  if (store_.read(list_[next].record, record) != status::kOk) return;
  position_ = next;
  form_.load(record);
}

}  // namespace vmr::setup
