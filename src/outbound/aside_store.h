// Storing a message that the toss or the export cannot place in its area:
// a bad message (no area for its tag), a duplicate, or an illegal import
// (from a system not linked to the area). Each goes to its destination of
// VELMOR.CFG (badDest, dupeDest, illegalDest): a board of the Hudson base,
// a *.MSG directory, or nowhere.
//
// The stored copy starts with a header that tells the sysop what happened.
// The fixed headers of a *.MSG file and of the Hudson base have no field
// for it, so it goes into the text, in front of the message's own lines,
// each header line ended by CR LF CR LF (the message's own lines end in CR
// alone, which is how the retoss of the bad folder finds the header's end):
//
//   === AREA:<tag> CR LF CR LF
//   === DUPLICATE MESSAGE from <zone>:<net>/<node>[.<point>] === CR LF CR LF
//   === <reason> === CR LF CR LF                 (only with a reason)
//
// Without an area tag the header is written only when there is a reason
// (an empty AREA line, say), with "=== AREA:" and nothing behind it. A
// reason is one line of at most kMaxAsideReason characters: control
// characters become blanks, a longer one is cut. AsideReasonOf reads it
// back.
//
// The screen shows "Duplicate message" (or "Bad message", "Illegal
// import"), then ", skipping" without a destination, else the mark "  ds"
// and the new message number (a board) or "  dw" (a directory); 'b' and
// 'i' for the other two kinds.
//
// A store that fails is reported, not swallowed: the message exists
// nowhere else, so the caller must keep the packet it came from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>

#include "core/config.h"
#include "core/log.h"
#include "core/status.h"
#include "host/host.h"
#include "msgbase/hudson_base.h"
#include "msgbase/message.h"
#include "msgbase/msg_dir.h"
#include "msgbase/msg_folders.h"

namespace vmr {

enum class SpecialKind { kBadMessage, kDuplicate, kIllegalImport };

// The places a run stores messages in; all of it belongs to the run.
struct MessageStores {
  const ProcessorConfig& config;
  HudsonBase& base;
  MsgDirStore& msgStore;
  MsgFolders& folders;
  std::ostream& screen;
};

// "Duplicate message", "Bad message", "Illegal import".
const char* SpecialScreenText(SpecialKind kind);
// "DUPLICATE MESSAGE", "BAD MESSAGE", "ILLEGAL IMPORT".
const char* SpecialHeaderWord(SpecialKind kind);
inline constexpr std::size_t kMaxAsideReason = 160;

// The header put in front of the text (empty when areaTag and reason are
// both empty).
std::string SpecialHeaderText(const PackedMessage& message, SpecialKind kind,
                              const std::string& reason = {});
// The reason of a put-aside copy: the third line of its header when it has
// one, else "".
std::string AsideReasonOf(const char* text, std::size_t length);

// Stores `message` in the destination of `kind`. The reply words are set
// to 0 and the header goes in front of the text (textLength grows by it).
// A bad message stored in a destination adds 1 to counters.badMessages.
// Answers kOk when stored or when the kind has no destination; otherwise
// the status of the failed store (the Hudson base's or 151..156).
// `reason` says why (see the header above); it may be empty.
[[nodiscard]] ErrorCode StoreSpecial(MessageStores& stores, RunCounters& counters, PackedMessage& message,
                       MessageText& text, SpecialKind kind, const std::string& reason = {});

}  // namespace vmr
