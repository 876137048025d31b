#include "msgbase/hudson_message.h"

#include <cstddef>

#include "core/utils.h"

namespace vmr {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The next run of digits at or after `pos`, wrapping at 16 bits like the
// word it is stored in; 0 when no digit is left.
std::uint16_t NextNumber(const std::string& text, std::size_t& pos) {
  while (pos < text.size() && !IsDigit(text[pos])) ++pos;
  std::uint32_t value = 0;
  while (pos < text.size() && IsDigit(text[pos])) {
    value = (value * 10 + static_cast<std::uint32_t>(text[pos] - '0')) & 0xFFFF;
    ++pos;
  }
  return static_cast<std::uint16_t>(value);
}

}  // namespace

std::string HudsonPostDate(const MessageDateTime& t) {
  return TwoDigits(t.month) + "-" + TwoDigits(t.day) + "-" +
         TwoDigits(static_cast<std::uint16_t>(t.year % 100));
}

std::string HudsonPostTime(const MessageDateTime& t) {
  return TwoDigits(t.hour) + ":" + TwoDigits(t.minute);
}

void SetHeaderMessageFields(const PackedMessage& m, HudsonHeader& h) {
  h.origNode = m.origNode;
  h.destNode = m.destNode;
  h.origNet = m.origNet;
  h.destNet = m.destNet;
  h.cost = m.cost;
  h.origZone = static_cast<std::uint8_t>(m.origZone & 0xFF);
  h.destZone = static_cast<std::uint8_t>(m.destZone & 0xFF);
  h.msgAttr = static_cast<std::uint8_t>(m.hudsonAttr >> 8);
  h.netAttr = m.isNetmail ? static_cast<std::uint8_t>(m.hudsonAttr & 0xFF) : std::uint8_t{0};
  h.subject = m.subject.substr(0, hudson::header_layout::kSubjectLen);
  h.whoTo = m.toName.substr(0, hudson::header_layout::kNameLen);
  h.whoFrom = m.fromName.substr(0, hudson::header_layout::kNameLen);
  h.postTime = HudsonPostTime(m.dateTime);
  h.postDate = HudsonPostDate(m.dateTime);
}

MessageDateTime ParseHudsonDateTime(const std::string& postDate, const std::string& postTime) {
  MessageDateTime t;
  std::size_t pos = 0;
  t.month = NextNumber(postDate, pos);
  t.day = NextNumber(postDate, pos);
  t.year = NextNumber(postDate, pos);
  // The base holds two digits of the year. The DOS program read every one
  // as 19xx, which turns mail of 2005 into 1905 and breaks every date
  // computed from it; 80..99 stay 19xx and 0..79 are 20xx, the window the
  // *.MSG dates use too.
  if (t.year < 80) {
    t.year = static_cast<std::uint16_t>(t.year + 2000);
  } else if (t.year < 100) {
    t.year = static_cast<std::uint16_t>(t.year + 1900);
  }
  pos = 0;
  t.hour = NextNumber(postTime, pos);
  t.minute = NextNumber(postTime, pos);
  t.second = NextNumber(postTime, pos);
  return t;
}

void MessageFromHeader(const HudsonHeader& h, PackedMessage& m) {
  m.resetControlFields();
  m.origNode = h.origNode;
  m.destNode = h.destNode;
  m.origNet = h.origNet;
  m.destNet = h.destNet;
  m.cost = h.cost;
  m.origZone = h.origZone;
  m.destZone = h.destZone;
  m.origPoint = 0;
  m.destPoint = 0;
  m.hudsonAttr = static_cast<std::uint16_t>(h.msgAttr << 8 | h.netAttr);
  m.subject = h.subject;
  m.toName = h.whoTo;
  m.fromName = h.whoFrom;
  m.dateTime = ParseHudsonDateTime(h.postDate, h.postTime);
}

}  // namespace vmr
