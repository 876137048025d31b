// The DOS country record (date order, date and time separators) from the
// C library's LC_TIME locale.
#include <langinfo.h>
#include <locale.h>

#include <string>

#include "host/linux_host.h"

namespace vmr {

namespace {

// Replaces the shorthand conversions by what they stand for.
std::string Expand(const std::string& fmt) {
  std::string out;
  for (std::size_t i = 0; i < fmt.size(); ++i) {
    if (fmt[i] != '%' || i + 1 >= fmt.size()) {
      out.push_back(fmt[i]);
      continue;
    }
    std::size_t j = i + 1;
    while (j < fmt.size() && (fmt[j] == 'E' || fmt[j] == 'O' || fmt[j] == '-' ||
                              fmt[j] == '_' || fmt[j] == '0' || fmt[j] == '^' || fmt[j] == '#')) {
      ++j;  // flags and modifiers do not change the field
    }
    if (j >= fmt.size()) break;
    switch (fmt[j]) {
      case 'D': out += "%m/%d/%y"; break;
      case 'F': out += "%Y-%m-%d"; break;
      case 'T': out += "%H:%M:%S"; break;
      case 'R': out += "%H:%M"; break;
      case 'r': out += "%I:%M:%S %p"; break;
      default: out += '%'; out += fmt[j]; break;
    }
    i = j;
  }
  return out;
}

// The first printable ASCII character after the first conversion in
// `fmt` that is not itself a conversion; `fallback` when there is none.
char SeparatorAfterFirstField(const std::string& fmt, char fallback) {
  std::size_t i = fmt.find('%');
  if (i == std::string::npos) return fallback;
  for (i += 2; i < fmt.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(fmt[i]);
    if (c == '%') return fallback;
    if (c > ' ' && c < 0x7F) return static_cast<char>(c);
    if (c >= 0x80) return fallback;  // a multibyte letter (年) has no DOS form
  }
  return fallback;
}

}  // namespace

CountryInfo CountryFromLocaleFormats(const std::string& dateFormat, const std::string& timeFormat) {
  CountryInfo info;
  const std::string d = Expand(dateFormat);
  std::size_t day = std::string::npos, month = std::string::npos, year = std::string::npos;
  for (std::size_t i = 0; i + 1 < d.size(); ++i) {
    if (d[i] != '%') continue;
    const char c = d[i + 1];
    if ((c == 'd' || c == 'e') && day == std::string::npos) day = i;
    if ((c == 'm' || c == 'b' || c == 'h' || c == 'B') && month == std::string::npos) month = i;
    if ((c == 'y' || c == 'Y' || c == 'C') && year == std::string::npos) year = i;
    ++i;
  }
  // Whichever field leads decides: year first is year-month-day, day first
  // is day-month-year, anything else the American month-day-year.
  if (year != std::string::npos && year < day && year < month) {
    info.dateFormat = 2;
  } else if (day != std::string::npos && day < month) {
    info.dateFormat = 1;
  } else {
    info.dateFormat = 0;
  }
  info.dateSeparator = SeparatorAfterFirstField(d, '/');
  info.timeSeparator = SeparatorAfterFirstField(Expand(timeFormat), ':');
  return info;
}

CountryInfo LinuxHost::country() {
  // The environment's LC_TIME, read through a locale object of our own so
  // that the program's global locale (and with it every printf) stays "C".
  locale_t loc = ::newlocale(LC_TIME_MASK, "", static_cast<locale_t>(0));
  if (loc == static_cast<locale_t>(0)) {
    loc = ::newlocale(LC_TIME_MASK, "C", static_cast<locale_t>(0));
    if (loc == static_cast<locale_t>(0)) return CountryFromLocaleFormats("%m/%d/%y", "%H:%M:%S");
  }
  const std::string d = ::nl_langinfo_l(D_FMT, loc);
  const std::string t = ::nl_langinfo_l(T_FMT, loc);
  ::freelocale(loc);
  return CountryFromLocaleFormats(d, t);
}

}  // namespace vmr
