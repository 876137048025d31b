// Small routines that the whole processor shares: address and pattern
// texts, number and date texts, national upper case and fixed fields, the
// two CRCs, and file routines on top of the host.
//
// Positions handed to ParsePattern and ReadNumber are 1-based, as the
// system's texts have always been counted, and are advanced past what was
// read. Texts are bytes in code page 437; a routine that produces a text
// cuts it to its stated maximum.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "host/host.h"

namespace vmr {

struct NetAddress {
  std::uint16_t zone = 0;
  std::uint16_t net = 0;
  std::uint16_t node = 0;
  std::uint16_t point = 0;
  friend bool operator==(const NetAddress&, const NetAddress&) = default;
};

// -1 in a field means any value.
struct AddressPattern {
  std::int16_t zone = -1;
  std::int16_t net = -1;
  std::int16_t node = -1;
  std::int16_t point = -1;
  friend bool operator==(const AddressPattern&, const AddressPattern&) = default;
};

// ---- addresses ----
// zone:net/node, plus .point when the point is not 0; at most 40 characters.
std::string FormatAddress(const NetAddress& a);
// Reads a pattern from the 1-based `pos` of `text` into `pattern` and
// advances `pos`. A field is a number, "*" or "ALL" (any case); "2" alone
// means all of zone 2, "2:*" all of zone 2 as well. The point is reset to
// 0 first; the other fields the text does not reach keep their values.
void ParsePattern(const std::string& text, std::size_t& pos, AddressPattern& pattern);
bool MatchPattern(const NetAddress& a, const AddressPattern& p);

// ---- numbers ----
std::string ZeroPadded(std::uint16_t value, std::size_t width);
std::string TwoDigits(std::uint16_t value);
std::string Hex4(std::uint16_t word);
// Decimal digits from the 1-based `pos`; wraps at 65536; empty run gives 0.
std::uint16_t ReadNumber(const std::string& text, std::size_t& pos);

// ---- dates ----
extern const char* const kDayNames[7];    // "Sun".."Sat"
extern const char* const kMonthNames[12]; // "Jan".."Dec"
// Day, month and the year within its century as TwoDigits texts joined by
// the country's date separator: format 0 month-day-year, 2 year-month-day,
// 1 and any other value day-month-year.
std::string DateText(const DateTime& t, const CountryInfo& country);
// Format 0: 12-hour clock "03:45pm" (hour 0 is 12am); others "15:45:09".
std::string TimeText(const DateTime& t, const CountryInfo& country);
// Seconds since 1 Jan 1970 00:00 of the same local time, computed in 32
// bits through the Julian day number (dates past 2106 wrap).
std::uint32_t UnixSeconds(const DateTime& t);
// The same from a packed DOS date (high word) and time (low word).
std::uint32_t UnixSeconds(std::uint32_t packedDosDateTime);

// ---- texts ----
std::string LowerCase(std::string text);
// A-Z plus the code page 437 umlauts: 81h->9Ah, 84h->8Eh, 94h->99h.
std::string UpperCaseNational(std::string text);
// a-z only.
std::string UpperCaseAscii(std::string text);
std::string PadRight(std::string text, std::size_t n);
// Characters up to the first zero byte, at most 255.
std::string FromZeroTerminated(std::span<const std::uint8_t> bytes);
// n bytes: the text's first min(length, n) characters, the rest zero.
std::vector<std::uint8_t> ToFixedField(const std::string& text, std::size_t n);
bool BitIsSet(std::uint32_t set, unsigned bit);

// ---- CRCs ----
std::uint16_t Crc16Update(std::uint8_t byte, std::uint16_t crc);
// CRC-16 of a text: from 0 over its bytes and two zero bytes (= CRC-16/XMODEM).
std::uint16_t Crc16OfText(const std::string& text);
std::uint32_t Crc32Update(std::uint8_t byte, std::uint32_t crc);
std::uint32_t Crc32OfText(const std::string& text, std::uint32_t initial = 0xFFFFFFFFu);

// ---- directory texts ----
// A directory setting as the host wants it: '\' read as '/', and a
// non-empty text ends with '/'.
std::string NormaliseDir(const std::string& dir);

// ---- files (results are DOS errors: the "last file error") ----
// A regular file by that name (any letter case); a name with * or ? is a
// search of its directory.
bool FileExists(Host& host, const std::string& name);
bool DirectoryExists(Host& host, const std::string& path);
[[nodiscard]] DosError DeleteFile(Host& host, const std::string& name);
// True for the errors of a file that is not there (file or path not
// found), as opposed to one that is there but cannot be opened.
bool IsMissingFile(DosError error);
// Copies through one buffer sized from the free memory and gives the copy
// the source's file time. With 128 bytes of buffer or less nothing is
// copied and the result is 4. The first failing step's error is returned.
[[nodiscard]] DosError CopyFile(Host& host, const std::string& from, const std::string& to);
// Moves fromDir/name to toDir/name (separators added as NormaliseDir does);
// across file systems the host copies and deletes.
[[nodiscard]] DosError MoveFile(Host& host, const std::string& name, const std::string& fromDir,
                  const std::string& toDir);
[[nodiscard]] DosError CommitFile(HostFile& file);
// True when the file's size is a multiple of recordSize, and when the file
// cannot be opened (the caller's own open reports that). A record size of 0
// fits only an empty file.
bool RecordFileFits(Host& host, const std::string& name, std::size_t recordSize);
// The letter shown for the configured drive: 1 = 'A', 2 = 'B', ...; 0 and
// anything outside 1..26 show 'C'.
char CurrentDriveLetter(int configuredDrive);
// The message text a setting names: "" gives nothing, "@file" the file's
// first `capacity` bytes, any other text itself plus CR LF CR LF (cut to
// 255 and to the capacity). `buffer` is left holding exactly the bytes
// counted; a file that cannot be opened gives 0.
std::size_t TextOrFileBody(Host& host, const std::string& setting,
                           std::vector<std::uint8_t>& buffer, std::size_t capacity);
void DelayMs(Host& host, std::uint32_t ms);
std::string DosErrorText(DosError code);

}  // namespace vmr
