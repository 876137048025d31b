// Names of arcmail bundles and the choice between a new bundle and the one
// already waiting in the outbound.
//
// FrontDoor and BinkleyTerm outbounds name a bundle BASE.DDS: an
// eight-character base that stands for the pair (our address, the
// destination), the two-letter code of the week day it was made, and a
// sequence character 0-9, A-Z (values 0 to 35) so that several bundles of
// one day can wait side by side. The mailer sends any file it is told
// about, so these names only have to be unique and stable; the day code
// lets the receiving side's toss find them ("*.MO?"). D'Bridge has names of
// its own that carry the flavour and the address in base 36.
//
// Nothing here writes a bundle; ScanBundles deletes the empty ones it meets
// (a bundle that an archiver left empty or a mailer truncated after
// sending), because an empty file must never be chosen for appending.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/config.h"
#include "core/utils.h"
#include "datafiles/node_record.h"
#include "host/host.h"

namespace vmr {

// Highest sequence value; the one after it wraps to 0.
inline constexpr int kLastSequenceValue = 35;

// The eight-character base of the FrontDoor and BinkleyTerm bundle names.
// With `netNodeBundleNames`: four hex digits of (our net - destination net)
// and four of (our node - destination node), each modulo 65536. Otherwise
// the CRC-32 (start FFFFFFFFh, no final inversion) over our address text,
// one blank and the destination's address text, as eight hex digits.
std::string BundleBaseName(const NetAddress& ours, const NetAddress& dest,
                           bool netNodeBundleNames);

// Three base-36 digits (0-9, A-Z) of `value`: value/1296, (value%1296)/36,
// value%36. Three digits reach 46655; above that the first digit is taken
// modulo 36 so that the name stays made of 0-9 and A-Z.
std::string Base36Digits3(std::uint16_t value);

// D'Bridge bundle name: flavour letter (N, H, C, D), "-", zone, net in base
// 36, ".", node in base 36; for a point "-POINT." and the point instead.
std::string DBridgeBundleName(MailStatus flavour, const NetAddress& dest);

// "SU".."SA" for the date's week day.
std::string_view DayCode(const DateTime& t);

// 0..35 for '0'-'9' and 'A'-'Z'; -1 for any other character.
int SequenceValue(char c);
// '0'-'9', 'A'-'Z' for 0..35.
char SequenceChar(int value);

// The directory bundles for `zone` go to: the zone's own outbound when one
// is configured, else the outbound directory. Ends with '/' when not empty.
std::string BundleDirectory(const ProcessorConfig& config, std::uint16_t zone);

// What a search of the bundle directory for BASE.* found.
struct BundleScan {
  // The last non-empty bundle met (name as on disk, without directory);
  // empty when there is none. This is the bundle a packet may be appended to.
  std::string candidate;
  int candidateValue = 0;
  bool candidateIsToday = false;
  // Time stamp (packed DOS) and size of the highest bundle whose value was
  // remembered: every bundle of today, and other days' bundles only when
  // appending is allowed.
  std::uint32_t rememberedTime = 0;
  std::uint64_t rememberedSize = 0;
  // The sequence value for a new bundle of today: highest remembered value
  // + 1 (1 for the first bundle of a day), 0 after Z.
  int nextValue = 1;
  // Empty bundles that were deleted on the way.
  std::vector<std::string> deleted;
};

// Searches `dir` for base + ".*". A file counts when its extension is a
// day code followed by a sequence character; empty ones are deleted (an
// empty bundle of today still counts for the highest value, so its name is
// not reused the same day).
BundleScan ScanBundles(Host& host, const std::string& dir, const std::string& base,
                       const DateTime& today, bool appendArcmail);

// The age setting of a link: true when a bundle stamped `bundleTime`
// (packed DOS time) may still take more packets, that is when it was made
// fewer than `maxAgeDays` days before `today` (1 = only today's bundles).
// 0 means no age limit.
bool BundleYoungEnough(std::uint32_t bundleTime, const DateTime& today,
                       std::uint16_t maxAgeDays);

// The name for a new bundle while FrontDoor is in a call and the candidate
// may be in use: starting with the candidate's value + 1 when the candidate
// is today's, else with 1, the first sequence character for which
// dir + base + "." + today's code + character does not exist; values step
// 9 -> A and wrap to 0 after Z, and the search stops at 0.
std::string NameBesideBusyBundle(Host& host, const std::string& dir, const std::string& base,
                                 const DateTime& today, const BundleScan& scan);

}  // namespace vmr
