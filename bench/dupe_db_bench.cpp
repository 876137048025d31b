// What the toss pays for the dupe and link tables.
//
//   DupeToss/variant:0 (index), DupeToss/variant:1 (linear): 100,000
//     messages, each tested with IsDupe and, when new, stored with AddDupe,
//     in a table of capacity 10,000 that starts empty. One message in ten
//     repeats one of the last 5,000, so the table finds dupes, and the
//     releases of the oldest block run all along. "index" answers from the
//     hash index; "linear" compares every key of every block, as the
//     original did (DupeTable::findLinear), and stores with the same
//     AddDupe. Both include computing the keys (twice for a new message).
//   DupeToss/variant:2: the same toss with AddDupeIfNew, one key per
//     message.
//   DupeToss/variant:3: as variant 0, with the free memory of every AddDupe
//     read from the system (/proc/meminfo) as the plain Linux host does; the
//     other runs use a host whose free memory is fixed.
//   DupeKeys/index0_linear1:0 and :1: the toss of variants 0 and 1 with the
//     keys computed beforehand, so only the lookups and the adds are timed.
//   DupeKeyOfAll: the 100,000 keys alone.
//   LinkToss/index0_linear1:0 and :1: FindOrCreateLink for the same 100,000
//     messages, which belong to 20,000 threads; the link table is never
//     trimmed and ends with one record per distinct 16-bit key ("records").
//   DupeTraffic/key:0 (the 64-bit key) and key:1 (the 32-bit key of the
//     earlier layout): 1,000,000 distinct messages of one hour and one
//     area, each of about 1 KB of text, against a table of 100,000 keys.
//     Most come from bots: 40 names, 12 subjects, the hour's 3,600
//     seconds, so thousands share names, subject and second and differ
//     only by their MSGID (three in four have one) or their text. After
//     the first 50,000, one message in ten is followed by a copy of one of
//     the last 50,000 as another route delivers it: other SEEN-BY and PATH
//     (which the reader takes out), a Via and a TID line, another line end
//     at the end of the text. Counted: "false" (a distinct message taken
//     for a duplicate), "missed" (a copy not caught), "copies"; timed per
//     message: "key_ns" (computing the key) and "table_ns" (the lookup and,
//     for a new message, the add). The messages are made outside the
//     timed part.
//
// Not a test: run it by hand from the build directory (./dupe_db_bench).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "host/linux_host.h"
#include "import/dupe_db.h"
#include "import/link_db.h"
#include "msgbase/message.h"

namespace vmr {
namespace {

constexpr std::size_t kMessages = 100000;
constexpr std::uint32_t kCapacity = 10000;
constexpr std::uint32_t kThreads = 20000;
constexpr std::size_t kTrafficMessages = 1000000;
constexpr std::uint32_t kTrafficCapacity = 100000;

// Plenty of memory, answered without asking the system.
class FixedMemoryHost : public LinuxHost {
 public:
  std::uint32_t freeMemory() override { return 500000; }
  std::uint32_t largestFreeBlock() override { return 500000; }
};

const std::vector<PackedMessage>& Messages() {
  static const std::vector<PackedMessage> messages = [] {
    std::mt19937 random(20240);
    std::vector<PackedMessage> all;
    all.reserve(kMessages);
    for (std::size_t i = 0; i < kMessages; ++i) {
      if (i > 5000 && random() % 10 == 0) {
        all.push_back(all[i - 1 - random() % 5000]);  // a copy by another route
        continue;
      }
      PackedMessage m;
      const std::uint32_t thread = static_cast<std::uint32_t>(random() % kThreads);
      m.areaTag = "VELMOR." + std::to_string(thread % 40);
      m.subject = (random() % 2 ? "Re: thread " : "Thread ") + std::to_string(thread);
      m.fromName = "Writer " + std::to_string(random() % 500);
      m.toName = "All";
      m.dateTime = {static_cast<std::uint16_t>(90 + i / 20000), static_cast<std::uint16_t>(1 + i % 12),
                    static_cast<std::uint16_t>(1 + i % 28), static_cast<std::uint16_t>(i % 24),
                    static_cast<std::uint16_t>(i % 60), static_cast<std::uint16_t>((i / 60) % 60)};
      all.push_back(m);
    }
    return all;
  }();
  return messages;
}

// The messages of the 100,000 have no text: the key is made of the
// header fields alone.
const MessageText kNoText;

const std::vector<DupeKey>& Keys() {
  static const std::vector<DupeKey> keys = [] {
    std::vector<DupeKey> all;
    all.reserve(kMessages);
    for (const PackedMessage& m : Messages()) all.push_back(DupeKeyOf(m, kNoText));
    return all;
  }();
  return keys;
}

// The variants of DupeToss.
enum TossVariant { kIndex = 0, kLinear = 1, kIndexOneStep = 2, kIndexRealMemory = 3 };

void DupeToss(benchmark::State& state) {
  const auto variant = static_cast<TossVariant>(state.range(0));
  FixedMemoryHost fixed;
  LinuxHost real;
  Host& host = variant == kIndexRealMemory ? static_cast<Host&>(real) : fixed;
  const std::vector<PackedMessage>& messages = Messages();
  std::size_t dupes = 0;
  for (auto _ : state) {
    DupeTable table(host, kCapacity);
    dupes = 0;
    for (const PackedMessage& m : messages) {
      bool found = false;
      switch (variant) {
        case kLinear:
          found = table.findLinear(DupeKeyOf(m, kNoText));
          if (!found) table.AddDupeKey(DupeKeyOf(m, kNoText));
          break;
        case kIndexOneStep:
          found = table.AddDupeIfNew(m, kNoText);
          break;
        default:
          found = table.IsDupe(m, kNoText);
          if (!found) table.AddDupeKey(DupeKeyOf(m, kNoText));
          break;
      }
      if (found) ++dupes;
    }
    benchmark::DoNotOptimize(table.count());
  }
  state.counters["dupes"] = static_cast<double>(dupes);
  state.counters["msgs_per_s"] = benchmark::Counter(
      static_cast<double>(kMessages * state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(DupeToss)
    ->Arg(kIndex)->Arg(kLinear)->Arg(kIndexOneStep)->Arg(kIndexRealMemory)
    ->ArgName("variant")
    ->Unit(benchmark::kMillisecond);

void DupeKeys(benchmark::State& state) {
  const bool linear = state.range(0) == 1;
  FixedMemoryHost host;
  const std::vector<DupeKey>& keys = Keys();
  std::size_t dupes = 0;
  for (auto _ : state) {
    DupeTable table(host, kCapacity);
    dupes = 0;
    for (DupeKey key : keys) {
      if (linear ? table.findLinear(key) : table.IsDupeKey(key)) {
        ++dupes;
      } else {
        table.AddDupeKey(key);
      }
    }
    benchmark::DoNotOptimize(table.count());
  }
  state.counters["dupes"] = static_cast<double>(dupes);
}
BENCHMARK(DupeKeys)->Arg(0)->Arg(1)->ArgName("index0_linear1")->Unit(benchmark::kMillisecond);

void DupeKeyOfAll(benchmark::State& state) {
  const std::vector<PackedMessage>& messages = Messages();
  for (auto _ : state) {
    DupeKey mix = 0;
    for (const PackedMessage& m : messages) mix ^= DupeKeyOf(m, kNoText);
    benchmark::DoNotOptimize(mix);
  }
}
BENCHMARK(DupeKeyOfAll)->Unit(benchmark::kMillisecond);

void LinkToss(benchmark::State& state) {
  const bool linear = state.range(0) == 1;
  FixedMemoryHost host;
  const std::vector<PackedMessage>& messages = Messages();
  std::size_t records = 0;
  for (auto _ : state) {
    LinkTable table(host);
    for (const PackedMessage& m : messages) {
      const std::uint16_t key = LinkKeyOf(m);
      if (linear) {
        if (table.findLinear(key) == nullptr) table.FindOrCreateLinkKey(key);
      } else {
        benchmark::DoNotOptimize(table.FindOrCreateLinkKey(key));
      }
    }
    records = table.size();
  }
  state.counters["records"] = static_cast<double>(records);
}
BENCHMARK(LinkToss)->Arg(0)->Arg(1)->ArgName("index0_linear1")->Unit(benchmark::kMillisecond);

// ---- a hub's hour ----

struct TrafficMessage {
  PackedMessage message;
  MessageText text;
  std::size_t original;  // the distinct message this is (a copy names its original)
  bool copy;
};

// Distinct message `n` as its first route delivers it (`copy` false) or
// as another one does; the same n gives the same message.
void MakeTraffic(std::size_t n, bool copy, TrafficMessage& out) {
  std::mt19937_64 random(n * 0x9E3779B97F4A7C15ull + 1);
  PackedMessage& m = out.message;
  m = PackedMessage{};
  m.areaTag = "FSX_BOT";
  m.fromName = "Bot " + std::to_string(random() % 40);
  m.toName = "All";
  static const char* const kSubjects[] = {"Daily stats", "Weather", "Re: Weather", "Top posters",
                                          "Nodelist diff", "Files", "Uptime", "Echo list",
                                          "Rules", "Welcome", "News", "Links"};
  m.subject = kSubjects[random() % 12];
  const unsigned second = static_cast<unsigned>(random() % 3600);
  m.dateTime = {27, 1, 5, 4, static_cast<std::uint16_t>(second / 60),
                static_cast<std::uint16_t>(second % 60)};
  std::string text;
  if (random() % 4 != 0) {
    m.msgid = "21:1/100 " + std::to_string(0x5f000000u + n);
    text += "\x01MSGID: " + m.msgid + "\r";
  }
  text += "\x01PID: StatBot 1.0\r";
  // About 1 KB: lines of figures that differ from message to message.
  for (int line = 0; line < 16; ++line) {
    text += "Node 21:" + std::to_string(random() % 4) + "/" + std::to_string(random() % 400) +
            " sent " + std::to_string(random() % 100000) + " bytes in " +
            std::to_string(random() % 1000) + " messages\r";
  }
  text += "--- StatBot 1.0\r * Origin: A hub (21:1/100)\r";
  if (copy) text += "\x01Via 21:3/100 @20270105.040000 tosser\r\x01TID: hpt\r";
  text += copy ? "\r\n" : "\r";
  out.text.assign(text.begin(), text.end());
  m.textLength = static_cast<std::uint16_t>(out.text.size());
  out.original = n;
  out.copy = copy;
}

void DupeTraffic(benchmark::State& state) {
  const bool legacy = state.range(0) == 1;
  FixedMemoryHost host;
  constexpr std::size_t kChunk = 20000;
  std::vector<TrafficMessage> chunk(kChunk);
  std::mt19937 copies(7);
  std::size_t falseDupes = 0, missed = 0, copyCount = 0, handled = 0;
  double keyNs = 0, tableNs = 0;
  for (auto _ : state) {
    DupeTable table(host, kTrafficCapacity);
    falseDupes = missed = copyCount = handled = 0;
    keyNs = tableNs = 0;
    std::size_t next = 0;  // the next distinct message
    std::vector<DupeKey> keys(kChunk);
    while (next < kTrafficMessages) {
      state.PauseTiming();
      std::size_t used = 0;
      while (used < kChunk && next < kTrafficMessages) {
        MakeTraffic(next, false, chunk[used++]);
        if (next >= 50000 && copies() % 10 == 0 && used < kChunk) {
          MakeTraffic(next - 1 - copies() % 50000, true, chunk[used++]);
        }
        ++next;
      }
      state.ResumeTiming();
      const auto t0 = std::chrono::steady_clock::now();
      for (std::size_t i = 0; i < used; ++i) {
        const TrafficMessage& t = chunk[i];
        keys[i] = legacy ? LegacyEntry(LegacyDupeKeyOf(t.message)) : DupeKeyOf(t.message, t.text);
      }
      const auto t1 = std::chrono::steady_clock::now();
      for (std::size_t i = 0; i < used; ++i) {
        const bool found = table.AddDupeKeyIfNew(keys[i]);
        if (chunk[i].copy) {
          ++copyCount;
          if (!found) ++missed;
        } else if (found) {
          ++falseDupes;
        }
      }
      const auto t2 = std::chrono::steady_clock::now();
      keyNs += std::chrono::duration<double, std::nano>(t1 - t0).count();
      tableNs += std::chrono::duration<double, std::nano>(t2 - t1).count();
      handled += used;
    }
    benchmark::DoNotOptimize(table.count());
  }
  state.counters["messages"] = static_cast<double>(handled);
  state.counters["copies"] = static_cast<double>(copyCount);
  state.counters["false"] = static_cast<double>(falseDupes);
  state.counters["missed"] = static_cast<double>(missed);
  state.counters["key_ns"] = keyNs / static_cast<double>(handled);
  state.counters["table_ns"] = tableNs / static_cast<double>(handled);
}
BENCHMARK(DupeTraffic)->Arg(0)->Arg(1)->ArgName("key")->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vmr

BENCHMARK_MAIN();
