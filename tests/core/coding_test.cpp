#include "core/coding.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace vmr {
namespace {

using Buffer = std::vector<std::uint8_t>;

// A buffer filled with a marker byte, so that a write that strays outside
// its field shows up.
Buffer Marked(std::size_t n) { return Buffer(n, 0xAA); }

TEST(CodingTest, NumbersAreLittleEndianAndStayInTheirBytes) {
  Buffer b = Marked(8);
  PutU16(b, 1, 0x1234);
  PutU32(b, 3, 0x89ABCDEFu);
  EXPECT_EQ(b, (Buffer{0xAA, 0x34, 0x12, 0xEF, 0xCD, 0xAB, 0x89, 0xAA}));
  EXPECT_EQ(GetU16(b, 1), 0x1234);
  EXPECT_EQ(GetU32(b, 3), 0x89ABCDEFu);
  EXPECT_EQ(GetU8(b, 7), 0xAA);
}

TEST(CodingTest, SignedNumbersReadTheirTwosComplement) {
  const Buffer b{0xFE, 0xFF, 0x00, 0x80, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x80};
  EXPECT_EQ(GetI16(b, 0), -2);
  EXPECT_EQ(GetI16(b, 2), -32768);
  EXPECT_EQ(GetI32(b, 4), -1);
  EXPECT_EQ(GetI32(b, 8), INT32_MIN);

  Buffer out(6, 0);
  PutI16(out, 0, -2);
  PutI32(out, 2, -2);
  EXPECT_EQ(out, (Buffer{0xFE, 0xFF, 0xFE, 0xFF, 0xFF, 0xFF}));
}

TEST(CodingTest, PutPascalWritesLengthTextAndZeroFill) {
  struct Case {
    std::string text;
    std::size_t maxLen;
    Buffer expected;  // the field plus one marker byte on either side
  };
  const std::vector<Case> cases = {
      {"abc", 5, {0xAA, 3, 'a', 'b', 'c', 0, 0, 0xAA}},
      {"", 3, {0xAA, 0, 0, 0, 0, 0xAA}},
      {"abcd", 4, {0xAA, 4, 'a', 'b', 'c', 'd', 0xAA}},
      {"abcdefg", 4, {0xAA, 4, 'a', 'b', 'c', 'd', 0xAA}},  // cut to the field
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Buffer b = Marked(c.maxLen + 3);
    PutPascal(b, 1, c.text, c.maxLen);
    EXPECT_EQ(b, c.expected);
  }
}

TEST(CodingTest, PutPascalNeverClaimsMoreThan255) {
  Buffer b(1 + 300, 0xAA);
  PutPascal(b, 0, std::string(300, 'x'), 300);
  EXPECT_EQ(b[0], 255);
  EXPECT_EQ(b[255], 'x');
  EXPECT_EQ(b[256], 0);
  EXPECT_EQ(b[300], 0);
}

TEST(CodingTest, GetPascalTrustsTheLengthOnlyWithinTheField) {
  struct Case {
    Buffer bytes;
    std::size_t maxLen;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {{3, 'a', 'b', 'c', 'x'}, 4, "abc"},
      {{0, 'a', 'b'}, 2, ""},
      // A damaged length byte: the field is 3 long, whatever byte 0 says.
      {{0xFF, 'a', 'b', 'c', 'd', 'e'}, 3, "abc"},
      {{5, 'a', 'b', 'c', 'd', 'e', 'f'}, 5, "abcde"},
      // Zero bytes within the length are part of the text.
      {{3, 'a', 0, 'c'}, 3, std::string("a\0c", 3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(GetPascal(c.bytes, 0, c.maxLen), c.expected);
  }
}

TEST(CodingTest, PutFixedFillsWithZerosAndOmitsTheTerminatorWhenFull) {
  struct Case {
    std::string text;
    Buffer expected;  // four-byte field with a marker on either side
  };
  const std::vector<Case> cases = {
      {"ab", {0xAA, 'a', 'b', 0, 0, 0xAA}},
      {"abcd", {0xAA, 'a', 'b', 'c', 'd', 0xAA}},
      {"abcdef", {0xAA, 'a', 'b', 'c', 'd', 0xAA}},
      {"", {0xAA, 0, 0, 0, 0, 0xAA}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Buffer b = Marked(6);
    PutFixed(b, 1, c.text, 4);
    EXPECT_EQ(b, c.expected);
  }
}

TEST(CodingTest, GetFixedStopsAtTheFirstZeroOrTheFieldEnd) {
  struct Case {
    Buffer bytes;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {{'a', 'b', 0, 'z', 'x'}, "ab"},
      {{'a', 'b', 'c', 'd', 'x'}, "abcd"},  // full field, next byte not taken
      {{0, 'b', 'c', 'd', 'x'}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(GetFixed(c.bytes, 0, 4), c.expected);
  }
}

TEST(CodingTest, TextsRoundTripAtAnOffset) {
  Buffer b(40, 0);
  PutPascal(b, 3, "Velmor", 10);
  PutFixed(b, 20, "NODE.VMR", 12);
  EXPECT_EQ(GetPascal(b, 3, 10), "Velmor");
  EXPECT_EQ(GetFixed(b, 20, 12), "NODE.VMR");
}

}  // namespace
}  // namespace vmr
