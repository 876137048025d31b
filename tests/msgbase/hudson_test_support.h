// Helpers for the Hudson base tests: messages and texts, whole-base
// snapshots, and bases laid down byte by byte at the offsets of the file
// layouts (never through the encoders under test).
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "datafiles/record_bytes.h"
#include "msgbase/message.h"
#include "support/scratch_dir.h"

namespace vmr::testing {

inline const char* const kBaseFiles[] = {"MSGINFO.BBS", "MSGHDR.BBS", "MSGTXT.BBS",
                                         "MSGTOIDX.BBS", "MSGIDX.BBS"};

// The five files' bytes by name.
using BaseSnapshot = std::map<std::string, std::string>;

inline BaseSnapshot Snapshot(const std::string& dir) {
  BaseSnapshot s;
  for (const char* name : kBaseFiles) s[name] = ReadWholeFile(dir + name);
  return s;
}

inline void Restore(const std::string& dir, const BaseSnapshot& s) {
  for (const auto& [name, bytes] : s) WriteWholeFile(dir + name, bytes);
}

inline std::uint16_t WordAt(const std::string& bytes, std::size_t off) {
  return static_cast<std::uint16_t>(static_cast<std::uint8_t>(bytes[off]) |
                                    static_cast<std::uint8_t>(bytes[off + 1]) << 8);
}

inline std::uint8_t ByteAt(const std::string& bytes, std::size_t off) {
  return static_cast<std::uint8_t>(bytes[off]);
}

// A length-prefixed text field read straight from the bytes.
inline std::string TextAt(const std::string& bytes, std::size_t off) {
  return bytes.substr(off + 1, ByteAt(bytes, off));
}

// Text of `n` bytes that differs from block to block, so a block written to
// the wrong place shows.
inline std::string PatternText(std::size_t n, char seed = 'a') {
  std::string t(n, ' ');
  for (std::size_t i = 0; i < n; ++i) {
    t[i] = static_cast<char>(seed + static_cast<char>((i / 7 + i) % 26));
  }
  return t;
}

inline MessageText TextBuffer(const std::string& text) {
  return MessageText(text.begin(), text.end());
}

inline PackedMessage Echo(const std::string& to, const std::string& subject, std::size_t textLen) {
  PackedMessage m;
  m.toName = to;
  m.fromName = "Sysop";
  m.subject = subject;
  m.origZone = 2;
  m.destZone = 2;
  m.origNet = 2426;
  m.origNode = 1;
  m.destNet = 2426;
  m.destNode = 2;
  m.dateTime = {1992, 1, 31, 13, 45, 12};
  m.areaTag = "VELMOR";
  m.isNetmail = false;
  m.textLength = static_cast<std::uint16_t>(textLen);
  return m;
}

// MSGINFO.BBS laid down from its table: lowMsg at 0, highMsg at 2,
// totalMsgs at 4, board b at 6 + 2 (b - 1).
inline std::string InfoBytes(unsigned low, unsigned high, unsigned total,
                             const std::map<int, unsigned>& boards) {
  std::vector<std::uint8_t> b(406, 0);
  SetWord(b, 0, low);
  SetWord(b, 2, high);
  SetWord(b, 4, total);
  for (const auto& [board, count] : boards) SetWord(b, 6 + 2 * static_cast<std::size_t>(board - 1), count);
  return AsString(b);
}

// One MSGHDR.BBS record laid down from its table.
struct HeaderFixture {
  int msgNum = 0;
  unsigned replyTo = 0, nextReply = 0, timesRead = 0, startBlock = 0, numBlocks = 0;
  unsigned destNet = 0, destNode = 0, origNet = 0, origNode = 0;
  unsigned destZone = 0, origZone = 0, cost = 0, msgAttr = 0, netAttr = 0, board = 1;
  std::string postTime = "00:00", postDate = "01-01-92", whoTo = "All", whoFrom = "Sysop",
              subject = "Test";
};

inline std::string HeaderBytes(const HeaderFixture& h) {
  std::vector<std::uint8_t> b(187, 0);
  SetWord(b, 0, static_cast<unsigned>(h.msgNum) & 0xFFFF);
  SetWord(b, 2, h.replyTo);
  SetWord(b, 4, h.nextReply);
  SetWord(b, 6, h.timesRead);
  SetWord(b, 8, h.startBlock);
  SetWord(b, 10, h.numBlocks);
  SetWord(b, 12, h.destNet);
  SetWord(b, 14, h.destNode);
  SetWord(b, 16, h.origNet);
  SetWord(b, 18, h.origNode);
  b[20] = static_cast<std::uint8_t>(h.destZone);
  b[21] = static_cast<std::uint8_t>(h.origZone);
  SetWord(b, 22, h.cost);
  b[24] = static_cast<std::uint8_t>(h.msgAttr);
  b[25] = static_cast<std::uint8_t>(h.netAttr);
  b[26] = static_cast<std::uint8_t>(h.board);
  SetText(b, 27, h.postTime);
  SetText(b, 33, h.postDate);
  SetText(b, 42, h.whoTo);
  SetText(b, 78, h.whoFrom);
  SetText(b, 114, h.subject);
  return AsString(b);
}

// One MSGIDX.BBS record: msgNum (signed word) and board.
inline std::string IndexBytes(int msgNum, unsigned board) {
  std::vector<std::uint8_t> b(3, 0);
  SetWord(b, 0, static_cast<unsigned>(msgNum) & 0xFFFF);
  b[2] = static_cast<std::uint8_t>(board);
  return AsString(b);
}

inline std::string ToIdxBytes(const std::string& name) {
  std::vector<std::uint8_t> b(36, 0);
  SetText(b, 0, name);
  return AsString(b);
}

// A base whose headers, index and name index hold the given (msgNum,
// board) records (msgNum -1 = deleted), each message without text, and
// whose MSGINFO.BBS agrees with them.
inline void WriteBase(const std::string& dir, const std::vector<std::pair<int, unsigned>>& records) {
  std::string hdr, idx, toIdx;
  std::map<int, unsigned> boards;
  unsigned total = 0;
  int high = 1;
  for (const auto& [num, board] : records) {
    HeaderFixture h;
    h.msgNum = num;
    h.board = board;
    if (num < 0) h.msgAttr = 0x01;
    hdr += HeaderBytes(h);
    idx += IndexBytes(num, board);
    toIdx += ToIdxBytes("All");
    if (num >= 0) {
      ++boards[static_cast<int>(board)];
      ++total;
      high = std::max(high, num);
    }
  }
  WriteWholeFile(dir + "MSGINFO.BBS", InfoBytes(1, static_cast<unsigned>(high), total, boards));
  WriteWholeFile(dir + "MSGHDR.BBS", hdr);
  WriteWholeFile(dir + "MSGIDX.BBS", idx);
  WriteWholeFile(dir + "MSGTOIDX.BBS", toIdx);
  WriteWholeFile(dir + "MSGTXT.BBS", "");
}

}  // namespace vmr::testing
