// The dupe key against real traffic: the packets of other systems in
// shared/corpus beside the work tree, read as the toss reads them, and
// copies of them altered as they would be on another route (other SEEN-BY
// and PATH lines, a Via line, another sending node and packet) or as a
// different message with the same header (another MSGID, or another text
// where there is none).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/corpus.h"
#include "core/utils.h"
#include "import/dupe_db.h"
#include "import/packet_reader.h"
#include "import/packet_test_handler.h"
#include "support/scratch_dir.h"

namespace vmr {
namespace {

namespace fs = std::filesystem;
using testing::PacketTestRun;

using testing::CorpusPackets;
using testing::kCorpus;

// The packet rebuilt message by message, each text given to `alter`;
// `fixed` is the 12 bytes behind the mark (nodes, nets, attribute, cost).
template <typename Alter>
std::string Rebuild(const std::string& b, Alter alter) {
  std::string out = b.substr(0, 58);
  std::size_t p = 58;
  std::size_t index = 0;
  while (p + 2 <= b.size() && b[p] == 2 && b[p + 1] == 0) {
    std::string fixed = b.substr(p + 2, 12);
    p += 2 + 12;
    std::string texts[5];
    for (std::string& t : texts) {
      const std::size_t end = b.find('\0', p);
      if (end == std::string::npos) return out;
      t = b.substr(p, end - p);
      p = end + 1;
    }
    alter(index++, fixed, texts[4]);
    out += std::string("\x02\x00", 2) + fixed;
    for (const std::string& t : texts) out += t + std::string(1, '\0');
  }
  return out + std::string("\x00\x00", 2);
}

// Another route: the SEEN-BY and PATH lines of another system, a Via
// line, and the message packed by another node.
void Reroute(std::size_t, std::string& fixed, std::string& text) {
  fixed[0] = static_cast<char>(fixed[0] + 7);  // origNode
  std::string out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\r', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    if (line.rfind("SEEN-BY:", 0) == 0 || line.rfind("\x01PATH:", 0) == 0) continue;
    out += line + "\r";
  }
  text = out + "\x01Via 3:712/848 @20250101.120000 other tosser\rSEEN-BY: 1/2 3 712/848\r\x01PATH: 712/848 1/2\r";
}

// The same header, another message: another MSGID (every MSGID line, as
// some texts carry more than one), or without one another text.
void Another(std::size_t, std::string&, std::string& text) {
  bool changed = false;
  for (std::size_t msgid = text.find("\x01MSGID: "); msgid != std::string::npos;
       msgid = text.find("\x01MSGID: ", msgid + 1)) {
    // The serial is the last word of the line: change its last digit.
    std::size_t end = text.find('\r', msgid);
    if (end == std::string::npos) end = text.size();
    char& last = text[end - 1];
    last = last == '0' ? '1' : '0';
    changed = true;
  }
  if (changed) return;
  const std::size_t first = text.find_first_of("abcdefghijklmnopqrstuvwxyz");
  if (first != std::string::npos) text[first] = text[first] == 'x' ? 'y' : 'x';
}

bool SameDate(const PackedMessage& a, const PackedMessage& b) {
  const MessageDateTime& x = a.dateTime;
  const MessageDateTime& y = b.dateTime;
  return x.year == y.year && x.month == y.month && x.day == y.day && x.hour == y.hour &&
         x.minute == y.minute && x.second == y.second;
}

struct Read {
  PackedMessage message;
  DupeKey key;
  std::string text;
};

std::vector<Read> Echomail(const std::string& path) {
  PacketTestRun run;
  bool ok = false;
  EXPECT_EQ(status::kOk, ImportPacket(run.context, path, false, ok)) << path;
  std::vector<Read> out;
  for (const auto& got : run.handler.received) {
    // Netmail is not tested against the table.
    if (got.message.isNetmail) continue;
    out.push_back({got.message,
                   DupeKeyOf(got.message, reinterpret_cast<const std::uint8_t*>(got.text.data()),
                             got.text.size()),
                   got.text});
  }
  return out;
}

TEST(DupeCorpus, CopiesByAnotherRouteAreCaughtAndOtherMessagesNever) {
  const std::vector<std::string> packets = CorpusPackets();
  if (packets.empty()) GTEST_SKIP() << "no packet corpus at " << kCorpus;
  testing::ScratchDir scratch;
  const std::string dir = scratch.makeDir("altered");
  std::map<DupeKey, std::string> firstOfKey;  // where each key was seen first
  std::size_t messages = 0, sameByMsgid = 0, legacyClashes = 0;
  std::set<std::pair<std::string, std::string>> msgids;  // area, MSGID
  std::vector<Read> all;
  for (const std::string& path : packets) {
    const std::vector<Read> original = Echomail(path);
    const std::string bytes = testing::ReadWholeFile(path);
    testing::WriteWholeFile(dir + "ROUTED.PKT", Rebuild(bytes, Reroute));
    testing::WriteWholeFile(dir + "OTHER.PKT", Rebuild(bytes, Another));
    const std::vector<Read> routed = Echomail(dir + "ROUTED.PKT");
    const std::vector<Read> other = Echomail(dir + "OTHER.PKT");
    ASSERT_EQ(routed.size(), original.size()) << path;
    ASSERT_EQ(other.size(), original.size()) << path;
    for (std::size_t i = 0; i < original.size(); ++i) {
      const std::string where = path + " message " + std::to_string(i + 1);
      EXPECT_EQ(routed[i].key, original[i].key) << where << ": a re-routed copy must be caught";
      EXPECT_NE(other[i].key, original[i].key) << where << ": another message is no copy [" << original[i].message.msgid << "] [" << other[i].message.msgid << "]";
      ++messages;
      all.push_back(original[i]);
    }
  }
  // Across the corpus: equal keys only where the message is the same one
  // (the same MSGID in the same area, or without one the same text), and
  // the pairs the old key took for one message though their texts differ.
  for (std::size_t i = 0; i < all.size(); ++i) {
    for (std::size_t j = i + 1; j < all.size(); ++j) {
      const Read& a = all[i];
      const Read& b = all[j];
      const bool sameMessage =
          UpperCaseAscii(a.message.areaTag) == UpperCaseAscii(b.message.areaTag) &&
          (!a.message.msgid.empty() ? a.message.msgid == b.message.msgid
                                    : b.message.msgid.empty() && a.text == b.text &&
                                          a.message.subject == b.message.subject &&
                                          a.message.fromName == b.message.fromName &&
                                          a.message.toName == b.message.toName &&
                                          SameDate(a.message, b.message));
      EXPECT_EQ(a.key == b.key, sameMessage)
          << a.message.areaTag << " " << a.message.subject << " / " << b.message.subject;
      if (sameMessage) ++sameByMsgid;
      if (!sameMessage && LegacyDupeKeyOf(a.message) == LegacyDupeKeyOf(b.message)) ++legacyClashes;
    }
  }
  EXPECT_GT(messages, 100u) << "the corpus holds hundreds of echomail messages";
  RecordProperty("messages", static_cast<int>(messages));
  RecordProperty("legacy_clashes", static_cast<int>(legacyClashes));
  std::cout << messages << " echomail messages, " << sameByMsgid << " pairs of one message, "
            << legacyClashes << " pairs of different messages the old key took for one\n";
}

}  // namespace
}  // namespace vmr
