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
//
// Not a test: run it by hand from the build directory (./dupe_db_bench).
#include <benchmark/benchmark.h>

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
constexpr std::uint16_t kCapacity = 10000;
constexpr std::uint32_t kThreads = 20000;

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

const std::vector<std::uint32_t>& Keys() {
  static const std::vector<std::uint32_t> keys = [] {
    std::vector<std::uint32_t> all;
    all.reserve(kMessages);
    for (const PackedMessage& m : Messages()) all.push_back(DupeKeyOf(m));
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
          found = table.findLinear(DupeKeyOf(m));
          if (!found) table.AddDupe(m);
          break;
        case kIndexOneStep:
          found = table.AddDupeIfNew(m);
          break;
        default:
          found = table.IsDupe(m);
          if (!found) table.AddDupe(m);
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
  const std::vector<std::uint32_t>& keys = Keys();
  std::size_t dupes = 0;
  for (auto _ : state) {
    DupeTable table(host, kCapacity);
    dupes = 0;
    for (std::uint32_t key : keys) {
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
    std::uint32_t mix = 0;
    for (const PackedMessage& m : messages) mix ^= DupeKeyOf(m);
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

}  // namespace
}  // namespace vmr

BENCHMARK_MAIN();
