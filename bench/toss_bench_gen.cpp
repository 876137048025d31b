// Makes the input of bench/toss_vs_crashmail.sh: echomail packets from
// three linked systems and the node and area files of the Velmor systems
// that toss them.
//
//   toss_bench_gen OUTDIR N HUDSON
//
// OUTDIR/packets/   N echomail messages in type 2+ packets of 1000
//                   messages, from 2:201/300, 400 and 500 in turn, to
//                   2:201/100, each with its packet password; messages go
//                   round the 20 echoes BENCH.01 .. BENCH.20 and each
//                   carries a MSGID, SEEN-BY and PATH of its sender
// OUTDIR/velmor-msg/     NODE.VMR and AREAS.VMR: all 20 echoes *.MSG
//                        directories (areas 201..220, folders area01/ ..)
// OUTDIR/velmor-hudson/  the same, but the first echoes are boards of the
//                        Hudson base, so many that they hold about HUDSON
//                        of the messages
//
// Every message differs in date (spread over years, months, days and
// hours), sender and subject, so that no two share a dupe key by chance.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "datafiles/area_record.h"
#include "datafiles/node_record.h"

namespace {

namespace fs = std::filesystem;

constexpr int kEchoes = 20;
constexpr int kPerPacket = 1000;
const unsigned kLinks[] = {300, 400, 500};
constexpr unsigned kUs = 100;
const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

void Word(std::string& b, unsigned v) {
  b.push_back(static_cast<char>(v & 0xFF));
  b.push_back(static_cast<char>((v >> 8) & 0xFF));
}

std::string Password(unsigned link) { return "P1" + std::to_string(link / 100); }

// The 58-byte type 2+ packet header.
std::string Header(unsigned link) {
  std::string b;
  for (unsigned v : {link, kUs, 2024u, 4u, 17u, 10u, 20u, 30u, 0u, 2u, 201u, 201u}) Word(b, v);
  b.push_back(static_cast<char>(0xFE));  // product code: none registered
  b.push_back(0);                       // serial
  std::string password = Password(link);
  password.resize(8, '\0');
  b += password;
  Word(b, 2);        // qOrigZone
  Word(b, 2);        // qDestZone
  b.append(2, '\0'); // filler
  Word(b, 0x0100);   // capability word, byte-swapped copy
  b.append(2, '\0'); // product code high, revision minor
  Word(b, 0x0001);   // capability word
  for (unsigned v : {2u, 2u, 0u, 0u}) Word(b, v);  // zones, points
  b.append(4, '\0');  // product data
  return b;
}

std::string Two(int v) { return (v < 10 ? "0" : "") + std::to_string(v); }

// Packed message number `i` (0-based, counted over the whole run).
std::string Message(unsigned link, long i) {
  const int day = 1 + static_cast<int>(i % 28);
  const int month = static_cast<int>((i / 28) % 12);
  const int hour = static_cast<int>((i / 336) % 24);
  const int year = static_cast<int>(90 + (i / 8064) % 10);
  const int minute = static_cast<int>(i % 60);
  const int second = static_cast<int>((i / 7) % 60);
  const std::string date = Two(day) + " " + kMonths[month] + " " + Two(year) + "  " + Two(hour) +
                           ":" + Two(minute) + ":" + Two(second);
  char tag[16];
  std::snprintf(tag, sizeof tag, "BENCH.%02d", static_cast<int>(i % kEchoes) + 1);
  char msgid[48];
  std::snprintf(msgid, sizeof msgid, "\x01MSGID: 2:201/%u %08lx\r", link, i);
  const std::string l = std::to_string(link);
  std::string text = std::string("AREA:") + tag + "\r" + msgid;
  // Short texts: with its SEEN-BY and PATH a message takes two 256-byte
  // blocks of MSGTXT.BBS, whose block numbers are words, so that 30,000
  // messages fit into one Hudson base.
  for (int line = 0; line < 2; ++line) {
    text += "Line " + std::to_string(line) + " of message " + std::to_string(i) +
            ": the quick brown fox jumps over the lazy dog.\r";
  }
  text += "--- bench\r * Origin: Bench system " + l + " (2:201/" + l + ")\r";
  text += "SEEN-BY: 201/" + l + "\r\x01PATH: 201/" + l + "\r";

  std::string b;
  Word(b, 2);  // message mark
  for (unsigned v : {link, kUs, 201u, 201u, 0u, 0u}) Word(b, v);
  b += date;
  b.push_back('\0');
  b += "All";
  b.push_back('\0');
  b += "Poster " + std::to_string(i);
  b.push_back('\0');
  b += "Bench message " + std::to_string(i);
  b.push_back('\0');
  b += text;
  b.push_back('\0');
  return b;
}

void WriteFile(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// NODE.VMR and AREAS.VMR with the first `boards` echoes as Hudson boards.
void WriteSystem(const fs::path& dir, int boards) {
  fs::create_directories(dir);
  std::string areas(500 * vmr::kAreaRecordSize, '\0');
  std::string nodes;
  int numbers[kEchoes];
  for (int e = 0; e < kEchoes; ++e) {
    numbers[e] = e < boards ? e + 1 : 201 + e;
    char name[16], folder[16];
    std::snprintf(name, sizeof name, "BENCH.%02d", e + 1);
    std::snprintf(folder, sizeof folder, "area%02d/", e + 1);
    vmr::AreaRecord r;
    r.echoName = name;
    r.originLine = "Bench";
    r.setOriginAddress(vmr::NetAddress{2, 201, kUs, 0});
    if (e >= boards) {
      r.exportToDirectory = true;
      r.directoryPath = folder;
    }
    const auto bytes = r.encode();
    areas.replace(static_cast<std::size_t>(numbers[e] - 1) * vmr::kAreaRecordSize,
                  vmr::kAreaRecordSize, reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  for (unsigned link : kLinks) {
    vmr::NodeRecord r = vmr::NewNodeRecord(vmr::NetAddress{2, 201, kUs, 0});
    r.address = vmr::NetAddress{2, 201, static_cast<std::uint16_t>(link), 0};
    r.arcmailPassword = Password(link);
    for (int e = 0; e < kEchoes; ++e) r.setLinked(numbers[e], true);
    const auto bytes = r.encode();
    nodes.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  WriteFile(dir / "AREAS.VMR", areas);
  WriteFile(dir / "NODE.VMR", nodes);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: toss_bench_gen OUTDIR N HUDSON\n");
    return 2;
  }
  const fs::path out = argv[1];
  const long n = std::atol(argv[2]);
  const long hudson = std::atol(argv[3]);
  fs::create_directories(out / "packets");
  long i = 0;
  for (int packet = 0; i < n; ++packet) {
    const unsigned link = kLinks[packet % 3];
    std::string bytes = Header(link);
    for (int k = 0; k < kPerPacket && i < n; ++k, ++i) bytes += Message(link, i);
    bytes.append(2, '\0');  // end of packet
    char name[32];
    std::snprintf(name, sizeof name, "%04x%04x.pkt", link, packet);
    WriteFile(out / "packets" / name, bytes);
  }
  WriteSystem(out / "velmor-msg", 0);
  // Messages go round the echoes, so each echo holds n / kEchoes of them.
  const int boards =
      n > 0 ? static_cast<int>((hudson * kEchoes + n / 2) / n) : 0;
  WriteSystem(out / "velmor-hudson", boards < kEchoes ? boards : kEchoes);
  std::printf("%ld messages, %d of %d echoes in Hudson boards\n", n, boards, kEchoes);
  return 0;
}
