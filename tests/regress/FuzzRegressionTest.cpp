// Every input kept for a fuzz target, the seeds of its corpus and the minimised inputs
// of fixed crashes, run through the same entry function as the fuzzer, so the normal
// (and the sanitizer) test run covers them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "FuzzEntries.h"
#include "support/Fixtures.h"

namespace fs = std::filesystem;

namespace {

std::vector<fs::path> keptInputs(const std::string& target) {
  std::vector<fs::path> files;
  for (const char* kind : {"regressions", "corpus"}) {
    fs::path dir = fs::path(zemtest::sourceDir()) / "tests" / "fuzz" / kind / target;
    if (!fs::is_directory(dir)) continue;
    for (const auto& e : fs::directory_iterator(dir))
      if (e.is_regular_file() && e.path().filename().string()[0] != '.') files.push_back(e.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

class ScratchCleanup : public ::testing::Environment {
 public:
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(zemfuzz::scratchDir(), ec);
  }
};
const auto* const kCleanup = ::testing::AddGlobalTestEnvironment(new ScratchCleanup);

class FuzzInputs : public ::testing::TestWithParam<std::string> {};

TEST_P(FuzzInputs, KeptInputsRunClean) {
  const zemfuzz::Entry* entry = zemfuzz::findEntry(GetParam());
  ASSERT_NE(entry, nullptr);
  for (const fs::path& file : keptInputs(GetParam())) {
    // A crash ends the program: the last line on stderr names the input.
    std::fprintf(stderr, "%s: %s\n", entry->name, file.filename().c_str());
    const auto bytes = zemtest::readFileBytes(file.string());
    entry->run(bytes.data(), bytes.size());
  }
}

std::vector<std::string> targetNames() {
  std::vector<std::string> names;
  for (const auto& e : zemfuzz::entries()) names.push_back(e.name);
  return names;
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzInputs, ::testing::ValuesIn(targetNames()),
                         [](const ::testing::TestParamInfo<std::string>& p) { return p.param; });

}  // namespace
