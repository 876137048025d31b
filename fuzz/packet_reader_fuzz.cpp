// libFuzzer target over the packet reader: arbitrary bytes imported as a
// packet file with ImportPacket, every message checked as the toss would
// get it. fuzz/packet_reader_input.h describes the input and the checks; a
// broken check aborts with its text, so that libFuzzer keeps the input.
#include <cstdio>
#include <cstdlib>

#include "packet_reader_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string broken = vmr::fuzz::ExercisePacketReader(data, size);
  if (!broken.empty()) {
    std::fprintf(stderr, "packet reader: %s\n", broken.c_str());
    std::abort();
  }
  return 0;
}
