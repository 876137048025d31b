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
// advances `pos`. Fields the text does not reach keep their values.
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
std::string DateText(const DateTime& t, const CountryInfo& country);
std::string TimeText(const DateTime& t, const CountryInfo& country);
// Seconds since 1 Jan 1970 00:00 of the same local time, from a packed DOS
// date (high word) and time (low word), computed in 32 bits.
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
bool FileExists(Host& host, const std::string& name);  // wildcards allowed
bool DirectoryExists(Host& host, const std::string& path);
DosError DeleteFile(Host& host, const std::string& name);
DosError CopyFile(Host& host, const std::string& from, const std::string& to);
DosError MoveFile(Host& host, const std::string& name, const std::string& fromDir,
                  const std::string& toDir);
DosError CommitFile(HostFile& file);
bool RecordFileFits(Host& host, const std::string& name, std::size_t recordSize);
char CurrentDriveLetter(int configuredDrive);  // 0 = 'C', 1 = 'A', ...
// The message text a setting names: "" gives nothing, "@file" the file's
// first `capacity` bytes, any other text itself plus CR LF CR LF (cut to
// 255 and to the capacity).
std::size_t TextOrFileBody(Host& host, const std::string& setting,
                           std::vector<std::uint8_t>& buffer, std::size_t capacity);
void DelayMs(Host& host, std::uint32_t ms);
std::string DosErrorText(DosError code);

}  // namespace vmr
