// `cmake --install` into a prefix the build never heard of: the programs
// run from there, vmrsetup finds its help file from its own folder, and
// the manual pages, the documentation and the example configuration are
// in their places.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/scratch_dir.h"

namespace vmr {
namespace {

using ::testing::HasSubstr;

int Shell(const std::string& command, std::string& output, const testing::ScratchDir& dir) {
  const std::string file = dir.path("output.txt");
  const int raw = std::system((command + " >'" + file + "' 2>&1 </dev/null").c_str());
  output = testing::ReadWholeFile(file);
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

TEST(Install, WorksAtAnyPrefix) {
  testing::ScratchDir dir;
  const std::string prefix = dir.path("some/where/else");
  std::filesystem::create_directories(prefix);
  std::string out;
  ASSERT_EQ(Shell("'" + std::string(VMR_CMAKE_COMMAND) + "' --install '" + VMR_BINARY_DIR +
                    "' --prefix '" + prefix + "'",
                out, dir),
            0)
      << out;
  for (const char* file :
       {"bin/velmor", "bin/velmor286", "bin/vmrsetup", "bin/vmrtofd", "bin/vmrconv", "bin/vmrcheck",
        "share/velmor/VMRSETUP.HLP", "share/man/man1/velmor.1", "share/man/man1/vmrsetup.1",
        "share/man/man1/vmrtofd.1", "share/man/man1/vmrconv.1", "share/man/man1/vmrcheck.1",
        "share/man/man5/velmor.cfg.5",
        "share/doc/velmor/README.md", "share/doc/velmor/CONFIG.md",
        "share/doc/velmor/examples/VELMOR.CFG"}) {
    EXPECT_TRUE(std::filesystem::is_regular_file(prefix + "/" + file)) << file;
  }

  // The help file is found beside bin/, from a data folder without one
  // and with the build tree's copy out of reach.
  const std::string data = dir.path("data");
  std::filesystem::create_directories(data);
  ASSERT_EQ(Shell("cd '" + data + "' && env -u VELMOR '" + prefix + "/bin/vmrsetup' --help", out, dir),
            0);
  EXPECT_THAT(out, HasSubstr("  " + prefix + "/share/velmor/VMRSETUP.HLP\n"));
  // Moved elsewhere, the installation still finds it.
  const std::string moved = dir.path("moved");
  std::filesystem::rename(prefix, moved);
  ASSERT_EQ(Shell("cd '" + data + "' && env -u VELMOR '" + moved + "/bin/vmrsetup' --help", out, dir),
            0);
  EXPECT_THAT(out, HasSubstr("  " + moved + "/share/velmor/VMRSETUP.HLP\n"));
  for (const char* program : {"velmor", "velmor286", "vmrtofd", "vmrconv"}) {
    ASSERT_EQ(Shell("cd '" + data + "' && '" + moved + "/bin/" + program + "' --version", out, dir), 0);
    EXPECT_EQ(out, std::string(program) + " (Velmor) 1.01a\n");
  }
  EXPECT_TRUE(std::filesystem::is_empty(data));
}

}  // namespace
}  // namespace vmr
