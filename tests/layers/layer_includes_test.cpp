// Every source file includes only its own folder and the layers below it:
//   host <- core <- datafiles <- msgbase <- import <- outbound <- services <- processor <- apps
// setup and tools stand beside the processor and see nothing above datafiles.
// A dependency pointing upward would make the CMake libraries link in a
// circle, or hide a module in the wrong floor; this test names the line.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;

const std::map<std::string, std::set<std::string>>& allowedLayers() {
  static const std::map<std::string, std::set<std::string>> table = [] {
    const std::vector<std::string> chain = {"host",   "core",     "datafiles", "msgbase",
                                            "import", "outbound", "services",  "processor"};
    std::map<std::string, std::set<std::string>> t;
    std::set<std::string> below;
    for (const auto& layer : chain) {
      below.insert(layer);
      t[layer] = below;
    }
    t["setup"] = t["datafiles"];
    t["setup"].insert("setup");
    t["tools"] = t["datafiles"];
    t["tools"].insert("tools");
    t["apps"] = t["processor"];
    t["apps"].insert({"apps", "setup", "tools"});
    return t;
  }();
  return table;
}

struct Violation {
  std::string file;
  int line;
  std::string included;
};

std::vector<Violation> findViolations(const fs::path& srcRoot) {
  static const std::regex includeLine(R"(^\s*#\s*include\s*"([a-z_]+)/[^"]+")");
  std::vector<Violation> found;
  for (const auto& entry : fs::recursive_directory_iterator(srcRoot)) {
    if (!entry.is_regular_file()) continue;
    const auto ext = entry.path().extension().string();
    if (ext != ".h" && ext != ".cpp") continue;
    const std::string layer = fs::relative(entry.path(), srcRoot).begin()->string();
    const auto rule = allowedLayers().find(layer);
    std::ifstream in(entry.path());
    std::string text;
    int lineNo = 0;
    while (std::getline(in, text)) {
      ++lineNo;
      std::smatch m;
      if (!std::regex_search(text, m, includeLine)) continue;
      if (rule == allowedLayers().end() || !rule->second.count(m[1].str())) {
        found.push_back({fs::relative(entry.path(), srcRoot).string(), lineNo, m[1].str()});
      }
    }
  }
  return found;
}

TEST(LayerIncludes, EverySourceIncludesOnlyItsOwnLayerAndThoseBelow) {
  const fs::path srcRoot = fs::path(VMR_SOURCE_DIR) / "src";
  ASSERT_TRUE(fs::is_directory(srcRoot));
  // Each folder of src/ must have a rule; a new folder gets one on purpose.
  for (const auto& entry : fs::directory_iterator(srcRoot)) {
    if (entry.is_directory()) {
      EXPECT_TRUE(allowedLayers().count(entry.path().filename().string()))
          << "no layer rule for src/" << entry.path().filename().string();
    }
  }
  for (const auto& v : findViolations(srcRoot)) {
    ADD_FAILURE() << v.file << ":" << v.line << " includes " << v.included
                  << "/, which its layer may not use";
  }
}

TEST(LayerIncludes, AnUpwardIncludeIsFound) {
  // The checker itself: a planted upward include in a scratch tree is named.
  const fs::path root = fs::temp_directory_path() / ("vmr_layers_" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "msgbase");
  fs::create_directories(root / "tools");
  std::ofstream(root / "msgbase" / "a.cpp") << "#include \"msgbase/a.h\"\n#include \"outbound/bundles.h\"\n";
  std::ofstream(root / "tools" / "b.h") << "  #  include \"processor/run_driver.h\"\n#include <string>\n";
  const auto found = findViolations(root);
  fs::remove_all(root);
  ASSERT_EQ(found.size(), 2u);
  std::set<std::string> included;
  for (const auto& v : found) included.insert(v.included);
  EXPECT_EQ(included, (std::set<std::string>{"outbound", "processor"}));
}

}  // namespace
