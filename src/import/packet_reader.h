// The packet reader: imports the packet files (*.PKT) that the linked
// systems send, one packed message at a time.
//
// A packet is the 58-byte header (import/packet_header.h), then packed
// messages, each behind the 2-byte mark 2, and the mark 0 at its end. A
// packed message (FTS-0001) is:
//
//   0 origNode  2 destNode  4 origNet  6 destNet  8 attribute  10 cost
//   12 date text, to name, from name, subject, message text, each ending
//      in a NUL
//
// ImportPacketDirectory walks a directory of packets; ImportPacket checks
// one packet's sender and password, reads its messages into one
// PackedMessage and one text buffer, and hands each to the toss through a
// MessageHandler. The text is split into lines while it is read: the
// control-line reader (import/control_lines.h) fills the message fields
// and decides which lines stay (AREA on the first line, SEEN-BY, PATH,
// INTL, FMPT and TOPT do not).
//
// Two callers, two kinds of trust: the toss imports the packets unpacked
// from bundles with the password check on; the import of loose packets in
// the inbound directory (netmail packets of the mailer) has it off.
//
// Statuses: the packet faults 171..176 (packet_status in packet_header.h),
// 7 when the text buffer cannot be had, and whatever the handler answers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>

#include "core/config.h"
#include "core/log.h"
#include "core/status.h"
#include "datafiles/node_list.h"
#include "host/host.h"
#include "import/message_handler.h"
#include "import/packet_header.h"
#include "msgbase/message.h"

namespace vmr {

// What the import of packets works with; all of it belongs to the run and
// must outlive the calls. The reader adds to counters.securityViolations
// and to the importCount of the sending systems in `nodes`.
struct PacketImportContext {
  Host& host;
  const ProcessorConfig& config;
  NodeList& nodes;
  LogWriter& log;
  RunCounters& counters;
  std::ostream& screen;
  MessageHandler& handler;
};

// Which packets must carry the password of their sending system (the
// setting checkPacketPassword off checks none).
enum class PasswordCheck {
  kOff,
  // Packets of a linked system that has a packet password: the loose
  // packets of the inbound, where anyone may deliver netmail.
  kPasswordedLinks,
  // Every packet: its sender must be a linked system, and carry its
  // password if it has one (the packets of bundles).
  kAll,
};

// Imports every *.PKT file of `directory` (any letter case, regular files
// only) in the order of the directory search, adding 1 to `count` for each
// packet tried. After each packet:
// - read completely: erased, or with deleteProcessedFiles off renamed to
//   *.~KT (the first letter of the extension becomes '~');
// - refused for its password (status 0, not complete): renamed to *.BAD;
// - a packet fault (171..179): renamed to *.ERR, and the scan goes on;
// - any other status: the packet stays and the scan stops with it.
// A file already carrying the new name is erased first.
[[nodiscard]] ErrorCode ImportPacketDirectory(PacketImportContext& run, const std::string& directory,
                                PasswordCheck check, std::uint16_t& count);
// `checkPassword` true is PasswordCheck::kAll, false kOff.
[[nodiscard]] ErrorCode ImportPacketDirectory(PacketImportContext& run, const std::string& directory,
                                bool checkPassword, std::uint16_t& count);

// Imports the packet `path`. `packetOk` is true when the packet was read
// to its end without a failure and passed the password check. A packet
// refused for its password gives kOk with `packetOk` false ("System
// security violation", logged with the packet, its sender, and what was
// wrong, never a password): with `check` and the setting
// checkPacketPassword on, a packet passes when its sender has no packet
// password or the packet carries that password in any letter case; with
// kAll the sender must also be one of the linked systems.
[[nodiscard]] ErrorCode ImportPacket(PacketImportContext& run, const std::string& path, PasswordCheck check,
                       bool& packetOk);
// `checkPassword` true is PasswordCheck::kAll, false kOff.
[[nodiscard]] ErrorCode ImportPacket(PacketImportContext& run, const std::string& path, bool checkPassword,
                       bool& packetOk);

// How much text the reader keeps and in what portions it reads it.
struct TextReadLimits {
  // The text stops growing at this many bytes. The caller's buffer has
  // room behind it for the lines the toss adds and the final CR LF.
  std::size_t limit = 16383 - 256;
  // Bytes asked of the file at a time (at most kTextChunkSize).
  std::size_t chunkSize = 2047;
};
inline constexpr std::size_t kTextChunkSize = 2047;
// The fixed part and the four header texts are read in one block.
inline constexpr std::size_t kMessageBlockSize = 512;

// limit = maxMessageSize - 256; chunkSize = 2047, or half of `freeMemory`
// when less than 2048 bytes are free (never below 1).
TextReadLimits TextReadLimitsFor(const ProcessorConfig& config, std::uint32_t freeMemory);
// The text buffer of a packet: maxMessageSize + 1024 bytes.
std::size_t PacketTextBufferSize(const ProcessorConfig& config);

// Reads the packed message at the current position of `file` (behind its
// mark) into `message` and `text`: the fixed part, the date (parsed with
// ParseMessageDate), the names (36 characters each) and the subject (72),
// then the text. A header text without its NUL within its width is cut to
// the width, and reading goes on behind its NUL when that lies within the
// first 512 bytes of the message (else behind the width). The reply words,
// the points and areaTag start empty; areaTag and path come back trimmed,
// isNetmail is true without an area tag. `complete` is false when the text
// did not end with its NUL (cut at the limit or at the end of the file);
// the rest of a cut text is skipped up to and including its NUL. The file
// is left behind the message. kCantReadMessage when fewer than the 12
// bytes of the fixed part are left, when the file ends before the text's
// NUL (the packet was cut off inside this message, which is not to be
// taken), or on a read or seek fault.
[[nodiscard]] ErrorCode ReadPackedMessage(HostFile& file, const TextReadLimits& limits,
                            PackedMessage& message, MessageText& text, bool& complete);

// Reads the text part at the current position of `file`:
// - empties pid, eid, msgid, tearLine, path, originLine, intlText, the
//   FLAGS markers and the SEEN-BY table and zeroes lineCount and
//   visibleChars;
// - a line ends at a carriage return, at the NUL, at the end of the file
//   or where the text reaches `limits.limit`; every line end counts in
//   lineCount. The line is taken from behind the line feeds that start it
//   and its leading blanks and goes through ClassifyLine, or, when the
//   limit cut it short, through ClassifyCutLine;
// - a line that stays keeps its carriage return, and unless it is empty or
//   a ^A line its length without trailing blanks counts in visibleChars;
//   a line that does not stay is taken out of the text (from its first
//   non-blank character), together with a line feed right behind it;
// - the end of the text loses its characters below blank, and one CR LF
//   goes behind its last character (textLength 0 for a text without one);
// - `complete` is true when the text ended with its NUL. The file is left
//   directly behind the last character taken.
// `text` is enlarged when it cannot hold limit + 2 bytes.
// kCantReadMessage on a read or seek fault.
[[nodiscard]] ErrorCode ReadMessageText(HostFile& file, const TextReadLimits& limits, PackedMessage& message,
                          MessageText& text, bool& complete);

// The name of a packet on the screen and in the log: the characters
// behind the last '/', '\' or ':' of `path`, at most 20.
std::string PacketDisplayName(const std::string& path);

}  // namespace vmr
