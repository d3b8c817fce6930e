// The MPEG video elementary-stream analyser: the run-time module "rarudovedav.dll"
// (librarudovedav.so beside the library) and the interface its callers and the module
// share.
//
// The module exports one C function, "CreateEsAnalyzer", which takes no arguments and
// returns a new analyser. The analyser's virtual operations, in slot order: the
// destructor (deleting the object), Analyze over a buffer that starts at a sequence
// header start code, and GetReport, which fills the report record of 32-bit fields from
// the first sequence header and the first picture of the analysed buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

// Filled by Analyze; the callers do not rely on it.
struct ES_ANALYZE_RESULT {
  uint32_t sequenceHeaderFound = 0;
  uint32_t bytesExamined = 0;
  uint32_t reserved[6] = {};
};

// The report, read by byte offset: field meanings are the MPEG-2 video syntax names.
struct ES_ANALYZER_REPORT {
  uint32_t sequenceHeaderFound;          // 0
  uint32_t horizontalSize;               // 4   horizontal_size_value
  uint32_t verticalSize;                 // 8   vertical_size_value
  uint32_t aspectRatioInformation;       // 12
  uint32_t frameRateCode;                // 16
  uint32_t bitRateValue;                 // 20  18 bits, units of 400 bit/s
  uint32_t vbvBufferSizeValue;           // 24
  uint32_t sequenceExtensionFound;       // 28
  uint32_t profileAndLevelIndication;    // 32
  uint32_t progressiveSequence;          // 36
  uint32_t chromaFormat;                 // 40
  uint32_t horizontalSizeExtension;      // 44
  uint32_t verticalSizeExtension;        // 48
  uint32_t bitRateExtension;             // 52
  uint32_t vbvBufferSizeExtension;       // 56
  uint32_t lowDelay;                     // 60
  uint32_t frameRateExtensionN;          // 64
  uint32_t frameRateExtensionD;          // 68
  uint32_t sequenceDisplayExtensionFound;  // 72
  uint32_t reserved1[15];                // 76..135
  uint32_t pictureCodingExtensionFound;  // 136
  uint32_t intraDcPrecision;             // 140
  uint32_t pictureStructure;             // 144 (3 = frame)
  uint32_t topFieldFirst;                // 148
  uint32_t repeatFirstField;             // 152
  uint32_t progressiveFrame;             // 156
  uint32_t pictureFound;                 // 160
  uint32_t pictureCodingType;            // 164 (1 I, 2 P, 3 B)
  uint32_t reserved2[6];                 // 168..191
};
static_assert(sizeof(ES_ANALYZER_REPORT) == 192);
static_assert(offsetof(ES_ANALYZER_REPORT, horizontalSize) == 4);
static_assert(offsetof(ES_ANALYZER_REPORT, verticalSize) == 8);
static_assert(offsetof(ES_ANALYZER_REPORT, aspectRatioInformation) == 12);
static_assert(offsetof(ES_ANALYZER_REPORT, frameRateCode) == 16);
static_assert(offsetof(ES_ANALYZER_REPORT, bitRateValue) == 20);
static_assert(offsetof(ES_ANALYZER_REPORT, vbvBufferSizeValue) == 24);
static_assert(offsetof(ES_ANALYZER_REPORT, sequenceExtensionFound) == 28);
static_assert(offsetof(ES_ANALYZER_REPORT, profileAndLevelIndication) == 32);
static_assert(offsetof(ES_ANALYZER_REPORT, progressiveSequence) == 36);
static_assert(offsetof(ES_ANALYZER_REPORT, chromaFormat) == 40);
static_assert(offsetof(ES_ANALYZER_REPORT, horizontalSizeExtension) == 44);
static_assert(offsetof(ES_ANALYZER_REPORT, verticalSizeExtension) == 48);
static_assert(offsetof(ES_ANALYZER_REPORT, bitRateExtension) == 52);
static_assert(offsetof(ES_ANALYZER_REPORT, vbvBufferSizeExtension) == 56);
static_assert(offsetof(ES_ANALYZER_REPORT, lowDelay) == 60);
static_assert(offsetof(ES_ANALYZER_REPORT, frameRateExtensionN) == 64);
static_assert(offsetof(ES_ANALYZER_REPORT, frameRateExtensionD) == 68);
static_assert(offsetof(ES_ANALYZER_REPORT, sequenceDisplayExtensionFound) == 72);
static_assert(offsetof(ES_ANALYZER_REPORT, pictureCodingExtensionFound) == 136);
static_assert(offsetof(ES_ANALYZER_REPORT, intraDcPrecision) == 140);
static_assert(offsetof(ES_ANALYZER_REPORT, pictureStructure) == 144);
static_assert(offsetof(ES_ANALYZER_REPORT, topFieldFirst) == 148);
static_assert(offsetof(ES_ANALYZER_REPORT, repeatFirstField) == 152);
static_assert(offsetof(ES_ANALYZER_REPORT, progressiveFrame) == 156);

class IZEM_EsAnalyzer {
 public:
  virtual ~IZEM_EsAnalyzer() = default;
  // Analyses size bytes at data, which start at a sequence header start code (or at
  // any MPEG video bytes: the first sequence header is searched). 1 when a sequence
  // header was found, else 0.
  virtual int Analyze(const uint8_t* data, int size, ES_ANALYZE_RESULT* result) = 0;
  // Fills the report of the last Analyze (all zero before one); 1, or 0 for a null report.
  virtual int GetReport(ES_ANALYZER_REPORT* report) = 0;
};

extern "C" {
using CreateEsAnalyzerFn = IZEM_EsAnalyzer* (*)();
}

namespace zem {

// Loads the analyser module by its name "rarudovedav.dll" from the library's folder,
// analyses the bytes and frees the module again. False (report zeroed) when the module
// or its function is missing or the analyser could not be made.
bool analyzeVideoWithModule(const uint8_t* data, size_t size, ES_ANALYZER_REPORT& report);

}  // namespace zem
