// The header in front of a put-aside message, as the retoss reads it back.
#include <gtest/gtest.h>

#include <string>

#include "processor/retoss.h"

namespace vmr {
namespace {

PutAsideHeader Read(const std::string& s) {
  const MessageText text(s.begin(), s.end());
  return ReadPutAsideHeader(text, text.size());
}

TEST(RetossHeader, TagWordSenderAndWhereTheTextStarts) {
  struct Case {
    std::string text;
    bool ok;
    std::string tag, word;
    NetAddress sender;
    std::string rest;
  };
  const Case cases[] = {
      {"=== AREA:FIDO.NEW\r\n\r\n=== BAD MESSAGE from 2:292/100 ===\r\n\r\nHello\r", true, "FIDO.NEW",
       "BAD MESSAGE", {2, 292, 100, 0}, "Hello\r"},
      {"=== AREA:X\r\n\r\n=== ILLEGAL IMPORT from 21:1/854.7 ===\r\n\r\n\x01MSGID: x\r", true, "X",
       "ILLEGAL IMPORT", {21, 1, 854, 7}, "\x01MSGID: x\r"},
      // A further line of the header (a reason) is passed over.
      {"=== AREA:X\r\n\r\n=== BAD MESSAGE from 2:292/100 ===\r\n\r\n=== no such area ===\r\n\r\nT\r",
       true, "X", "BAD MESSAGE", {2, 292, 100, 0}, "T\r"},
      // The message's own lines end in CR alone and are never header.
      {"=== AREA:X\r\n\r\n=== BAD MESSAGE from 2:292/100 ===\r\n\r\n=== a line of text\r", true, "X",
       "BAD MESSAGE", {2, 292, 100, 0}, "=== a line of text\r"},
      {"Hello\r", false, "", "", {}, ""},
      {"=== AREA:X\r\n\r\nHello\r", false, "", "", {}, ""},
      {"=== AREA:X\r\n\r\n=== BAD MESSAGE from somewhere ===\r\n\r\nT\r", false, "", "", {}, ""},
      {"=== AREA:X\r\n\r\n=== BAD MESSAGE from 2:292 ===\r\n\r\nT\r", false, "", "", {}, ""},
      {"=== AREA:X\r\n\r\n=== BAD MESSAGE from 2:292/100 ===", false, "", "", {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const PutAsideHeader h = Read(c.text);
    ASSERT_EQ(h.ok, c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(h.areaTag, c.tag);
    EXPECT_EQ(h.word, c.word);
    EXPECT_EQ(h.sender, c.sender);
    EXPECT_EQ(c.text.substr(h.textStart), c.rest);
  }
}

}  // namespace
}  // namespace vmr
