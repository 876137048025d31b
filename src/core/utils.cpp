#include "core/utils.h"

#include <algorithm>
#include <array>
#include <memory>

namespace vmr {

namespace {

constexpr std::size_t kMaxText = 255;

// 1-based position -> the character there, or a blank past the end. The
// pattern reader treats "text used up" and "blank" alike.
char CharAt(const std::string& text, std::size_t pos) {
  return (pos >= 1 && pos <= text.size()) ? text[pos - 1] : ' ';
}

bool AtEnd(const std::string& text, std::size_t pos) { return pos > text.size(); }

// One field of a pattern: "*" or "ALL" mean any value, else a number.
std::int16_t ReadPatternField(const std::string& text, std::size_t& pos) {
  if (CharAt(text, pos) == '*') {
    ++pos;
    return -1;
  }
  if (pos + 2 <= text.size() && UpperCaseNational(text.substr(pos - 1, 3)) == "ALL") {
    pos += 3;
    return -1;
  }
  // A wrapped number above 32767 lands in the signed field as its 16-bit
  // value, as the original stored it.
  return static_cast<std::int16_t>(ReadNumber(text, pos));
}

constexpr std::array<std::uint16_t, 256> MakeCrc16Table() {
  std::array<std::uint16_t, 256> table{};
  for (unsigned i = 0; i < 256; ++i) {
    unsigned crc = i << 8;
    for (int bit = 0; bit < 8; ++bit) {
      crc = (crc & 0x8000u) ? ((crc << 1) ^ 0x1021u) : (crc << 1);
    }
    table[i] = static_cast<std::uint16_t>(crc & 0xFFFFu);
  }
  return table;
}

constexpr std::array<std::uint32_t, 256> MakeCrc32Table() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t crc = i;
    for (int bit = 0; bit < 8; ++bit) {
      crc = (crc & 1u) ? ((crc >> 1) ^ 0xEDB88320u) : (crc >> 1);
    }
    table[i] = crc;
  }
  return table;
}

constexpr auto kCrc16Table = MakeCrc16Table();
constexpr auto kCrc32Table = MakeCrc32Table();
static_assert(kCrc16Table[1] == 0x1021 && kCrc16Table[2] == 0x2042);
static_assert(kCrc32Table[1] == 0x77073096u);

// The copy buffer the memory allows, as the DOS program sized it: one
// segment's worth when there is plenty, else what is free less a margin.
std::size_t CopyBufferSize(std::uint32_t freeMemory) {
  if (freeMemory > 69631) return 65520;
  if (freeMemory > 4096) return freeMemory - 4096;
  return freeMemory / 2;
}

// The error CopyFile leaves when memory is too short for a useful buffer.
// DOS error 4 is what the original reported here, and callers test for it.
constexpr DosError kNoCopyBuffer = 4;
constexpr std::size_t kSmallestCopyBuffer = 129;

bool HasWildcard(const std::string& name) {
  return name.find_first_of("*?") != std::string::npos;
}

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

}  // namespace

// ---- addresses ----

std::string FormatAddress(const NetAddress& a) {
  std::string text = std::to_string(a.zone) + ":" + std::to_string(a.net) + "/" +
                     std::to_string(a.node);
  if (a.point != 0) text += "." + std::to_string(a.point);
  return text;  // at most 23 characters, within the 40 allowed
}

void ParsePattern(const std::string& text, std::size_t& pos, AddressPattern& pattern) {
  if (pos == 0) pos = 1;
  pattern.point = 0;
  while (!AtEnd(text, pos) && text[pos - 1] == ' ') ++pos;

  int state = 1;
  bool done = false;
  while (!done && !AtEnd(text, pos)) {
    const std::int16_t value = ReadPatternField(text, pos);
    const char c = CharAt(text, pos);
    switch (state) {
      case 1:
        if (c == ' ') {
          // A lone number is a zone: "2" stands for all of zone 2.
          pattern.zone = value;
          pattern.net = pattern.node = pattern.point = -1;
          done = true;
        } else if (c == ':') {
          pattern.zone = value;
          state = 2;
          ++pos;
        } else if (c == '/') {
          pattern.net = value;
          state = 3;
          ++pos;
        } else {
          pattern.node = value;
          if (c == '.') {
            state = 4;
            ++pos;
          } else {
            done = true;
          }
        }
        break;
      case 2:
        pattern.net = value;
        if (c == '/') {
          state = 3;
          ++pos;
        } else {
          if (value == -1) pattern.node = pattern.point = -1;
          done = true;
        }
        break;
      case 3:
        pattern.node = value;
        if (c == '.') {
          state = 4;
          ++pos;
        } else {
          done = true;
        }
        break;
      default:
        pattern.point = value;
        done = true;
        break;
    }
  }
}

bool MatchPattern(const NetAddress& a, const AddressPattern& p) {
  auto fits = [](std::int16_t want, std::uint16_t have) {
    return want == -1 || static_cast<std::uint16_t>(want) == have;
  };
  return fits(p.zone, a.zone) && fits(p.net, a.net) && fits(p.node, a.node) &&
         fits(p.point, a.point);
}

// ---- numbers ----

std::string ZeroPadded(std::uint16_t value, std::size_t width) {
  std::string digits = std::to_string(value);
  if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
  return digits;
}

std::string TwoDigits(std::uint16_t value) { return ZeroPadded(value, 2).substr(0, 2); }

std::string Hex4(std::uint16_t word) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text(4, '0');
  for (int i = 3; i >= 0; --i) {
    text[static_cast<std::size_t>(i)] = kDigits[word & 0xF];
    word = static_cast<std::uint16_t>(word >> 4);
  }
  return text;
}

std::uint16_t ReadNumber(const std::string& text, std::size_t& pos) {
  if (pos == 0) pos = 1;
  std::uint16_t value = 0;
  while (!AtEnd(text, pos) && text[pos - 1] >= '0' && text[pos - 1] <= '9') {
    value = static_cast<std::uint16_t>(value * 10u + static_cast<unsigned>(text[pos - 1] - '0'));
    ++pos;
  }
  return value;
}

// ---- dates ----

const char* const kDayNames[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kMonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

std::string DateText(const DateTime& t, const CountryInfo& country) {
  const std::string day = TwoDigits(static_cast<std::uint16_t>(t.day));
  const std::string month = TwoDigits(static_cast<std::uint16_t>(t.month));
  // Two digits of the year: the DOS program wrote year - 1900 and showed
  // "10" for 2005; the year within its century keeps dates readable and
  // sortable after 1999.
  const std::string year = TwoDigits(static_cast<std::uint16_t>(t.year % 100));
  const std::string sep(1, country.dateSeparator);
  switch (country.dateFormat) {
    case 0: return month + sep + day + sep + year;
    case 2: return year + sep + month + sep + day;
    default: return day + sep + month + sep + year;
  }
}

std::string TimeText(const DateTime& t, const CountryInfo& country) {
  const std::string sep(1, country.timeSeparator);
  const std::string minute = TwoDigits(static_cast<std::uint16_t>(t.minute));
  if (country.dateFormat == 0) {
    int hour = t.hour;
    const char* suffix = "am";
    if (hour >= 12) {
      hour -= 12;
      suffix = "pm";
    }
    if (hour == 0) hour = 12;
    return TwoDigits(static_cast<std::uint16_t>(hour)) + sep + minute + suffix;
  }
  return TwoDigits(static_cast<std::uint16_t>(t.hour)) + sep + minute + sep +
         TwoDigits(static_cast<std::uint16_t>(t.second));
}

std::uint32_t UnixSeconds(const DateTime& t) {
  std::int32_t y = t.year;
  std::int32_t m = t.month;
  if (m <= 2) {
    y -= 1;
    m += 12;
  }
  m -= 3;
  const std::int32_t c = y / 100;
  const std::int32_t a = y % 100;
  const std::int32_t jdn =
      (146097 * c) / 4 + (1461 * a) / 4 + (153 * m + 2) / 5 + t.day + 1721119;
  // Unsigned so that dates past 2038 wrap the way the 32-bit original did
  // instead of overflowing.
  return static_cast<std::uint32_t>(jdn - 2440588) * 86400u +
         static_cast<std::uint32_t>(t.hour) * 3600u +
         static_cast<std::uint32_t>(t.minute) * 60u + static_cast<std::uint32_t>(t.second);
}

std::uint32_t UnixSeconds(std::uint32_t packedDosDateTime) {
  // The fields straight from their bits, unchecked: a damaged stamp gives
  // the formula's answer for it rather than a corrected date.
  const std::uint32_t date = packedDosDateTime >> 16;
  const std::uint32_t time = packedDosDateTime & 0xFFFFu;
  DateTime t;
  t.year = static_cast<int>((date >> 9) + 1980);
  t.month = static_cast<int>((date >> 5) & 0x0F);
  t.day = static_cast<int>(date & 0x1F);
  t.hour = static_cast<int>(time >> 11);
  t.minute = static_cast<int>((time >> 5) & 0x3F);
  t.second = static_cast<int>((time & 0x1F) * 2);
  return UnixSeconds(t);
}

// ---- texts ----

std::string LowerCase(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

std::string UpperCaseNational(std::string text) {
  for (char& c : text) {
    switch (static_cast<unsigned char>(c)) {
      case 0x81: c = static_cast<char>(0x9A); break;  // u umlaut
      case 0x84: c = static_cast<char>(0x8E); break;  // a umlaut
      case 0x94: c = static_cast<char>(0x99); break;  // o umlaut
      default:
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
  }
  return text;
}

std::string UpperCaseAscii(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

std::string PadRight(std::string text, std::size_t n) {
  if (text.size() < n) text.append(n - text.size(), ' ');
  return text;
}

std::string FromZeroTerminated(std::span<const std::uint8_t> bytes) {
  const std::size_t limit = std::min(bytes.size(), kMaxText);
  std::size_t len = 0;
  while (len < limit && bytes[len] != 0) ++len;
  return std::string(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(len));
}

std::vector<std::uint8_t> ToFixedField(const std::string& text, std::size_t n) {
  std::vector<std::uint8_t> field(n, 0);
  std::copy_n(text.begin(), std::min(text.size(), n), field.begin());
  return field;
}

bool BitIsSet(std::uint32_t set, unsigned bit) {
  return bit < 32 && ((set >> bit) & 1u) != 0;
}

// ---- CRCs ----

std::uint16_t Crc16Update(std::uint8_t byte, std::uint16_t crc) {
  return static_cast<std::uint16_t>(kCrc16Table[crc >> 8] ^ (crc << 8) ^ byte);
}

std::uint16_t Crc16OfText(const std::string& text) {
  std::uint16_t crc = 0;
  for (char c : text) crc = Crc16Update(static_cast<std::uint8_t>(c), crc);
  // The update feeds each byte in at the bottom, so two zero bytes push the
  // last real ones through the table.
  crc = Crc16Update(0, crc);
  return Crc16Update(0, crc);
}

std::uint32_t Crc32Update(std::uint8_t byte, std::uint32_t crc) {
  return kCrc32Table[(crc ^ byte) & 0xFFu] ^ (crc >> 8);
}

std::uint32_t Crc32OfText(const std::string& text, std::uint32_t initial) {
  std::uint32_t crc = initial;
  for (char c : text) crc = Crc32Update(static_cast<std::uint8_t>(c), crc);
  return crc;
}

// ---- directory texts ----

std::string NormaliseDir(const std::string& dir) {
  std::string out = dir;
  std::replace(out.begin(), out.end(), '\\', '/');
  if (!out.empty() && out.back() != '/') out += '/';
  return out;
}

// ---- files ----

bool FileExists(Host& host, const std::string& name) {
  if (name.empty()) return false;
  if (!HasWildcard(name)) return host.fileExists(name);
  const std::size_t slash = name.find_last_of("/\\");
  const std::string dir = slash == std::string::npos ? "." : name.substr(0, slash + 1);
  const std::string pattern = slash == std::string::npos ? name : name.substr(slash + 1);
  return !host.findFiles(dir, pattern).empty();
}

bool DirectoryExists(Host& host, const std::string& path) {
  std::string dir = path;
  if (dir.size() > 1 && IsSeparator(dir.back())) dir.pop_back();
  if (dir.empty()) return false;
  return host.directoryExists(dir);
}

bool IsMissingFile(DosError error) {
  return error == dos::kFileNotFound || error == dos::kPathNotFound;
}

DosError DeleteFile(Host& host, const std::string& name) { return host.removeFile(name); }

DosError CopyFile(Host& host, const std::string& from, const std::string& to) {
  const std::size_t bufferSize = CopyBufferSize(host.freeMemory());
  if (bufferSize < kSmallestCopyBuffer) return kNoCopyBuffer;

  std::unique_ptr<HostFile> in;
  DosError err = host.openFile(from, OpenMode::Read, in);
  if (err != dos::kOk) return err;
  std::unique_ptr<HostFile> out;
  err = host.openFile(to, OpenMode::Create, out);
  if (err != dos::kOk) {
    IgnoreStatus(in->close());
    return err;
  }

  std::vector<std::uint8_t> buffer(bufferSize);
  for (;;) {
    std::size_t got = 0;
    err = in->read(buffer, got);
    if (err != dos::kOk || got == 0) break;
    err = out->write(std::span<const std::uint8_t>(buffer.data(), got));
    if (err != dos::kOk) break;
  }
  // The first failing step decides; later closes still run.
  const DosError inClose = in->close();
  const DosError outClose = out->close();
  if (err == dos::kOk) err = inClose;
  if (err == dos::kOk) err = outClose;
  if (err != dos::kOk) return err;

  std::uint32_t dosTime = 0;
  err = host.getFileTime(from, dosTime);
  if (err != dos::kOk) return err;
  return host.setFileTime(to, dosTime);
}

DosError MoveFile(Host& host, const std::string& name, const std::string& fromDir,
                  const std::string& toDir) {
  // The DOS program copied and deleted when the two directories named
  // different drive letters, since DOS cannot rename across drives. Paths
  // here carry no drive letter; the host's move already falls back to copy,
  // keep the time and delete when the directories lie on different file
  // systems, so one call covers both cases. An empty directory stays empty
  // (the current directory) rather than becoming the root.
  return host.moveFile(NormaliseDir(fromDir) + name, NormaliseDir(toDir) + name);
}

DosError CommitFile(HostFile& file) { return file.commit(); }

bool RecordFileFits(Host& host, const std::string& name, std::size_t recordSize) {
  std::unique_ptr<HostFile> file;
  // A file that cannot be opened "fits": the caller's own open then
  // reports what is wrong with it.
  if (host.openFile(name, OpenMode::Read, file) != dos::kOk) return true;
  std::uint64_t size = 0;
  const DosError err = file->size(size);
  IgnoreStatus(file->close());
  if (err != dos::kOk) return true;
  if (recordSize == 0) return size == 0;
  return size % recordSize == 0;
}

char CurrentDriveLetter(int configuredDrive) {
  if (configuredDrive < 1 || configuredDrive > 26) return 'C';
  return static_cast<char>('A' + configuredDrive - 1);
}

std::size_t TextOrFileBody(Host& host, const std::string& setting,
                           std::vector<std::uint8_t>& buffer, std::size_t capacity) {
  buffer.clear();
  if (setting.empty()) return 0;

  if (setting[0] == '@') {
    std::unique_ptr<HostFile> file;
    if (host.openFile(setting.substr(1), OpenMode::Read, file) != dos::kOk) return 0;
    buffer.resize(capacity);
    std::size_t total = 0;
    while (total < capacity) {
      std::size_t got = 0;
      const auto rest = std::span<std::uint8_t>(buffer).subspan(total);
      if (file->read(rest, got) != dos::kOk || got == 0) break;
      total += got;
    }
    IgnoreStatus(file->close());
    buffer.resize(total);
    return total;
  }

  std::string text = setting + "\r\n\r\n";
  text.resize(std::min({text.size(), kMaxText, capacity}));
  buffer.assign(text.begin(), text.end());
  return buffer.size();
}

void DelayMs(Host& host, std::uint32_t ms) { host.sleepMs(ms); }

std::string DosErrorText(DosError code) {
  switch (code) {
    case 1: return "Invalid function code";
    case 2: return "File not found";
    case 3: return "Path not found";
    case 4: return "Too many open files";
    case 5: return "Access denied";
    case 6: return "Invalid handle";
    case 8: return "Insufficient memory";
    case 15: return "Invalid drive";
    // The misspelling is the text the program has always logged; sysops'
    // log scanners may look for it.
    case 19: return "Disk ois write-protected";
    case 20: return "Bad disk unit";
    case 21: return "Drive not ready";
    case 25: return "Seek error";
    case 27: return "Sector not found";
    case 29: return "Write fault";
    case 30: return "Read fault";
    default: return "Error " + std::to_string(code);
  }
}

}  // namespace vmr
