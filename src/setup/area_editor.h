// The area editor's logic, apart from its drawing: the lines of its pick
// lists, the entry form over one 400-byte AREAS.VMR record, the answers
// to Done, Quit, PgDn and PgUp with the duplicate-name test, and the
// operations of the " Echos " and " Global " menus (save, links, move,
// ECHOS.LST, conferences, the four global changes).
//
// The area number is the key the node file's link flags share: every
// operation that frees or moves an area number takes the links with it,
// so that a new area at that number never inherits another echo's links.
// Where an operation writes both files, NODE.VMR is written first when
// links are cleared (a failure then leaves the area untouched) and
// AREAS.VMR first when an area moves (a failure then leaves the links
// where the echo was).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/status.h"
#include "datafiles/area_record.h"
#include "datafiles/conference_names.h"
#include "setup/area_store.h"
#include "setup/form_model.h"
#include "setup/node_editor.h"
#include "setup/node_store.h"
#include "setup/setup_config.h"

namespace vmr::setup {

// The echo names of all 500 areas as last saved; area a at [a - 1].
using AreaNames = std::array<std::string, kAreaCount>;

// " " + name padded to 47 + " " + "PT " (above 200) or ".. " + number.
std::string AreaListLine(int area, const std::string& name);
// " " + number padded to 3 + the first 55 characters of the description.
std::string ConferenceLine(int c, const std::string& description);
// The linked-nodes list: " ► " or three blanks, the name padded to 32,
// zone:net/node and ".point" when not 0.
std::string AreaNodeLine(const NodeEntry& entry);

// A name that is empty once the bytes 0..32 at both ends are gone.
bool IsBlankName(const std::string& name);
// The other area whose saved name is exactly `name`; 0 when none (an
// empty name never matches).
int DuplicateArea(const AreaNames& names, const std::string& name, int area);

namespace area_field {
inline constexpr int kEchoName = 0;
inline constexpr int kMailType = 2;
inline constexpr int kExport = 3;
inline constexpr int kConference = 7;
inline constexpr int kOrigin = 18;
inline constexpr int kNodes = 19;
inline constexpr int kCount = 20;
}  // namespace area_field

class AreaForm : public FormModel {
 public:
  explicit AreaForm(const AreaRecordBytes& record) : record_(record) {}

  int fieldCount() const override { return area_field::kCount; }
  const FieldSpec& field(int i) const override;
  std::string text(int i) const override;
  bool setText(int i, const std::string& value) override;
  void step(int i) override;
  FieldPlace place(int i) const override;
  int maxLength(int i) const override;
  FieldHint hint(int i) const override;
  bool escapePrefix(int i) const override { return i == area_field::kConference; }
  bool range(int i, std::uint32_t& low, std::uint32_t& high) const override;

  std::string echoName() const;
  std::uint8_t conference() const;
  void setConference(std::uint8_t c);

  // A free slot offers the main address and the default origin each time
  // the entry screen starts on it; not a change by itself.
  void presetFreeSlot(const SetupSettings& settings);

  // What the "Nodes" row shows: the systems linked to the area.
  void setLinkedText(std::string text) { linked_ = std::move(text); }

  const AreaRecordBytes& record() const { return record_; }
  void load(const AreaRecordBytes& record);  // clears the changed flag
  bool changed() const { return changed_; }
  void clearChanged() { changed_ = false; }
  void markChanged() { changed_ = true; }

 private:
  AreaRecordBytes record_;
  bool changed_ = false;
  std::string linked_;
};

// The "Nodes" row: how many systems are linked and the first addresses
// that fit into `width`.
std::string LinkedNodesText(const std::vector<NodeRecordBytes>& nodes, int area, std::size_t width);

class AreaDialogs : public EditorDialogs {
 public:
  // A beep and " Error! ": "Echo NAME already exists (#a)." until a key.
  virtual void duplicate(const std::string& name, int area) = 0;
};

// One run of the entry screen from the Browse list. PgDn and PgUp walk
// the area numbers 1..500; saves go through the stores at once.
class AreaEditSession {
 public:
  AreaEditSession(AreaStore& areas, NodeStore& nodes, AreaNames& names, int area,
                  const AreaRecordBytes& record)
      : areas_(areas), nodes_(nodes), names_(names), area_(area), form_(record) {}

  AreaForm& form() { return form_; }
  int area() const { return area_; }
  // The first failed write, 0 when none failed (cleared by the caller).
  [[nodiscard]] ErrorCode writeError() const { return writeError_; }
  void clearWriteError() { writeError_ = status::kOk; }

  EditorOutcome handle(EditorCommand command, AreaDialogs& dialogs);

  // Saves the buffer as area `area()`: the saved name becomes the area's
  // name; a blank name empties the whole record and takes every node's
  // link to this number away.
  [[nodiscard]] ErrorCode save();
  // Enter on a line of the linked-nodes list: the node's flag for this
  // area becomes 1 or 0 and NODE.VMR is written at once.
  [[nodiscard]] ErrorCode toggleLink(NodeEntry& entry);

 private:
  bool duplicateFails(AreaDialogs& dialogs);
  void move(int direction, AreaDialogs& dialogs);

  AreaStore& areas_;
  NodeStore& nodes_;
  AreaNames& names_;
  int area_;
  AreaForm form_;
  ErrorCode writeError_ = status::kOk;
};

// Move: record s written as record t (whatever t held is gone), record s
// again with its name emptied; every node linked to s is linked to t
// instead. When t held an echo, every link to it is taken away first, so
// that only the systems of the moved echo get its mail. Nothing for
// s == t or a number outside 1..500.
[[nodiscard]] ErrorCode MoveArea(AreaStore& areas, NodeStore& nodes, AreaNames& names, int s, int t);

// ECHOS.LST: one line per named area in number order, the number padded
// to 4, the name padded to 21 (a longer name whole), the description.
std::string EchosListText(const std::vector<AreaRecordBytes>& records);

// The global changes of the " Global " menu.
enum class GlobalChange { kSecurity, kOrigin, kAddress, kPurge };

// The window's fields over a zero area record, with the range below them.
class GlobalChangeForm : public FormModel {
 public:
  GlobalChangeForm(GlobalChange kind, const SetupSettings& settings);

  int fieldCount() const override;
  const FieldSpec& field(int i) const override;
  std::string text(int i) const override;
  bool setText(int i, const std::string& value) override;
  void step(int) override {}
  FieldPlace place(int i) const override;
  int maxLength(int i) const override;

  bool range(int i, std::uint32_t& low, std::uint32_t& high) const override;

  int from() const { return from_; }
  int to() const { return to_; }
  bool changed() const { return changed_; }

  // Changes the fields of this kind in records from - 1 .. to - 1, free
  // slots included; nothing when from > to.
  void apply(std::vector<AreaRecordBytes>& records) const;

 private:
  int valueFields() const;

  GlobalChange kind_;
  AreaRecordBytes values_{};
  int from_ = 1;
  int to_ = kAreaCount;
  bool changed_ = false;
};

// CONFNAME.VMR written whole from `descriptions`, with conference c's
// text replaced (cut to 255).
[[nodiscard]] DosError SaveConferenceText(Host& host, const std::string& dir, ConferenceDescriptions& descriptions,
                             int c, const std::string& text);
// What follows when a description was saved empty: conference c's switch
// cleared in every node record, and every area of conference c set to 0.
[[nodiscard]] ErrorCode DeleteConferenceEverywhere(AreaStore& areas, NodeStore& nodes, int c);

}  // namespace vmr::setup
