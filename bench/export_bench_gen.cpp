// Makes the input of bench/export_vs_crashmail.sh: local messages as the
// BBS writes them, waiting to be sent, and the node and area files of the
// Velmor systems that export them.
//
//   export_bench_gen OUTDIR N HUDSON
//
// OUTDIR/msgs/area01 .. area50/  N local messages spread round 50 *.MSG
//                                folders, numbered from 2 in each (1.MSG
//                                is left to the tossers' own use)
// OUTDIR/velmor-msg/     NODE.VMR and AREAS.VMR: the 50 echoes BENCH.01 ..
//                        BENCH.50 as directory areas 201..250, each linked
//                        to 2:201/300, 400 and 500, no archiver
// OUTDIR/velmor-hudson/  NODE.VMR and AREAS.VMR with the 50 echoes as
//                        boards 1..50, and msgbase/ holding HUDSON local
//                        messages waiting in those boards
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "datafiles/area_record.h"
#include "datafiles/node_record.h"
#include "host/linux_host.h"
#include "msgbase/hudson_base.h"
#include "msgbase/msg_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace vmr;

constexpr int kEchoes = 50;
const unsigned kLinks[] = {300, 400, 500};
const NetAddress kUs{2, 201, 100, 0};

std::string Two(int v) { return (v < 10 ? "0" : "") + std::to_string(v); }

void WriteFile(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

// Areas 1..50 (boards) or 201..250 (folders under `folders`).
void WriteSystem(const fs::path& dir, bool boards) {
  fs::create_directories(dir);
  std::string areas(500 * kAreaRecordSize, '\0');
  for (int e = 1; e <= kEchoes; ++e) {
    AreaRecord r;
    r.echoName = "BENCH." + Two(e);
    r.mailType = MailType::kEchomail;
    r.originLine = "Export benchmark";
    r.setOriginAddress(kUs);
    int number = e;
    if (!boards) {
      number = 200 + e;
      r.exportToDirectory = true;
      r.directoryPath = "area" + Two(e) + "/";
    }
    const auto bytes = r.encode();
    areas.replace(static_cast<std::size_t>(number - 1) * kAreaRecordSize, kAreaRecordSize,
                  reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  WriteFile(dir / "AREAS.VMR", areas);
  std::string nodes;
  for (unsigned link : kLinks) {
    NodeRecord r = NewNodeRecord(kUs);
    r.address = NetAddress{2, 201, static_cast<std::uint16_t>(link), 0};
    for (int e = 1; e <= kEchoes; ++e) r.setLinked(boards ? e : 200 + e, true);
    const auto bytes = r.encode();
    nodes.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  WriteFile(dir / "NODE.VMR", nodes);
}

// Local message `i`: a few lines of text, as a user writes them.
PackedMessage Message(long i, MessageText& text) {
  PackedMessage m;
  m.fromName = "User " + std::to_string(i % 977);
  m.toName = "All";
  m.subject = "Local message " + std::to_string(i);
  m.origZone = m.destZone = kUs.zone;
  m.origNet = m.destNet = kUs.net;
  m.origNode = m.destNode = kUs.node;
  m.dateTime = {static_cast<std::uint16_t>(90 + (i / 8064) % 10),
                static_cast<std::uint16_t>(1 + (i / 28) % 12),
                static_cast<std::uint16_t>(1 + i % 28),
                static_cast<std::uint16_t>((i / 336) % 24),
                static_cast<std::uint16_t>(i % 60),
                static_cast<std::uint16_t>((i / 7) % 60)};
  m.attribute = fts_attr::kLocal;
  const std::string body = "Hello everybody,\r\rthis is message " + std::to_string(i) +
                           " of the export benchmark, written on the BBS.\r"
                           "A second line to make it look like mail.\r\rRegards\r";
  text.assign(body.begin(), body.end());
  m.textLength = static_cast<std::uint16_t>(body.size());
  return m;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: export_bench_gen OUTDIR N HUDSON\n");
    return 2;
  }
  const fs::path out = argv[1];
  const long n = std::atol(argv[2]);
  const long hudson = std::atol(argv[3]);
  LinuxHost host;
  WriteSystem(out / "velmor-msg", false);
  WriteSystem(out / "velmor-hudson", true);

  MsgDirStore store(host, MsgDirSettings{2, 16383});
  for (int e = 1; e <= kEchoes; ++e) fs::create_directories(out / "msgs" / ("area" + Two(e)));
  MessageText text;
  for (long i = 0; i < n; ++i) {
    const int e = static_cast<int>(i % kEchoes) + 1;
    const auto number = static_cast<std::uint16_t>(2 + i / kEchoes);
    PackedMessage m = Message(i, text);
    const std::string dir = (out / "msgs" / ("area" + Two(e))).string() + "/";
    if (store.writeMsgFile(dir, m, text, number) != status::kOk) {
      std::fprintf(stderr, "cannot write %s%u.MSG\n", dir.c_str(), number);
      return 1;
    }
  }

  const std::string base = (out / "velmor-hudson" / "msgbase").string() + "/";
  fs::create_directories(base);
  HudsonBase hudsonBase(host);
  if (hudsonBase.create(base) != status::kOk ||
      hudsonBase.open(base, BaseMode::Normal) != status::kOk) {
    std::fprintf(stderr, "cannot make the message base\n");
    return 1;
  }
  IgnoreStatus(hudsonBase.beginBatch());
  for (long i = 0; i < hudson; ++i) {
    PackedMessage m = Message(i, text);
    m.dateTime.year = static_cast<std::uint16_t>(1900 + m.dateTime.year);
    m.hudsonAttr = 0x4000 | 0x2000;  // local, echomail waiting
    AppendResult result;
    if (hudsonBase.appendMessage(static_cast<int>(i % kEchoes) + 1, m, text, result) !=
        status::kOk) {
      std::fprintf(stderr, "cannot append message %ld\n", i);
      return 1;
    }
  }
  IgnoreStatus(hudsonBase.commitBatch());
  return hudsonBase.close() == status::kOk ? 0 : 1;
}
