// A packet message as a JAM base keeps it, and back.
//
// JAM stores no control lines in the text: the MSGID, REPLY and PID lines,
// every other kludge, the SEEN-BY and the PATH lines become subfields of
// the header, and the AREA line is dropped. The tear and origin lines stay
// in the text. The split follows what the other tossers write, so that a
// reader or a second tosser finds each line where it looks for it:
//
//   From / To / Subject     SENDERNAME, RECEIVERNAME, SUBJECT
//   netmail addresses       OADDRESS, DADDRESS (INTL, FMPT, TOPT not kept:
//                           readers rebuild them from the addresses)
//   MSGID / REPLY / PID     MSGID, REPLYID, PID
//   TZUTC                   TZUTCINFO
//   FLAGS                   FLAGS, as written
//   Via                     TRACE, the text behind "Via "
//   other kludges           FTSKLUDGE, without the leading 01h
//   SEEN-BY                 SEENBY2D, one per line
//   PATH                    PATH2D, one per line
//
// in the order SENDER, RECEIVER, SUBJECT, addresses, MSGID, REPLYID, the
// other kludges as they stand in the text, SEEN-BY, PATH.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "core/utils.h"
#include "msgbase/jam_format.h"
#include "msgbase/message.h"

namespace vmr {

// What a packet text gives a JAM message: the subfields its control lines
// become (MSGID, REPLYID, kludges, SEEN-BY, PATH, in that order) and the
// text that is left, with CR line ends.
struct JamTextParts {
  std::vector<JamSubfield> controls;
  std::string body;
};

// Splits a packet text (lines ended by CR, a line feed behind a CR taken
// as part of the line end). The AREA line, when the text starts with one,
// is dropped; INTL, FMPT and TOPT are dropped too, since the addresses
// carry them.
JamTextParts SplitPacketText(const std::string& text);

// The header of a message to append: names, subject, the addresses of a
// netmail, the control subfields, the CRCs of MSGID and REPLY, the dates
// and the attribute. Message number, text offset and length are the
// appender's.
JamMessageHeader JamHeaderFor(const std::string& fromName, const std::string& toName,
                              const std::string& subject, const JamTextParts& parts,
                              bool netmail, const NetAddress& orig, const NetAddress& dest);

// The text a packet carries for a stored message: AREA line (echomail,
// when a tag is given), INTL/FMPT/TOPT (netmail), the kludges, the stored
// text, then the SEEN-BY and PATH lines. Each line ends with CR.
std::string PacketTextOf(const JamMessageHeader& header, const std::string& body,
                         const std::string& areaTag);

// The CRC of the index record for a receiver name: JamCrc of the name, or
// 0xFFFFFFFF when the message has none.
std::uint32_t JamUserCrc(const std::string& receiverName);

// The JAM date of a message date: the local date and time as seconds since
// 1970-01-01, counted as if they were UTC. 0 for a date that cannot be.
std::uint32_t JamDateOf(const MessageDateTime& when);
MessageDateTime MessageDateOfJam(std::uint32_t seconds);

// FTS-0001 attribute bits and the JAM attribute of a message.
std::uint32_t JamAttributeOf(std::uint16_t ftsAttribute, bool netmail);
std::uint16_t FtsAttributeOf(std::uint32_t jamAttribute);

}  // namespace vmr
