/*
 * Turns a message's date from text into separate fields and back, and packs those fields into a
 * DOS time. The parser carries one 1-based position through the text, so its steps must run in the
 * order the parts are written. The century is settled only when packing.
 */
#include "msgbase/msg_date.h"

#include "core/utils.h"
#include "host/host.h"

namespace vmr {

namespace {

// Position 0 is refused first, since pos - 1 would wrap around.
bool IsDigitAt(const std::string& text, std::size_t pos) {
  return pos >= 1 && pos <= text.size() && text[pos - 1] >= '0' && text[pos - 1] <= '9';
}

void SkipBlanks(const std::string& text, std::size_t& pos) {
  while (pos <= text.size() && text[pos - 1] == ' ') ++pos;
}

std::uint16_t MonthOfName(const std::string& name) {
  const std::string upper = UpperCaseAscii(name);
  for (std::uint16_t m = 0; m < 12; ++m) {
    if (upper == UpperCaseAscii(kMonthNames[m])) return static_cast<std::uint16_t>(m + 1);
  }
  return 1;
}

}  // namespace

std::string MessageDateText(const MessageDateTime& t) {
  const std::string month =
      (t.month >= 1 && t.month <= 12) ? kMonthNames[t.month - 1] : "???";
  const auto year = static_cast<std::uint16_t>(t.year % 100);
  return TwoDigits(t.day) + " " + month + " " + TwoDigits(year) +
         "  " + TwoDigits(t.hour) + ":" + TwoDigits(t.minute) + ":" + TwoDigits(t.second);
}

MessageDateTime ParseMessageDate(const std::string& text) {
  MessageDateTime t;
  std::size_t pos = 1;  // 1-based, as ReadNumber counts
  SkipBlanks(text, pos);
  if (!IsDigitAt(text, pos)) {
    // In "Thu 5 Mar 92 07:08" this moves pos from 1 to 5, onto the day.
    pos += 4;  // the weekday and its blank
    SkipBlanks(text, pos);  // "Fri  1 Mar 24": a day padded with a blank
  }
  t.day = ReadNumber(text, pos);
  SkipBlanks(text, pos);
  if (pos <= text.size() && text[pos - 1] == '-') {
    ++pos;
    t.month = ReadNumber(text, pos);
  } else {
    // On a short text the weekday skip can leave pos well past the end, where substr would throw;
    // the empty name gives month 1.
    t.month = MonthOfName(pos <= text.size() ? text.substr(pos - 1, 3) : std::string());
    pos += 3;
  }
  SkipBlanks(text, pos);
  t.year = ReadNumber(text, pos);
  SkipBlanks(text, pos);
  t.hour = ReadNumber(text, pos);
  t.minute = 0;
  t.second = 0;
  // Steps over one separator, whatever it is; text ending after "07:08" keeps second 0.
  if (pos <= text.size()) {
    ++pos;
    t.minute = ReadNumber(text, pos);
  }
  if (pos <= text.size()) {
    ++pos;
    t.second = ReadNumber(text, pos);
  }
  return t;
}

std::uint32_t PackedMessageTime(const MessageDateTime& t) {
  DateTime d;
  d.year = t.year;
  // 24 becomes 2024 and 92 becomes 1992; 100 and above pass unchanged.
  if (t.year < 80) {
    d.year = 2000 + t.year;
  } else if (t.year < 100) {
    d.year = 1900 + t.year;
  }
  d.month = t.month;
  d.day = t.day;
  d.hour = t.hour;
  d.minute = t.minute;
  d.second = t.second;
  return PackDosTime(d);
}

}  // namespace vmr
