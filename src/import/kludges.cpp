// The identity lines this system writes (PID, MSGID, EID), the netmail
// lines, the run's serial numbers and the start of a new local message.
#include <algorithm>
#include <cstdio>
#include <string>

#include "import/control_lines.h"
#include "import/link_db.h"

namespace vmr {

namespace {

// The version the PID line names: major and minor, without the release
// letter of kVersionText.
constexpr std::uint16_t kPidMajor = 1;
constexpr std::uint16_t kPidMinor = 1;

// Lower-case hex padded with zeros to `digits`, which is a minimum width: 0x3e81 with 8 gives
// "00003e81", and a longer value is not cut.
std::string LowerHex(std::uint32_t value, int digits) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%0*lx", digits, static_cast<unsigned long>(value));
  return buffer;
}

// The name up to and including its second blank, all of it with fewer.
std::string FirstTwoWords(const std::string& name) {
  std::size_t blanks = 0;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (name[i] == ' ' && ++blanks == 2) return name.substr(0, i + 1);
  }
  return name;
}

}  // namespace

ControlLineSettings ControlLineSettingsOf(const ProcessorConfig& config, const Product& product) {
  ControlLineSettings s;
  s.mainAddress = config.mainAddress;
  s.akas = config.akas;
  s.pointNet = config.pointNet;
  s.zoneLimitedSeenBy = config.zoneLimitedSeenBy;
  s.pointInZonePath = config.pointInZonePath;
  s.tearLineReplace = config.tearLineReplace;
  s.maxMessageSize = config.maxMessageSize;
  s.productIdentifier = product.identifier;
  return s;
}

// Must run before the first MsgidText or EidText. The shift gives each second of the clock 16
// MSGID serials: at second 1000 the serial starts at 16000, and as MsgidText counts up before use,
// the first line carries 16001 (00003e81).
void StartSerials(Host& host, MessageSerials& serials) {
  const DateTime now = host.now();
  serials.eidSerial = PackDosTime(now) << 4;
  serials.msgidSerial = UnixSeconds(now) << 4;
}

// The minor number is padded to two digits, so 1 and 1 read "1.01".
std::string PidText(const ControlLineSettings& settings) {
  return "\x01PID: " + settings.productIdentifier + " " + std::to_string(kPidMajor) + "." +
         ZeroPadded(kPidMinor, 2);
}

std::string MsgidText(MessageSerials& serials, const NetAddress& address) {
  ++serials.msgidSerial;
  // The reservation is extended before the serial goes into a line, so no number beyond the
  // reserved range is handed out. Without a reservation the serial simply counts on.
  if (serials.reservation != nullptr && SerialAfter(serials.msgidSerial, serials.msgidReserved)) {
    serials.reservation->Extend(serials);
  }
  return "\x01MSGID: " + FormatAddress(address) + " " + LowerHex(serials.msgidSerial, 8);
}

std::string EidText(MessageSerials& serials, const PackedMessage& message) {
  ++serials.eidSerial;
  if (serials.reservation != nullptr && SerialAfter(serials.eidSerial, serials.eidReserved)) {
    serials.reservation->Extend(serials);
  }
  std::string checked;
  // The first 11 characters, the length of " * Origin: ", stay out of the checksum; an origin line
  // no longer than that adds nothing.
  if (message.originLine.size() > 11) checked = message.originLine.substr(11);
  checked += FirstTwoWords(UpperCaseAscii(message.fromName));
  checked += FirstTwoWords(UpperCaseAscii(message.toName));
  checked += NormalisedSubject(message.subject).substr(0, 25);
  // The literal is split because E is a hex digit and would otherwise be read as part of the \x01
  // escape.
  return "\x01" "EID: " + LowerHex(Crc16OfText(checked), 4) + " " + LowerHex(serials.eidSerial, 8);
}

std::string NetmailKludges(const PackedMessage& message) { return NetmailPrefix(message); }

// The caller fills in addresses, names, subject, origin line and isNetmail beforehand, since the
// identity lines are built from them. On failure `message` and `text` are untouched.
ErrorCode ComposeLocalMessage(Host& host, const ControlLineSettings& settings,
                              MessageSerials& serials, PackedMessage& message,
                              MessageText& text) {
  std::size_t bufferSize = kLocalTextBuffer;
  const std::uint32_t freeMemory = host.freeMemory();
  // With little memory the text gets half of what is free: 20000 bytes free give a buffer of
  // 10000.
  if (freeMemory <= 32766) bufferSize = freeMemory / 2;

  const NetAddress orig{message.origZone, message.origNet, message.origNode, message.origPoint};
  const MessageSerials before = serials;
  std::string lines = PidText(settings) + "\r" + MsgidText(serials, orig) + "\r";
  if (!message.isNetmail) lines += EidText(serials, message) + "\r";
  if (lines.size() > bufferSize) {
    // The lines were never used, so their serials are taken back.
    serials = before;
    return status::kNotEnoughMemory;
  }

  const DateTime now = host.now();
  message.dateTime = {static_cast<std::uint16_t>(now.year % 100),
                      static_cast<std::uint16_t>(now.month),
                      static_cast<std::uint16_t>(now.day),
                      static_cast<std::uint16_t>(now.hour),
                      static_cast<std::uint16_t>(now.minute),
                      static_cast<std::uint16_t>(now.second)};
  message.attribute = fts_attr::kLocal;
  message.cost = 0;
  message.replyToNum = 0;
  message.replyToPos = 0;
  message.nextReplyNum = 0;
  message.path.clear();
  message.intlText.clear();
  message.seenByCount = 0;
  if (message.isNetmail) {
    message.attribute |= fts_attr::kPrivate | fts_attr::kKillSent;
    const NetAddress dest{message.destZone, message.destNet, message.destNode,
                          message.destPoint};
    // One foreign zone on either side is enough: with main zone 2, a netmail from zone 2 to zone 1
    // gets the text, destination first.
    if (message.origZone != settings.mainAddress.zone ||
        message.destZone != settings.mainAddress.zone) {
      message.intlText =
          (FormatAddress(dest) + " " + FormatAddress(orig)).substr(0, message_limits::kMaxIntl);
    }
  }

  // The buffer keeps its full size, zero-filled behind the lines; textLength counts only the
  // lines.
  text.assign(bufferSize, 0);
  std::copy(lines.begin(), lines.end(), text.begin());
  message.textLength = static_cast<std::uint16_t>(lines.size());
  return status::kOk;
}

}  // namespace vmr
