// The date of a stored message as text and as a packed DOS time.
//
// Packed messages and *.MSG files carry the date as the text
// "05 Mar 92  07:08:09": day, month abbreviation, the year within its
// century, two blanks, the time; every number two digits. Some programs
// write "Thu 5 Mar 92 07:08" instead (a weekday in front, no seconds);
// the reader takes both. A *.MSG header also carries the same moment as a
// DOS packed date and time, which other programs sort by.
//
// These live with the message store rather than with the packet reader
// because both the store and the reader need them and the store lies
// below the reader.
#pragma once

#include <cstdint>
#include <string>

#include "msgbase/message.h"

namespace vmr {

// Length of the date text without its padding.
inline constexpr std::size_t kMessageDateTextLength = 19;

// "05 Mar 92  07:08:09"; a month outside 1..12 shows as "???". The year is
// written modulo 100.
std::string MessageDateText(const MessageDateTime& t);

// Reads either form of the date text. Numbers are runs of decimal digits
// read into 16-bit values; a missing run gives 0. A month name is compared
// by its first three letters in any letter case; a name that is none of
// the twelve gives January. The year stays as written (normally two
// digits).
MessageDateTime ParseMessageDate(const std::string& text);

// The packed DOS date (high word) and time (low word) of `t`. A year
// written with two digits is taken as 1980..2079 (80..99 as 19xx, 0..79 as
// 20xx), because a DOS packed date cannot hold years before 1980 and such
// a year would otherwise always pack as 1 January 1980.
std::uint32_t PackedMessageTime(const MessageDateTime& t);

}  // namespace vmr
