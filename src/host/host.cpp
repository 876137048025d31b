// The host-independent parts of the seam: DOS packed file times and DOS
// wildcards. Both are used on every host, including the fake one.
#include "host/host.h"

#include <cstddef>
#include <utility>

namespace vmr {

namespace {

// Days since 1 Jan 1970 of a proleptic Gregorian date (H. Hinnant's
// algorithm); good for any year the packed format can hold.
long DaysFromCivil(int y, int m, int d) {
  y -= m <= 2 ? 1 : 0;
  const long era = (y >= 0 ? y : y - 399) / 400;
  const long yoe = y - era * 400;
  const long doy = (153L * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

int DayOfWeek(int y, int m, int d) {
  const long days = DaysFromCivil(y, m, d);  // 1 Jan 1970 was a Thursday
  return static_cast<int>(((days + 4) % 7 + 7) % 7);
}

char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool GlobMatch(const std::string& pattern, const std::string& name) {
  std::size_t p = 0;
  std::size_t n = 0;
  std::size_t starP = std::string::npos;  // position after the last '*'
  std::size_t starN = 0;                   // name position that '*' took up to
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      starP = ++p;
      starN = n;
    } else if (p < pattern.size() &&
               (pattern[p] == '?' || UpperAscii(pattern[p]) == UpperAscii(name[n]))) {
      ++p;
      ++n;
    } else if (starP != std::string::npos) {
      p = starP;  // let the last '*' take one more character
      n = ++starN;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace

std::uint32_t PackDosTime(const DateTime& t) {
  // The packed form holds 1980 to 2107; anything outside is pinned to the
  // nearest end so that comparisons of stored times still order correctly.
  if (t.year < 1980) return (1u << 5 | 1u) << 16;
  if (t.year > 2107) {
    return ((127u << 9 | 12u << 5 | 31u) << 16) | (23u << 11 | 59u << 5 | 29u);
  }
  const auto date = static_cast<std::uint32_t>(((t.year - 1980) & 0x7F) << 9 |
                                               (t.month & 0x0F) << 5 | (t.day & 0x1F));
  const auto time = static_cast<std::uint32_t>((t.hour & 0x1F) << 11 |
                                               (t.minute & 0x3F) << 5 | ((t.second / 2) & 0x1F));
  return date << 16 | time;
}

DateTime UnpackDosTime(std::uint32_t packed) {
  const std::uint32_t date = packed >> 16;
  const std::uint32_t time = packed & 0xFFFF;
  DateTime t;
  t.year = 1980 + static_cast<int>(date >> 9);
  t.month = static_cast<int>((date >> 5) & 0x0F);
  t.day = static_cast<int>(date & 0x1F);
  t.hour = static_cast<int>(time >> 11);
  t.minute = static_cast<int>((time >> 5) & 0x3F);
  t.second = static_cast<int>((time & 0x1F) * 2);
  t.hundredths = 0;
  t.dayOfWeek = (t.month >= 1 && t.month <= 12 && t.day >= 1) ? DayOfWeek(t.year, t.month, t.day) : 0;
  return t;
}

bool WildcardMatch(const std::string& pattern, const std::string& name) {
  if (GlobMatch(pattern, name)) return true;
  // DOS lets an extension of "*" match a name without any extension:
  // "FDINSESS.*" finds FDINSESS as well as FDINSESS.001, "*.*" finds all.
  if (pattern.size() >= 2 && pattern.compare(pattern.size() - 2, 2, ".*") == 0 &&
      name.find('.') == std::string::npos) {
    return GlobMatch(pattern.substr(0, pattern.size() - 2), name);
  }
  return false;
}

std::vector<std::string> Host::findFileNames(const std::string& dir, const std::string& pattern) {
  std::vector<std::string> names;
  for (FileInfo& info : findFiles(dir, pattern)) names.push_back(std::move(info.name));
  return names;
}

}  // namespace vmr
