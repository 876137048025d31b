// How fast the Hudson base takes messages and finds a board's messages.
//
//   HudsonAppend/network:0 (normal), :1 (network), :2 (network, batches of
//     200 messages between beginBatch and commitBatch): 20,000 messages of 2000
//     bytes appended to empty bases through the real host. A Hudson base
//     holds 65535 text blocks (16 MB), about 8,000 such messages, so the
//     run starts a new base whenever the current one reports "full";
//     `bases` says how many it took. In the same iteration the same number
//     of bytes is written to one plain file, one write per message, and
//     `vs_plain` is the append time divided by that time.
//   HudsonScan/...: one board's messages (150 of 30,000, boards taken in
//     turn) found with scanFirst/scanNext, in normal mode (the index cache
//     kept), in network mode without the lock (every call reads the index
//     afresh) and with the lock held (as the export scans).
//
// Not a test: run it by hand from the build directory (./hudson_bench).
// Files go to a scratch directory under the system's temporary directory.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/status.h"
#include "host/linux_host.h"
#include "msgbase/hudson_base.h"

namespace vmr {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

class TempDir {
 public:
  TempDir() {
    std::string templ = (fs::temp_directory_path() / "velmor-bench-XXXXXX").string();
    if (::mkdtemp(templ.data()) == nullptr) std::abort();
    root_ = templ;
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  std::string dir(const std::string& name) const {
    fs::create_directories(root_ / name);
    return (root_ / name).string() + "/";
  }

 private:
  fs::path root_;
};

std::string MessageText(std::size_t bytes) {
  std::string text;
  while (text.size() < bytes) text += "The quick brown fox jumps over the lazy dog. 0123456789\r";
  text.resize(bytes - 1);
  return text + "\r";
}

PackedMessage NewMessage(int i, std::uint16_t textLength) {
  PackedMessage m;
  m.toName = "All";
  m.fromName = "Benchmark " + std::to_string(i % 50);
  m.subject = "Message " + std::to_string(i);
  m.origZone = m.destZone = 2;
  m.origNet = m.destNet = 2426;
  m.origNode = 1;
  m.dateTime = {2024, 5, 17, 12, 30, 0};
  m.textLength = textLength;
  return m;
}

std::uint64_t BaseBytes(const std::string& dir) {
  std::uint64_t total = 0;
  for (const char* name : {"MSGHDR.BBS", "MSGTXT.BBS", "MSGTOIDX.BBS", "MSGIDX.BBS"}) {
    total += fs::file_size(dir + name);
  }
  return total;
}

void HudsonAppend(benchmark::State& state) {
  const BaseMode mode = state.range(0) == 0 ? BaseMode::Normal : BaseMode::Network;
  const bool batches = state.range(0) == 2;
  constexpr int kBatch = 200;
  constexpr int kMessages = 20000;
  constexpr std::size_t kTextBytes = 2000;
  const std::string text = MessageText(kTextBytes);
  LinuxHost host;
  double ratio = 0;
  int bases = 0;
  for (auto _ : state) {
    TempDir temp;
    std::uint64_t bytes = 0;
    bases = 0;
    HudsonBase base(host);
    std::string dir;
    auto fresh = [&] {
      if (base.isOpen()) {
        IgnoreStatus(base.close());  // commits an open batch
        bytes += BaseBytes(dir);
      }
      dir = temp.dir("base" + std::to_string(++bases));
      if (base.create(dir) != status::kOk || base.open(dir, mode) != status::kOk) std::abort();
      if (batches && base.beginBatch() != status::kOk) std::abort();
    };
    const auto start = Clock::now();
    fresh();
    for (int i = 0; i < kMessages; ++i) {
      if (batches && i % kBatch == 0 && i > 0) {
        if (base.commitBatch() != status::kOk || base.beginBatch() != status::kOk) std::abort();
      }
      PackedMessage m = NewMessage(i, static_cast<std::uint16_t>(text.size()));
      vmr::MessageText buffer(text.begin(), text.end());
      AppendResult r;
      ErrorCode st = base.appendMessage(1 + i % 200, m, buffer, r);
      if (st == status::kBaseFull) {
        fresh();
        st = base.appendMessage(1 + i % 200, m, buffer, r);
      }
      if (st != status::kOk) {
        state.SkipWithError(("append failed: " + statusText(st)).c_str());
        return;
      }
    }
    IgnoreStatus(base.close());
    const double appendSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    bytes += BaseBytes(dir);

    // The same bytes, one plain write per message, to one file.
    const std::size_t perMessage = static_cast<std::size_t>(bytes / kMessages);
    const std::vector<std::uint8_t> chunk(perMessage, 'x');
    std::unique_ptr<HostFile> plain;
    const auto plainStart = Clock::now();
    if (host.openFile(temp.dir("plain") + "PLAIN.DAT", OpenMode::Create, plain) != dos::kOk) {
      std::abort();
    }
    for (int i = 0; i < kMessages; ++i) IgnoreStatus(plain->write(chunk));
    IgnoreStatus(plain->close());
    const double plainSeconds = std::chrono::duration<double>(Clock::now() - plainStart).count();

    state.SetIterationTime(appendSeconds);
    ratio = appendSeconds / plainSeconds;
    state.counters["msgs_per_s"] = kMessages / appendSeconds;
    state.counters["MB_per_s"] = static_cast<double>(bytes) / appendSeconds / 1e6;
  }
  state.counters["vs_plain"] = ratio;
  state.counters["bases"] = bases;
}
BENCHMARK(HudsonAppend)
    ->ArgName("network")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// One base of 30,000 short messages, boards 1..200 in turn, made once.
const std::string& ScanBase() {
  static TempDir temp;
  static const std::string dir = [] {
    const std::string d = temp.dir("scan");
    LinuxHost host;
    HudsonBase base(host);
    if (base.create(d) != status::kOk || base.open(d, BaseMode::Normal) != status::kOk) {
      std::abort();
    }
    const std::string text = "Short.\r";
    for (int i = 0; i < 30000; ++i) {
      PackedMessage m = NewMessage(i, static_cast<std::uint16_t>(text.size()));
      vmr::MessageText buffer(text.begin(), text.end());
      AppendResult r;
      if (base.appendMessage(1 + i % 200, m, buffer, r) != status::kOk) std::abort();
    }
    IgnoreStatus(base.close());
    return d;
  }();
  return dir;
}

void HudsonScan(benchmark::State& state) {
  const int variant = static_cast<int>(state.range(0));  // 0 normal, 1 network, 2 network locked
  const std::string& dir = ScanBase();
  LinuxHost host;
  HudsonBase base(host);
  if (base.open(dir, variant == 0 ? BaseMode::Normal : BaseMode::Network) != status::kOk) {
    state.SkipWithError("open failed");
    return;
  }
  std::size_t found = 0;
  for (auto _ : state) {
    if (variant == 2 && base.lock() != status::kOk) std::abort();
    IndexHit hit;
    found = 0;
    for (bool ok = base.scanFirst(7, hit); ok; ok = base.scanNext(7, hit)) ++found;
    if (variant == 2) IgnoreStatus(base.unlock());
    benchmark::DoNotOptimize(found);
  }
  if (found != 150) state.SkipWithError("wrong number of messages found");
  state.counters["found"] = static_cast<double>(found);
  state.counters["index_records_per_s"] =
      benchmark::Counter(30000.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  IgnoreStatus(base.close());
}
BENCHMARK(HudsonScan)
    ->ArgName("mode")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace vmr

BENCHMARK_MAIN();
