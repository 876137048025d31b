/*
 * Makes the names of mail bundles and chooses which bundle in an outbound directory can be added
 * to or what the next one is called. A bundle is named BASE.DDS, where BASE comes from the two
 * addresses, DD is a weekday code and S a base-36 sequence character. ScanBundles gathers the
 * state of one base name, and NameBesideBusyBundle uses that scan to find another name for today.
 */
#include "outbound/bundle_names.h"

#include <cstdio>

namespace vmr {

namespace {

std::string Hex8(std::uint32_t value) {
  char buf[9];
  std::snprintf(buf, sizeof buf, "%08X", static_cast<unsigned>(value));
  return buf;
}

char Base36Char(int digit) {
  return static_cast<char>(digit < 10 ? '0' + digit : 'A' + (digit - 10));
}

// Midnight of the date, as seconds on the same scale as UnixSeconds.
std::uint32_t MidnightSeconds(const DateTime& t) {
  DateTime midnight = t;
  midnight.hour = 0;
  midnight.minute = 0;
  midnight.second = 0;
  midnight.hundredths = 0;
  return UnixSeconds(midnight);
}

}  // namespace

// The differences wrap at 16 bits, so net 10 sending to net 12 gives 0xFFFE. Zone and point play
// no part in that form; the checksum form covers both formatted addresses, ours first, so swapping
// them changes the text that is summed.
std::string BundleBaseName(const NetAddress& ours, const NetAddress& dest,
                           bool netNodeBundleNames) {
  if (netNodeBundleNames) {
    const auto netDiff = static_cast<std::uint16_t>(ours.net - dest.net);
    const auto nodeDiff = static_cast<std::uint16_t>(ours.node - dest.node);
    return Hex4(netDiff) + Hex4(nodeDiff);
  }
  return Hex8(Crc32OfText(FormatAddress(ours) + " " + FormatAddress(dest)));
}

// Three digits hold values up to 46655, and the first digit wraps above that: 5020 gives 3, 31 and
// 16, thus "3VG", while 46656 gives "000".
std::string Base36Digits3(std::uint16_t value) {
  std::string out;
  out.push_back(Base36Char((value / 1296) % 36));
  out.push_back(Base36Char((value % 1296) / 36));
  out.push_back(Base36Char(value % 36));
  return out;
}

// Node 2:5020/1 with the first flavour becomes "N-0023VG.001"; point 10 of any node becomes
// "N-POINT.00A". A flavour beyond the table takes 'N'.
std::string DBridgeBundleName(MailStatus flavour, const NetAddress& dest) {
  static constexpr char kFlavourLetters[] = {'N', 'H', 'C', 'D'};
  const auto index = static_cast<std::size_t>(flavour);
  std::string name(1, index < 4 ? kFlavourLetters[index] : 'N');
  if (dest.point != 0) {
    name += "-POINT." + Base36Digits3(dest.point);
  } else {
    name += "-" + Base36Digits3(dest.zone) + Base36Digits3(dest.net) + "." +
            Base36Digits3(dest.node);
  }
  return name;
}

std::string_view DayCode(const DateTime& t) {
  const int day = t.dayOfWeek >= 0 && t.dayOfWeek < 7 ? t.dayOfWeek : 0;
  return kWeekDayNames[static_cast<std::size_t>(day)];
}

int SequenceValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return -1;
}

char SequenceChar(int value) { return Base36Char(value % 36); }

// An entry for the zone with an empty directory is passed over, so the search goes on and may end
// at the general outbound directory.
std::string BundleDirectory(const ProcessorConfig& config, std::uint16_t zone) {
  for (const ZoneOutbound& z : config.zoneOutbounds) {
    if (z.zone == zone && !z.dir.empty()) return NormaliseDir(z.dir);
  }
  return NormaliseDir(config.outboundDir);
}

// With no bundles present the next value is 1; 0 comes up only after the last value, when the
// sequence wraps.
BundleScan ScanBundles(Host& host, const std::string& dir, const std::string& base,
                       const DateTime& today, bool appendArcmail) {
  BundleScan scan;
  const std::string todayCode(DayCode(today));
  int highest = 0;
  for (const FileInfo& f : host.findFiles(dir, base + ".*")) {
    // BASE.DDS only: other files of the same base (a flow file, a packet)
    // are not bundles.
    if (f.name.size() != base.size() + 4) continue;
    const int value = SequenceValue(f.name.back());
    if (value < 0) continue;
    const std::string day = UpperCaseAscii(f.name.substr(base.size() + 1, 2));
    if (WeekDayNumber(day) < 0) continue;
    const bool isToday = day == todayCode;
    if (f.size == 0) {
      IgnoreStatus(host.removeFile(dir + f.name));
      scan.deleted.push_back(f.name);
      // Today's emptied bundle still uses up its number: if 3 was the highest, the next value is
      // 4.
      if (isToday && value > highest) highest = value;
      continue;
    }
    // The candidate is the last non-empty bundle in the order findFiles lists them, whatever its
    // day, and need not have the highest value.
    scan.candidate = f.name;
    scan.candidateValue = value;
    scan.candidateIsToday = isToday;
    // With appendArcmail, bundles of other days also raise the highest value and can be the
    // remembered one.
    if ((isToday || appendArcmail) && value >= highest) {
      highest = value;
      scan.rememberedTime = f.dosTime;
      scan.rememberedSize = f.size;
    }
  }
  scan.nextValue = highest >= kLastSequenceValue ? 0 : highest + 1;
  return scan;
}

// Age counts calendar days, not hours: a bundle from 23:59 yesterday is one day old at 00:01, so a
// limit of 1 refuses it. A limit of 0 accepts any age.
bool BundleYoungEnough(std::uint32_t bundleTime, const DateTime& today,
                       std::uint16_t maxAgeDays) {
  if (maxAgeDays == 0) return true;
  const std::uint32_t todayStart = MidnightSeconds(today);
  const std::uint32_t bundleDayStart = MidnightSeconds(UnpackDosTime(bundleTime));
  // Returning here also keeps the unsigned subtraction below from wrapping.
  if (bundleDayStart >= todayStart) return true;  // today, or a clock set back
  const std::uint32_t ageDays = (todayStart - bundleDayStart) / 86400u;
  return ageDays < maxAgeDays;
}

std::string NameBesideBusyBundle(Host& host, const std::string& dir, const std::string& base,
                                 const DateTime& today, const BundleScan& scan) {
  const std::string stem = base + "." + std::string(DayCode(today));
  int value = scan.candidateIsToday ? scan.candidateValue + 1 : 1;
  for (;;) {
    if (value > kLastSequenceValue) value = 0;
    const std::string name = stem + SequenceChar(value);
    // Value 0 is accepted even if that file exists, which ends the search after one pass, so the
    // name returned is not certain to be free.
    if (value == 0 || !host.fileExists(dir + name)) return name;
    ++value;
  }
}

}  // namespace vmr
