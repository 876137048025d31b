// Hand-made packets for the packet reader's tests. Every byte is laid down
// here at the offsets of the packet layouts (58-byte header, packed
// messages behind the mark 2, the mark 0 at the end), independently of the
// decoder under test.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>

namespace vmr::testing {

inline void PutPacketWord(std::string& b, std::size_t off, unsigned v) {
  b[off] = static_cast<char>(v & 0xFF);
  b[off + 1] = static_cast<char>((v >> 8) & 0xFF);
}

inline std::string PacketWord(unsigned v) {
  std::string w(2, '\0');
  PutPacketWord(w, 0, v);
  return w;
}

// The header fields as the file holds them. `validationRaw` is the word at
// offset 40 exactly as stored (the capability word with swapped bytes in a
// type 2+ header).
struct HeaderFields {
  unsigned origNode = 300;
  unsigned destNode = 100;
  unsigned year = 1992;
  unsigned month = 2;  // March
  unsigned day = 5;
  unsigned hour = 7;
  unsigned minute = 8;
  unsigned second = 9;
  unsigned baud = 0;
  unsigned packetType = 2;
  unsigned origNet = 201;
  unsigned destNet = 201;
  unsigned productCode = 0;
  unsigned serialNo = 0;
  std::string password;  // up to 8 bytes, placed as given
  unsigned qOrigZone = 0;
  unsigned qDestZone = 0;
  unsigned netmailFlag = 0;
  unsigned echomailFlag = 0;
  unsigned validationRaw = 0;
  unsigned productCodeHigh = 0;
  unsigned revisionMinor = 0;
  unsigned capabilityWord = 0;
  unsigned origZone = 0;
  unsigned destZone = 0;
  unsigned origPoint = 0;
  unsigned destPoint = 0;
  std::string productData = std::string(4, '\0');
};

// A type 2+ header: capability word 0001h, its copy stored as 0100h.
inline HeaderFields TypeTwoPlus(HeaderFields h = {}) {
  h.capabilityWord = 0x0001;
  h.validationRaw = 0x0100;
  return h;
}

inline std::string HeaderBytes(const HeaderFields& h) {
  std::string b(58, '\0');
  PutPacketWord(b, 0, h.origNode);
  PutPacketWord(b, 2, h.destNode);
  PutPacketWord(b, 4, h.year);
  PutPacketWord(b, 6, h.month);
  PutPacketWord(b, 8, h.day);
  PutPacketWord(b, 10, h.hour);
  PutPacketWord(b, 12, h.minute);
  PutPacketWord(b, 14, h.second);
  PutPacketWord(b, 16, h.baud);
  PutPacketWord(b, 18, h.packetType);
  PutPacketWord(b, 20, h.origNet);
  PutPacketWord(b, 22, h.destNet);
  b[24] = static_cast<char>(h.productCode);
  b[25] = static_cast<char>(h.serialNo);
  b.replace(26, h.password.size(), h.password);
  PutPacketWord(b, 34, h.qOrigZone);
  PutPacketWord(b, 36, h.qDestZone);
  b[38] = static_cast<char>(h.netmailFlag);
  b[39] = static_cast<char>(h.echomailFlag);
  PutPacketWord(b, 40, h.validationRaw);
  b[42] = static_cast<char>(h.productCodeHigh);
  b[43] = static_cast<char>(h.revisionMinor);
  PutPacketWord(b, 44, h.capabilityWord);
  PutPacketWord(b, 46, h.origZone);
  PutPacketWord(b, 48, h.destZone);
  PutPacketWord(b, 50, h.origPoint);
  PutPacketWord(b, 52, h.destPoint);
  b.replace(54, 4, h.productData.substr(0, 4));
  return b;
}

// A packed message; the texts are placed as given and each gets its NUL.
struct MessageFields {
  unsigned origNode = 300;
  unsigned destNode = 100;
  unsigned origNet = 201;
  unsigned destNet = 201;
  unsigned attribute = 0;
  unsigned cost = 0;
  std::string date = "05 Mar 92  07:08:09";
  std::string toName = "All";
  std::string fromName = "John Doe";
  std::string subject = "Hello";
  std::string text = "Some text\r";
};

// The message without its mark: fixed part, four header texts, text, NUL.
inline std::string MessageBody(const MessageFields& m) {
  std::string b(12, '\0');
  PutPacketWord(b, 0, m.origNode);
  PutPacketWord(b, 2, m.destNode);
  PutPacketWord(b, 4, m.origNet);
  PutPacketWord(b, 6, m.destNet);
  PutPacketWord(b, 8, m.attribute);
  PutPacketWord(b, 10, m.cost);
  for (const std::string* s : {&m.date, &m.toName, &m.fromName, &m.subject, &m.text}) {
    b += *s;
    b += '\0';
  }
  return b;
}

// Mark 2 and the message.
inline std::string MessageBytes(const MessageFields& m) { return PacketWord(2) + MessageBody(m); }

inline const std::string kEndMark = std::string(2, '\0');

inline std::string PacketBytes(const HeaderFields& h, std::initializer_list<MessageFields> messages,
                               const std::string& end = kEndMark) {
  std::string b = HeaderBytes(h);
  for (const MessageFields& m : messages) b += MessageBytes(m);
  return b + end;
}

}  // namespace vmr::testing
