// The node editor's logic, apart from its drawing: the node list the
// pick lists show, the entry form over one 794-byte NODE.VMR record, and
// the answers to Done, Quit, PgDn and PgUp with their questions.
//
// The editor works on the record's bytes as they were read: a field is
// written only when the operator changes it, so reserved bytes, unused
// text tails and switch bytes other than 0 and 1 survive an edit that
// does not touch them.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/status.h"
#include "core/utils.h"
#include "datafiles/node_record.h"
#include "setup/form_model.h"
#include "setup/node_store.h"

namespace vmr::setup {

inline constexpr std::size_t kMaxNodes = 200;

// One line of the node list: a record of NODE.VMR by its operator's name
// and address.
struct NodeEntry {
  std::string name;  // userName, at most 30
  NetAddress address;
  std::uint32_t record = 0;  // record number in NODE.VMR
  bool linked = false;       // linked to the area being edited
};

// The list of all records sorted by zone, net, node and point (records
// with the same address keep their file order). `area` (1..500) decides
// the `linked` flags; 0 sets none.
std::vector<NodeEntry> BuildNodeList(const std::vector<NodeRecordBytes>& records, int area);
// The pick-list line: the name padded to 35, then zone:net/node and
// ".point" when the point is not 0.
std::string NodeListLine(const NodeEntry& entry);
// zone:net/node.point with the point always shown.
std::string FullAddressText(const NetAddress& a);

// The system's address as stored (point, node, net, zone).
NetAddress NodeAddress(const NodeRecordBytes& record);
std::string NodeName(const NodeRecordBytes& record);
// A new record: all zero, our own address towards the system = `main`.
NodeRecordBytes NewNodeBytes(const NetAddress& main);

// The rows of the entry screen.
namespace node_field {
inline constexpr int kUserName = 0;
inline constexpr int kActiveEchos = 1;
inline constexpr int kZone = 2;
inline constexpr int kConferences = 8;
inline constexpr int kPassive = 9;
inline constexpr int kCount = 27;
}  // namespace node_field

class NodeForm : public FormModel {
 public:
  explicit NodeForm(const NodeRecordBytes& record) : record_(record) {}

  int fieldCount() const override { return node_field::kCount; }
  const FieldSpec& field(int i) const override;
  std::string text(int i) const override;
  bool setText(int i, const std::string& value) override;
  void step(int i) override;

  // The active-echo byte of area a (1..500) and conference c (1..20):
  // marked when not 0; a toggle stores 1 over 0 and 0 over anything else.
  bool echoMarked(int area) const;
  void toggleEcho(int area);
  bool conferenceMarked(int c) const;
  void toggleConference(int c);

  const NodeRecordBytes& record() const { return record_; }
  void load(const NodeRecordBytes& record);  // clears the changed flag
  bool changed() const { return changed_; }
  void clearChanged() { changed_ = false; }
  void markChanged() { changed_ = true; }

 private:
  NodeRecordBytes record_;
  bool changed_ = false;
};

// The answers of the common dialogs.
enum class SaveAnswer { kGoOn = 0, kYes = 1, kNo = 2 };

class EditorDialogs {
 public:
  virtual ~EditorDialogs() = default;
  virtual SaveAnswer askSave() = 0;  // "Save changes ?"
  virtual bool askAbort() = 0;       // "Abort ?": true = leave without saving
  virtual void notice(const std::string& text) = 0;  // "End of File", one second
};

enum class EditorCommand { kDone, kQuit, kPageDown, kPageUp };
enum class EditorOutcome {
  kGoOn,         // stay in the entry screen
  kLeaveSave,    // leave; the caller writes the record
  kLeaveNoSave,  // leave; nothing is written
};

// One run of the editor on one record. In editing mode `position` is the
// record's place in `list` (0-based) and PgDn/PgUp move along the list,
// writing through `store` when the operator says so.
class NodeEditSession {
 public:
  NodeEditSession(NodeStore& store, std::vector<NodeEntry>& list, bool adding,
                  std::size_t position, const NodeRecordBytes& record)
      : store_(store), list_(list), adding_(adding), position_(position), form_(record) {}

  NodeForm& form() { return form_; }
  bool adding() const { return adding_; }
  std::size_t position() const { return position_; }
  // The first failed write of a PgDn/PgUp save, 0 when none failed.
  [[nodiscard]] ErrorCode writeError() const { return writeError_; }

  EditorOutcome handle(EditorCommand command, EditorDialogs& dialogs);

 private:
  void move(int direction, EditorDialogs& dialogs);

  NodeStore& store_;
  std::vector<NodeEntry>& list_;
  bool adding_;
  std::size_t position_;
  NodeForm form_;
  ErrorCode writeError_ = status::kOk;
};

}  // namespace vmr::setup
