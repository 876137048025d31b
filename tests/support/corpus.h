// The packets other systems wrote (shared/corpus beside the work tree),
// for the tests that check Velmor against real traffic. Header-only: the
// folder is found from the test program's VMR_SOURCE_DIR.
#pragma once

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace vmr::testing {

inline const std::string kCorpus = std::string(VMR_SOURCE_DIR) + "/../shared/corpus";

// Every *.pkt below the corpus folder, sorted; empty when it is absent.
inline std::vector<std::string> CorpusPackets() {
  namespace fs = std::filesystem;
  std::vector<std::string> found;
  std::error_code ec;
  if (!fs::is_directory(kCorpus, ec)) return found;
  for (const auto& entry : fs::recursive_directory_iterator(kCorpus, ec)) {
    if (entry.is_regular_file() && entry.path().extension() == ".pkt") {
      found.push_back(entry.path().string());
    }
  }
  std::sort(found.begin(), found.end());
  return found;
}

}  // namespace vmr::testing
