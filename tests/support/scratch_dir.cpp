/*
 * Gives a test a directory of its own under the system's temporary directory and deletes it when
 * the object goes. The member functions turn relative names into paths below the root and pass
 * them to two free functions that read and write whole files in binary.
 */
#include "support/scratch_dir.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace vmr::testing {

ScratchDir::ScratchDir() {
  // mkdtemp writes the final name over the six X's in place, so it needs a writable string.
  std::string templ = (fs::temp_directory_path() / "velmor-test-XXXXXX").string();
  if (mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  root_ = templ;
}

ScratchDir::~ScratchDir() {
  // For looking at what a failing test left: VMR_KEEP_SCRATCH=1 keeps it.
  if (std::getenv("VMR_KEEP_SCRATCH") != nullptr) {
    std::fprintf(stderr, "scratch directory kept: %s\n", root_.c_str());
    return;
  }
  // With an error code remove_all reports failure without throwing, which a destructor must not
  // do.
  std::error_code ec;
  fs::remove_all(root_, ec);
}

std::string ScratchDir::path(const std::string& relative) const {
  return relative.empty() ? root_ : root_ + "/" + relative;
}

std::string ScratchDir::makeDir(const std::string& relative) const {
  fs::create_directories(path(relative));
  return path(relative) + "/";
}

void ScratchDir::writeFile(const std::string& relative, const std::string& bytes) const {
  // Parents are made first because ofstream creates a file but no directories.
  fs::create_directories(fs::path(path(relative)).parent_path());
  WriteWholeFile(path(relative), bytes);
}

std::string ScratchDir::readFile(const std::string& relative) const {
  return ReadWholeFile(path(relative));
}

bool ScratchDir::exists(const std::string& relative) const {
  return fs::exists(path(relative));
}

std::string ReadWholeFile(const std::string& p) {
  // A file that cannot be opened reads as an empty string.
  std::ifstream in(p, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void WriteWholeFile(const std::string& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace vmr::testing
