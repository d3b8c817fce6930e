// The file scan source alone: windows moving forward over a joined pair of files, from
// the mapping and from the read-ahead blocks (a window across two blocks is joined),
// give the files' bytes; a window past the end of the input is refused and a copy
// there comes up short.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "index/PsFileScanSource.h"
#include "io/MultiFileReader.h"
#include "support/Fixtures.h"

using namespace zemtest;

namespace {

uint8_t patternByte(int64_t i) { return uint8_t((i * 2654435761u) >> 13); }

TEST(PsFileScanSource, ForwardWindowsAndCopiesGiveTheFilesBytes) {
  // Two files joined, 5 MiB and a bit: read-ahead blocks are 2 MiB, so windows cross
  // block boundaries and the boundary between the files.
  const int64_t firstSize = 3 * 1024 * 1024 + 777, secondSize = 2 * 1024 * 1024 + 123;
  std::vector<uint8_t> a(firstSize), b(secondSize);
  for (int64_t i = 0; i < firstSize; ++i) a[i] = patternByte(i);
  for (int64_t i = 0; i < secondSize; ++i) b[i] = patternByte(firstSize + i);
  const std::string pa = tempDir() + "/scan_a.vob", pb = tempDir() + "/scan_b.vob";
  writeFileBytes(pa, a);
  writeFileBytes(pb, b);
  const int64_t total = firstSize + secondSize;

  for (bool mapped : {false, true}) {
    SCOPED_TRACE(mapped ? "mapped" : "read ahead");
    std::optional<MappingOn> mapping;
    if (mapped) mapping.emplace();
    CMultiFileReader files;
    ASSERT_EQ(files.open({CString(pa), CString(pb)}), 1);
    CPsFileScanSource source(files);
    ASSERT_EQ(source.size(), total);
    auto same = [&](const uint8_t* got, int64_t pos, uint32_t n) {
      for (uint32_t k = 0; k < n; ++k)
        if (got[k] != patternByte(pos + k)) return false;
      return true;
    };
    const int64_t B = 2 * 1024 * 1024;
    for (int64_t pos : {int64_t(0), int64_t(65536), B - 1000, firstSize - 30000, 2 * B - 65535, total - 65536}) {
      SCOPED_TRACE(pos);
      uint32_t got = 0;
      const uint8_t* w = source.window(pos, 65536, got);
      ASSERT_NE(w, nullptr);
      ASSERT_EQ(got, 65536u);
      EXPECT_TRUE(same(w, pos, got));
      // A copy beyond the window, the window staying valid.
      std::vector<uint8_t> out(4000);
      ASSERT_EQ(source.copy(pos + 65000, out.data(), 4000), uint32_t(std::min<int64_t>(4000, total - pos - 65000)));
      EXPECT_TRUE(same(out.data(), pos + 65000, uint32_t(std::min<int64_t>(4000, total - pos - 65000))));
      EXPECT_TRUE(same(w, pos, got));
    }
    uint32_t got = 7;
    EXPECT_EQ(source.window(total - 100, 200, got), nullptr);
    EXPECT_EQ(got, 0u);
    source.finish();
    EXPECT_TRUE(source.unreadable().empty());
  }
}

}  // namespace
