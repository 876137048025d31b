// Between the message record and a Hudson header: what the toss writes
// into a header and what the export reads back out of one.
#pragma once

#include <string>

#include "msgbase/hudson_format.h"
#include "msgbase/message.h"

namespace vmr {

// Lays the message's fields over a header: origNode, destNode, origNet,
// destNet, cost; the zones cut to their low 8 bits; msgAttr = high byte of
// hudsonAttr and netAttr = its low byte for netmail, 0 for echomail;
// whoTo and whoFrom cut to 35 characters, subject to 72; postTime
// "hh:mm" and postDate "mm-dd-yy" with the year within its century.
// msgNum, the reply words, timesRead, the text place and board are left
// alone: a new header sets them itself, an updated one keeps them.
void SetHeaderMessageFields(const PackedMessage& message, HudsonHeader& header);

// The text forms of postDate and postTime for a date.
std::string HudsonPostDate(const MessageDateTime& t);
std::string HudsonPostTime(const MessageDateTime& t);

// Reads month, day and year from a postDate and hour, minute and second
// from a postTime: each number is the run of digits from the next digit
// on, a missing one reads as 0 (so "hh:mm" gives second 0). A year below
// 100 gets 1900 added, as every program reading the base has done.
MessageDateTime ParseHudsonDateTime(const std::string& postDate, const std::string& postTime);

// Fills a message from a stored header: the control-line fields, FLAGS
// markers and SEEN-BY count are emptied first (nothing of the previous
// message may survive), the zones widened to 16 bits, the points 0,
// hudsonAttr = msgAttr * 256 + netAttr, toName/fromName/subject from the
// header, the date from postDate and postTime.
void MessageFromHeader(const HudsonHeader& header, PackedMessage& message);

}  // namespace vmr
