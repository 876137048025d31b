// Control lines: the lines of a message text that carry its routing and
// identity (AREA, SEEN-BY, ^APATH, ^AMSGID, ^APID, ^AEID, ^AINTL, ^AFMPT,
// ^ATOPT, ^AFLAGS, the tear line and the origin line). ^A is the byte 01h;
// lines behind it are hidden from readers.
//
// This module owns every rule about them:
//  - reading: ClassifyLine fills the message fields from one line and says
//    whether the line stays in the text (the packet reader and PrepareText
//    call it for every line);
//  - the SEEN-BY table of a message: ParseSeenBy, AddSeenBy, WriteSeenBy;
//  - the PATH: AddOwnPath, WritePath (with the ZPTH line across zones);
//  - the identity lines this system writes: PidText, MsgidText, EidText and
//    the netmail lines (NetmailKludges);
//  - PrepareText, which rebuilds a stored text for sending;
//  - ComposeLocalMessage, the start of a message this system writes itself
//    (file-attach notices and the like).
//
// Nothing here fails in the sense of the run's status codes: a full
// SEEN-BY table takes no more entries, and a line that would make a text
// reach its size limit is not added. State lives in the caller's objects:
// the message, its text buffer, the node list's marks and the run's
// MessageSerials.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/config.h"
#include "core/product.h"
#include "core/status.h"
#include "core/utils.h"
#include "datafiles/area_table.h"
#include "datafiles/node_list.h"
#include "host/host.h"
#include "msgbase/message.h"
#include "msgbase/msg_dir.h"

namespace vmr {

// ---- classifying ----

// What a line is. The numbers are those the DOS system used between its
// reader and its export preparation.
enum class LineKind : std::uint8_t {
  kOrdinary = 0,
  kPidLine = 1,
  kTearLine = 2,
  kEidLine = 3,
  kMsgidLine = 4,
  kFmptLine = 5,
  kToptLine = 6,   // also ^A*2PT
  kIntlLine = 7,
  kAreaLine = 8,   // only on the first line of a text
  kOriginLine = 9,
  kSeenByLine = 10,
  kPathLine = 11,
};

struct LineClass {
  LineKind kind = LineKind::kOrdinary;
  bool stays = true;  // false: the caller removes the line from the text
  friend bool operator==(const LineClass&, const LineClass&) = default;
};

// Lines this short or this long are ordinary text whatever they begin
// with, with two exceptions: a ^APATH line is read at any length, and so
// is a SEEN-BY line that holds nothing but addresses (lax writers make
// them longer). This system never writes a control line longer than
// kLongestControlLine.
inline constexpr std::size_t kShortestControlLine = 3;
inline constexpr std::size_t kLongestControlLine = 79;

// Classifies `line` (one line of text without its carriage return, from
// its first non-blank character) and fills the message fields it carries:
// areaTag, pid, eid, msgid, path, intlText, origZone, destZone, origPoint,
// destPoint, the FLAGS markers, tearLine, originLine and the SEEN-BY
// table. The first line of a text is the one for which the caller has
// counted message.lineCount == 1; only there is an AREA: line the area
// tag. Text fields are cut to their maxima (message_limits); the entries
// of several PATH lines are joined with one blank between them.
LineClass ClassifyLine(std::string_view line, PackedMessage& message);

// The last line of a text that the size limit cut before its end: it is
// not read, since its last entry may be cut short and would name another
// system. A cut SEEN-BY or PATH line does not stay (a reader further on
// would read the fragment); any other cut line is ordinary text.
LineClass ClassifyCutLine(std::string_view line);

// ---- the SEEN-BY table ----

// The SEEN-BY table of a message, as a view over its seenByCount and
// seenBy fields: at most message_limits::kMaxSeenBy entries of zone, net
// and node, for the reader and the writer alike. A full table takes no
// further entries. The view must not outlive the message.
class SeenByTable {
 public:
  explicit SeenByTable(PackedMessage& message) : message_(message) {}

  std::size_t size() const { return message_.seenByCount; }
  bool full() const { return size() >= message_limits::kMaxSeenBy; }
  const SeenByEntry& operator[](std::size_t i) const { return message_.seenBy[i]; }
  void clear() { message_.seenByCount = 0; }

  // Stores `entry` at the end, the way entries read from a text are kept:
  // not when net or node is 0, not when it equals the last entry, not when
  // the table is full. True when it was stored.
  bool append(const SeenByEntry& entry);

  enum class Insert { kInserted, kFound, kFull };
  // Keeps the table in (zone, net, node) order: the entry goes before the
  // first entry not smaller than it (numbers compared unsigned); kFound when
  // that entry equals it, kFull when it would be stored but there is no room.
  Insert insert(const SeenByEntry& entry);

 private:
  PackedMessage& message_;
};

// Adds the entries of one SEEN-BY line text (what follows "SEEN-BY:") to
// the message's table with `zone`. Entries are net/node or a node alone,
// which carries over the net of the entry before; a zone or point written
// in the text is passed over. Reading stops at the first character that is
// neither a blank nor starts an address.
void ParseSeenBy(std::string_view text, std::uint16_t zone, PackedMessage& message);

// ---- settings ----

// What the control lines take from the run's settings and product.
struct ControlLineSettings {
  NetAddress mainAddress;       // its zone decides INTL lines of new netmail
  std::vector<AkaEntry> akas;   // our own addresses; some excluded from SEEN-BY
  std::uint16_t pointNet = 0;   // 0 = no point net
  bool zoneLimitedSeenBy = true;
  bool pointInZonePath = false;
  bool tearLineReplace = true;
  std::uint16_t maxMessageSize = 16383;
  std::string productIdentifier = "Velmor";  // named in the PID line
};
ControlLineSettings ControlLineSettingsOf(const ProcessorConfig& config, const Product& product);

// ---- SEEN-BY and PATH of echomail ----
// The text functions below append at message.textLength of `text` and
// advance it; `text` grows when it is shorter than what is written. A line
// is added only while the text then stays below maxMessageSize.

// Adds our address in `area`, our AKAs of its zone and the area's linked
// systems to the SEEN-BY table, and sets `seenMark` on each linked system
// the table already named (they have seen the message). Points and the
// point net never enter the table, nor AKAs marked notInSeenBy. When the
// table fills, the walk over the linked systems stops: the systems behind
// are neither added nor marked. `nodes` is the run's node list that the
// area's links index. Nothing is done for netmail.
void AddSeenBy(PackedMessage& message, const AreaEntry& area, NodeList& nodes,
               const ControlLineSettings& settings);

// Appends the SEEN-BY lines for systems of `zone`: only that zone's entries
// when zoneLimitedSeenBy is on, never the point net; 2D form (the net only
// when it changes within a line); a line is finished once its entries pass
// 60 characters, or earlier when the next entry would make it longer than
// kLongestControlLine. Nothing for netmail.
void WriteSeenBy(std::uint16_t zone, PackedMessage& message, MessageText& text,
                 const ControlLineSettings& settings);

// Appends our address in `area` to the message's path, net/node in 2D
// form; a point of ours is written as pointNet/point, or not at all
// without a point net. An empty path stays empty (the origin is written in
// its place by WritePath), and an address already last in it is not
// repeated. Nothing for netmail.
void AddOwnPath(PackedMessage& message, const AreaEntry& area,
                const ControlLineSettings& settings);

// Appends the ^APATH lines. Sent into another zone with zoneLimitedSeenBy
// on, the path of the old zone goes into ^AZPTH lines in front of them and
// the PATH line names only the message's origin. Lines are wrapped as
// SEEN-BY lines are: none longer than kLongestControlLine, and each starts
// with a full net/node. Nothing for netmail.
void WritePath(std::uint16_t zone, PackedMessage& message, MessageText& text,
               const ControlLineSettings& settings);

// ---- identity lines ----

struct MessageSerials;

// Whether serial `a` comes after `b`. Serials are kept to 32 bits and the
// clock's wrap round every few years, so they are compared the way
// sequence numbers are: by the sign of the difference.
constexpr bool SerialAfter(std::uint32_t a, std::uint32_t b) {
  return static_cast<std::int32_t>(a - b) > 0;
}

// What keeps serials unique beyond one run (import/serial_file.h): asked
// for more when a serial passes its reserved block.
class SerialReservation {
 public:
  virtual ~SerialReservation() = default;
  virtual void Extend(MessageSerials& serials) = 0;
};

// The two serial numbers of a run's MSGID and EID lines. One object per
// run, started once by StartSerials before any message is written. Each
// holds the last serial handed out.
struct MessageSerials {
  std::uint32_t msgidSerial = 0;
  std::uint32_t eidSerial = 0;
  // With a reservation, serials up to these are reserved for this run;
  // the first serial beyond them asks `reservation` for the next block.
  // Without one the serials are the clock's alone.
  std::uint32_t msgidReserved = 0;
  std::uint32_t eidReserved = 0;
  SerialReservation* reservation = nullptr;
};

// Seeds both from the clock, each shifted left by 4 bits (kept to 32 bits)
// so that sixteen serials a second stay ahead of the next run:
// eidSerial from the packed DOS date and time, msgidSerial from the
// seconds since 1970 of the local time.
void StartSerials(Host& host, MessageSerials& serials);

// "^APID: <product> 1.01", without a carriage return.
std::string PidText(const ControlLineSettings& settings);

// Advances msgidSerial (asking the reservation for more when it passes
// msgidReserved) and gives "^AMSGID: <address> <serial>", the
// address as zone:net/node[.point] and the serial as 8 lower-case hex
// digits; no carriage return.
std::string MsgidText(MessageSerials& serials, const NetAddress& address);

// Advances eidSerial (asking the reservation for more when it passes
// eidReserved) and gives "^AEID: <check> <serial>": a CRC-16 (4 hex
// digits) over the origin line behind "* Origin: ", the first two words of
// the upper-cased from and to names and the first 25 characters of the
// upper-cased subject without its "RE:" prefixes; the serial as 8 hex
// digits, all lower case; no carriage return.
std::string EidText(MessageSerials& serials, const PackedMessage& message);

// The ^AFMPT, ^ATOPT and ^AINTL lines of a netmail, each ending in a
// carriage return; empty for echomail. The message stores put them in front
// of a stored netmail's text.
std::string NetmailKludges(const PackedMessage& message);

// ---- preparing a stored text for sending ----

// Rebuilds the first message.textLength bytes of `text` in place, reading
// every line as ClassifyLine does, and sets textLength, lineCount,
// visibleChars and the control fields. The caller has set
// message.originLine (the origin text to send under, may be empty) and
// message.ownAddress.
//
// With `addKludges` the text is made ready for sending: PID replaced by
// ours, the tear line made "---" (tearLineReplace), the MSGID address made
// our own, the origin text replaced, the lines that do not stay removed;
// missing PID and MSGID lines (and for echomail EID, tear and origin
// lines) are added. Without it only the INTL, FMPT and TOPT lines are
// taken out of the text into the message.
//
// Afterwards areaTag and path are trimmed of blanks, as the packet reader
// leaves them, and isNetmail tells whether an area tag is left (the
// caller's, or one from an AREA line on the first line of the text); the
// lines only echomail gets follow that judgement.
//
// The text never grows beyond `limit` bytes (a line that would pass it is
// not added, and uses up no serial); `text` is made at least that long.
// Returns kOk.
[[nodiscard]] ErrorCode PrepareText(PackedMessage& message, MessageText& text, bool addKludges,
                      std::size_t limit, const ControlLineSettings& settings,
                      MessageSerials& serials);

// PrepareText for the message stores' readMsgText (msgbase/msg_dir.h). It
// keeps references to the settings and the serials, which must outlive it.
class ControlLinePreparer : public TextPreparer {
 public:
  ControlLinePreparer(const ControlLineSettings& settings, MessageSerials& serials)
      : settings_(settings), serials_(serials) {}
  [[nodiscard]] ErrorCode prepareText(PackedMessage& message, MessageText& text, bool addKludges,
                        std::size_t limit) override;

 private:
  const ControlLineSettings& settings_;
  MessageSerials& serials_;
};

// ---- new local messages ----

// The text buffer of a new local message: 16383 bytes, or half the free
// memory when no more than 32766 bytes are free.
inline constexpr std::size_t kLocalTextBuffer = 16383;

// Completes a message this system writes itself. The caller has set the
// names, the subject, the origin and destination addresses (zones, nets,
// nodes, points), isNetmail, and for echomail areaTag and originLine. This
// sets the date and time (now, the year within its century), attribute
// local (+ private and kill/sent for netmail), cost 0, no reply links, an
// empty path and SEEN-BY table, and for netmail across zones (either zone
// not our main zone) the INTL text "<dest> <orig>". `text` becomes the
// buffer with the PID and MSGID lines (and the EID line for echomail),
// each ending in a carriage return; textLength counts them, and the caller
// appends further lines within text.size(). 7 (not enough memory) when the
// buffer cannot hold the identity lines; the message is then unchanged.
[[nodiscard]] ErrorCode ComposeLocalMessage(Host& host, const ControlLineSettings& settings,
                              MessageSerials& serials, PackedMessage& message,
                              MessageText& text);

}  // namespace vmr
