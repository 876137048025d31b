// libFuzzer target over the control lines: arbitrary message texts through
// ClassifyLine, ParseSeenBy, PrepareText and the SEEN-BY and PATH writers.
// fuzz/control_lines_input.h describes the input and the checks; a broken
// check aborts with its text, so that libFuzzer keeps the input.
#include <cstdio>
#include <cstdlib>

#include "control_lines_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string broken = vmr::fuzz::ExerciseControlLines(data, size);
  if (!broken.empty()) {
    std::fprintf(stderr, "control lines: %s\n", broken.c_str());
    std::abort();
  }
  return 0;
}
