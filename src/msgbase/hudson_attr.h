// Attribute conversion between a message's FTS-0001 `attribute` word and
// the Hudson base's msgAttr/netAttr pair (`hudsonAttr` = msgAttr * 256 +
// netAttr).
//
// The two directions are deliberately not inverses: the toss has always
// stored only what the BBS shows (private, netmail, crash, file attached,
// audit and update requests), and the export reads back what the BBS and
// its mail editors set (sent, kill/sent, return receipt). Both are kept
// exactly as the earlier versions wrote and read them, so that bases
// shared with those versions and with the BBS mean the same thing.
#pragma once

#include "msgbase/message.h"

namespace vmr {

// Sets `hudsonAttr` from `attribute`:
//   bit 0 (private)               -> 0800h
//   isNetmail                     -> 0400h, and only then:
//     bit 1 (crash)               -> 0008h
//     bit 4 (file attached)       -> 0004h
//     bit 14 (audit request)      -> 0020h
//     bit 15 (file update request)-> 0040h
// Nothing else: no local mark, nothing waiting to be sent.
void toHudsonAttr(PackedMessage& message);

// Sets `attribute` (starting from 0) from `hudsonAttr`:
//   0800h -> bit 0 (private)
//   0400h -> isNetmail = true, and only then:
//     0001h -> bit 7 (kill/sent)
//     0002h -> bit 3 (sent)
//     0004h -> bit 4 (file attached)
//     0008h -> bit 1 (crash)
//     0010h -> nothing
//     0020h -> bit 14 (audit request)
//     0040h -> bit 13 (is return receipt)
// Without 0400h `isNetmail` keeps its value.
void fromHudsonAttr(PackedMessage& message);

}  // namespace vmr
