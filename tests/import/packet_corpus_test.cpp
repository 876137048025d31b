// Real packets of other FidoNet systems (shared/corpus beside the work
// tree: fsxNet traffic from several tossers, long SEEN-BY blocks, and a
// packet of the CrashMail II test suite) are read to their end without a
// fault, and every message comes out as a plain walk over the raw bytes
// sees it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/corpus.h"
#include "import/packet_reader.h"
#include "import/packet_test_handler.h"
#include "support/scratch_dir.h"

namespace vmr {
namespace {

namespace fs = std::filesystem;
using testing::PacketTestRun;

using testing::CorpusPackets;
using testing::kCorpus;

// One message as the raw bytes have it: the header texts and the lines of
// the text (split at CR, a leading LF and blanks taken off).
struct RawMessage {
  std::string fromName;
  std::string subject;
  std::vector<std::string> lines;
};

// Walks a well-formed packet: header, then mark 2, 12 bytes, five
// NUL-terminated texts, until the mark 0.
std::vector<RawMessage> WalkRaw(const std::string& b) {
  std::vector<RawMessage> out;
  std::size_t p = 58;
  while (p + 2 <= b.size() && b[p] == 2 && b[p + 1] == 0) {
    p += 2 + 12;
    std::string texts[5];
    for (std::string& t : texts) {
      const std::size_t end = b.find('\0', p);
      if (end == std::string::npos) return out;
      t = b.substr(p, end - p);
      p = end + 1;
    }
    RawMessage m;
    m.fromName = texts[2];
    m.subject = texts[3];
    std::size_t start = 0;
    while (start <= texts[4].size()) {
      const std::size_t end = std::min(texts[4].find('\r', start), texts[4].size());
      std::string line = texts[4].substr(start, end - start);
      while (!line.empty() && line[0] == '\n') line.erase(0, 1);
      const std::size_t first = line.find_first_not_of(' ');
      line = first == std::string::npos ? std::string() : line.substr(first);
      m.lines.push_back(line);
      start = end + 1;
    }
    out.push_back(m);
  }
  return out;
}

bool StartsWith(const std::string& s, const std::string& prefix) {
  return s.compare(0, prefix.size(), prefix) == 0;
}

std::vector<std::string> Words(const std::string& s) {
  std::vector<std::string> words;
  std::size_t p = 0;
  while ((p = s.find_first_not_of(' ', p)) != std::string::npos) {
    const std::size_t end = std::min(s.find(' ', p), s.size());
    words.push_back(s.substr(p, end - p));
    p = end;
  }
  return words;
}

TEST(PacketCorpus, RealPacketsReadToTheirEnd) {
  const std::vector<std::string> packets = CorpusPackets();
  if (packets.empty()) GTEST_SKIP() << "no packet corpus at " << kCorpus;
  std::size_t messages = 0;
  unsigned largestSeenBy = 0;
  for (const std::string& path : packets) {
    PacketTestRun run;
    bool ok = false;
    ASSERT_EQ(status::kOk, ImportPacket(run.context, path, false, ok)) << path;
    EXPECT_TRUE(ok) << path;
    const std::vector<RawMessage> raw = WalkRaw(testing::ReadWholeFile(path));
    ASSERT_EQ(raw.size(), run.handler.received.size()) << path;
    const std::size_t limit = TextReadLimitsFor(run.config, run.host.freeMemory()).limit;
    for (std::size_t i = 0; i < raw.size(); ++i) {
      const auto& got = run.handler.received[i];
      const PackedMessage& m = got.message;
      const std::string where = path + " message " + std::to_string(i + 1);
      EXPECT_EQ(raw[i].fromName.substr(0, 36), m.fromName) << where;
      EXPECT_EQ(raw[i].subject.substr(0, 72), m.subject) << where;
      EXPECT_LE(got.text.size(), limit + 2) << where;

      // What the raw lines say about the control lines.
      unsigned seenByWords = 0;
      std::vector<std::string> pathWords;
      for (const std::string& line : raw[i].lines) {
        // SEEN-BY and PATH lines are read at any length.
        if (StartsWith(line, "SEEN-BY:")) {
          seenByWords += static_cast<unsigned>(Words(line.substr(8)).size());
        }
        if (StartsWith(line, "\x01PATH:")) {
          for (const std::string& w : Words(line.substr(6))) pathWords.push_back(w);
        }
      }
      const bool hasArea = StartsWith(raw[i].lines[0], "AREA:");
      EXPECT_EQ(!hasArea, m.isNetmail) << where;
      // Every entry is kept: the corpus carries hundreds.
      EXPECT_EQ(seenByWords, m.seenByCount) << where;
      EXPECT_EQ(pathWords, Words(m.path)) << where;
      largestSeenBy = std::max<unsigned>(largestSeenBy, m.seenByCount);

      // None of them is left in the text.
      std::size_t start = 0;
      while (start < got.text.size()) {
        std::size_t end = got.text.find('\r', start);
        if (end == std::string::npos) end = got.text.size();
        std::string line = got.text.substr(start, end - start);
        while (!line.empty() && line[0] == '\n') line.erase(0, 1);
        EXPECT_FALSE(StartsWith(line, "SEEN-BY:")) << where << ": " << line;
        EXPECT_FALSE(StartsWith(line, "\x01PATH:")) << where << ": " << line;
        start = end + 1;
      }
      EXPECT_FALSE(StartsWith(got.text, "AREA:")) << where;
    }
    messages += raw.size();
  }
  EXPECT_GT(messages, packets.size());
  EXPECT_GT(largestSeenBy, 100u) << "the corpus has long SEEN-BY blocks";
}

}  // namespace
}  // namespace vmr
