// A scratch directory for one test, removed with everything in it when the
// test ends. Paths returned end without a separator; `path("A/B")` joins.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vmr::testing {

class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& root() const { return root_; }
  // root + "/" + relative
  std::string path(const std::string& relative) const;
  // root + "/" + relative + "/", created with its parents.
  std::string makeDir(const std::string& relative) const;
  void writeFile(const std::string& relative, const std::string& bytes) const;
  std::string readFile(const std::string& relative) const;
  bool exists(const std::string& relative) const;

 private:
  std::string root_;
};

std::string ReadWholeFile(const std::string& path);
void WriteWholeFile(const std::string& path, const std::string& bytes);

}  // namespace vmr::testing
