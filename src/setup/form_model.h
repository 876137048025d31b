// FormModel: what a data-entry screen of the window kit edits.
//
// The kit draws the prompts and fields and handles the keys; the model
// owns the values and says what each field is. A model knows nothing of
// the terminal, so an editor's logic is tested without one.
#pragma once

#include <cstdint>
#include <string>

namespace vmr::setup {

enum class FieldKind {
  kText,    // typed text; `upper` turns letters to upper case ("!" picture)
  kWord,    // "99999": digits, 0..65535
  kList,    // Enter opens a list (the form answers FormResult::kList)
  kChoice,  // Space or "+" steps to the next value
};

struct FieldSpec {
  const char* prompt;
  FieldKind kind;
  int width;  // characters shown (text: the most that can be entered)
  bool upper;
  int helpNumber;
};

// Where a field sits in its window when the screen is laid out by hand
// (several fields on one row). Zero everywhere: one row per field in
// order, with the form's prompt and field columns, scrolling as needed.
struct FieldPlace {
  int row = 0;
  int promptCol = 0;
  int fieldCol = 0;
};

// The help line's part from column 38 while the cursor is on a field:
// a key name shown highlighted and what it does; empty = blank.
struct FieldHint {
  std::string key;
  std::string text;
};

class FormModel {
 public:
  virtual ~FormModel() = default;
  virtual int fieldCount() const = 0;
  virtual const FieldSpec& field(int i) const = 0;
  // The value as shown, in code page 437 bytes.
  virtual std::string text(int i) const = 0;
  // Takes an edited text or word field. False when the value is refused
  // (a word above 65535); the field then stays in editing.
  virtual bool setText(int i, const std::string& value) = 0;
  // Space on a choice field.
  virtual void step(int i) = 0;

  virtual FieldPlace place(int) const { return {}; }
  // A text field may hold more than it shows; it then scrolls sideways.
  virtual int maxLength(int i) const { return field(i).width; }
  // The values a number field takes, said on the line above the help line
  // while the cursor is on it and when a value is refused. False: no range
  // to tell.
  virtual bool range(int i, std::uint32_t& low, std::uint32_t& high) const {
    if (field(i).kind != FieldKind::kWord) return false;
    low = 0;
    high = 65535;
    return true;
  }
  // True on a field where Esc then F1 stands for Alt-F1: an Esc there
  // waits a moment for the F1 before it counts as Esc.
  virtual bool escapePrefix(int) const { return false; }
  virtual FieldHint hint(int i) const {
    if (field(i).kind == FieldKind::kChoice) return {"SPACE", " Change"};
    return {};
  }
};

}  // namespace vmr::setup
