// HelpFile: the setup program's help texts, VMRSETUP.HLP.
//
// The file is plain text in code page 437, one topic after another:
//
//   VELMOR-HELP 1                 first line: the mark of a help file
//   ; a comment line              (anywhere between topics)
//   @10 Username                  a topic: its number and its title
//   The name of the system's ...  the topic's lines, shown as they are
//   @20 Address                   the next topic ends the one before
//   ...
//   @end                          the last line: the file is complete
//
// Topic numbers are the help numbers of the entry fields; topics with a
// title starting with '*' are the general ones the menus' topic list
// offers (the '*' is not shown). Lines end in LF or CR LF.
//
// load() answers the results the setup program knows how to report: 0,
// 2 the file is not there, 100 it ends before "@end", 106 it is not a
// help file (no mark, or a topic line without a number), 203 not enough
// memory to hold it, 30 a read fault.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/host.h"

namespace vmr::setup {

inline constexpr char kHelpFileName[] = "VMRSETUP.HLP";
inline constexpr char kHelpMark[] = "VELMOR-HELP 1";

namespace help_result {
inline constexpr int kOk = 0;
inline constexpr int kNotFound = 2;
inline constexpr int kReadFault = 30;
inline constexpr int kUnexpectedEnd = 100;
inline constexpr int kNotHelpFile = 106;
inline constexpr int kNoMemory = 203;
}  // namespace help_result

struct HelpTopic {
  int number = 0;
  std::string title;
  bool general = false;  // offered in the topic list
  std::vector<std::string> lines;
};

class HelpFile {
 public:
  int load(Host& host, const std::string& path);
  const HelpTopic* find(int number) const;
  // The topic titled `title`, letter case aside; nullptr when none.
  const HelpTopic* findTitle(const std::string& title) const;
  const std::vector<HelpTopic>& topics() const { return topics_; }
  // The general topics, for the topic list.
  std::vector<const HelpTopic*> generalTopics() const;

 private:
  std::vector<HelpTopic> topics_;
};

// The text shown on the plain screen for a failed load; empty for 0.
// The beep (character 7) is part of the text where the program beeps.
std::string HelpFailureText(int result);

// Where the help file is looked for, in this order: the setup directory,
// then `installed` (the project's installed copy), then `besideProgram`;
// empty names are skipped. The first that exists is taken; when none
// does, the setup directory's name (so the failure names that place).
std::string FindHelpFile(Host& host, const std::string& setupDir, const std::string& installed,
                         const std::string& besideProgram);

}  // namespace vmr::setup
