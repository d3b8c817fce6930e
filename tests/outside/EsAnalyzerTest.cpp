// The analyser module librarudovedav.so, loaded from beside the program as the probe
// and the media information do.
#include <gtest/gtest.h>

#include "outside/esanalyzer/EsAnalyzer.h"
#include "platform/DynamicLibrary.h"
#include "support/StreamBuilder.h"

namespace {

using namespace zemtest;

TEST(EsAnalyzer, ReportsFirstSequenceHeaderAndPicture) {
  // Two stray bytes come first, so the analyser has to search for the first start code instead of
  // expecting it at offset 0.
  Bytes es = cat({Bytes{0x12, 0x34}, sequenceHeader(704, 480, 3, 4, 15000, 112), sequenceExtension(1, false, 0x48),
                  hex("00 00 01 B5 23 05 05 05 0B 42 12 00"),  // sequence display extension
                  gopHeader(true), pictureHeader(1), pictureCodingExtension(3, true, true, true), slices(300),
                  // a second sequence and picture, which must not change the report
                  sequenceHeader(352, 288, 2, 3), sequenceExtension(1, true), pictureHeader(2),
                  pictureCodingExtension(1, false, false, false), slices(100)});
  ES_ANALYZER_REPORT r;
  ASSERT_TRUE(zem::analyzeVideoWithModule(es.data(), es.size(), r));
  // The report is read as 32-bit words at fixed byte offsets, not by field name, so moving or
  // resizing a field fails here even if the code still compiles. at(20), for example, reads word
  // 5.
  const auto* field = reinterpret_cast<const uint32_t*>(&r);
  auto at = [&](size_t offset) { return field[offset / 4]; };
  EXPECT_EQ(at(0), 1u);
  // Offsets 4 to 24 hold the arguments of the first sequenceHeader; had the second sequence
  // overwritten them, the width here would be 352.
  EXPECT_EQ(at(4), 704u);
  EXPECT_EQ(at(8), 480u);
  EXPECT_EQ(at(12), 3u);
  EXPECT_EQ(at(16), 4u);
  EXPECT_EQ(at(20), 15000u);
  EXPECT_EQ(at(24), 112u);
  EXPECT_EQ(at(28), 1u);
  EXPECT_EQ(at(32), 0x48u);
  EXPECT_EQ(at(36), 0u);
  EXPECT_EQ(at(40), 1u);
  EXPECT_EQ(at(72), 1u);
  EXPECT_EQ(at(136), 1u);
  // These four values come from the first pictureCodingExtension (3 and three true flags); the
  // second one would give 1 and three zeros.
  EXPECT_EQ(at(144), 3u);
  EXPECT_EQ(at(148), 1u);
  EXPECT_EQ(at(152), 1u);
  EXPECT_EQ(at(156), 1u);
}

TEST(EsAnalyzer, NothingFoundAndTinyBuffers) {
  ES_ANALYZER_REPORT r;
  // A run of 0x47 holds no 00 00 01 prefix. The call still succeeds, so its result tells that the
  // analysis ran, and the found flags tell whether it met anything.
  Bytes noise(5000, 0x47);
  ASSERT_TRUE(zem::analyzeVideoWithModule(noise.data(), noise.size(), r));
  EXPECT_EQ(r.sequenceHeaderFound, 0u);
  EXPECT_EQ(r.horizontalSize, 0u);
  // A sequence header cut short is not reported.
  Bytes cut = sequenceHeader(720, 576);
  // Nine bytes keep the four-byte start code and only five of the eight bytes that the fixed part
  // of a sequence header needs.
  cut.resize(9);
  ASSERT_TRUE(zem::analyzeVideoWithModule(cut.data(), cut.size(), r));
  EXPECT_EQ(r.sequenceHeaderFound, 0u);
  // Two bytes cannot even hold a start code prefix, so a scan that looks ahead must check the
  // length first.
  ASSERT_TRUE(zem::analyzeVideoWithModule(cut.data(), 2, r));
  EXPECT_EQ(r.sequenceHeaderFound, 0u);
  // A picture without a coding extension (MPEG-1 style) leaves the extension fields 0.
  Bytes mpeg1 = cat({sequenceHeader(352, 288, 1, 3), pictureHeader(1), slices(100)});
  ASSERT_TRUE(zem::analyzeVideoWithModule(mpeg1.data(), mpeg1.size(), r));
  EXPECT_EQ(r.sequenceHeaderFound, 1u);
  EXPECT_EQ(r.sequenceExtensionFound, 0u);
  EXPECT_EQ(r.pictureCodingExtensionFound, 0u);
}

TEST(EsAnalyzer, CalledThroughItsInterface) {
  zem::ModuleHandle m = zem::loadModule("rarudovedav.dll");
  ASSERT_NE(m, nullptr);
  auto create = reinterpret_cast<CreateEsAnalyzerFn>(zem::findSymbol(m, "CreateEsAnalyzer"));
  ASSERT_NE(create, nullptr);
  IZEM_EsAnalyzer* a = create();
  ASSERT_NE(a, nullptr);
  ES_ANALYZER_REPORT r;
  EXPECT_EQ(a->GetReport(&r), 1);  // before any analysis: all zero
  EXPECT_EQ(r.sequenceHeaderFound, 0u);
  EXPECT_EQ(a->GetReport(nullptr), 0);
  Bytes es = cat({sequenceHeader(720, 576), sequenceExtension(), pictureHeader(1), pictureCodingExtension()});
  ES_ANALYZE_RESULT res;
  EXPECT_EQ(a->Analyze(es.data(), int(es.size()), &res), 1);
  EXPECT_EQ(res.sequenceHeaderFound, 1u);
  // The length is a signed int, so a negative one can arrive and must be refused, as a null buffer
  // is; the result pointer may be null in these refused calls.
  EXPECT_EQ(a->Analyze(nullptr, 100, nullptr), 0);
  EXPECT_EQ(a->Analyze(es.data(), -1, nullptr), 0);
  // The object's code lives in the module, so it is deleted before the module is freed; the other
  // order could run a destructor that is no longer mapped.
  delete a;
  zem::freeModule(m);
}

}  // namespace
