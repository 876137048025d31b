/*
 * Translates message attributes between the FTS word and the Hudson word by way of two tables of
 * bit pairs, one for each direction. Both functions build the result from zero, handle the private
 * bit for any message, and go through their table only for netmail.
 */
#include "msgbase/hudson_attr.h"

#include "msgbase/hudson_format.h"

namespace vmr {

namespace {

struct BitPair {
  std::uint16_t fts;
  std::uint16_t hudson;
};

// Only for netmail, in both directions (0010h, receipt requested, is not
// read back at all).
constexpr BitPair kToHudsonNetmail[] = {
    {fts_attr::kCrash, hudson::attr::kCrash},
    {fts_attr::kFileAttached, hudson::attr::kFileAttached},
    {fts_attr::kAuditRequest, hudson::attr::kAuditRequest},
    {fts_attr::kFileUpdateRequest, hudson::attr::kIsReturnReceipt},
};

// Kept apart from the table above because the pairs differ: a file update request is stored as
// Hudson's return receipt bit, and that bit reads back as a return receipt.
constexpr BitPair kFromHudsonNetmail[] = {
    {fts_attr::kKillSent, hudson::attr::kKillSent},
    {fts_attr::kSent, hudson::attr::kSent},
    {fts_attr::kFileAttached, hudson::attr::kFileAttached},
    {fts_attr::kCrash, hudson::attr::kCrash},
    {fts_attr::kAuditRequest, hudson::attr::kAuditRequest},
    {fts_attr::kIsReturnReceipt, hudson::attr::kIsReturnReceipt},
};

}  // namespace

void toHudsonAttr(PackedMessage& message) {
  std::uint16_t word = 0;
  // Outside the netmail test, so a private message in any other area keeps its mark.
  if (message.attribute & fts_attr::kPrivate) word |= hudson::attr::kPrivate;
  if (message.isNetmail) {
    word |= hudson::attr::kNetmail;
    for (const BitPair& p : kToHudsonNetmail) {
      if (message.attribute & p.fts) word |= p.hudson;
    }
  }
  message.hudsonAttr = word;
}

void fromHudsonAttr(PackedMessage& message) {
  std::uint16_t word = 0;
  const std::uint16_t h = message.hudsonAttr;
  if (h & hudson::attr::kPrivate) word |= fts_attr::kPrivate;
  if (h & hudson::attr::kNetmail) {
    message.isNetmail = true;
    for (const BitPair& p : kFromHudsonNetmail) {
      if (h & p.hudson) word |= p.fts;
    }
  }
  message.attribute = word;
}

}  // namespace vmr
