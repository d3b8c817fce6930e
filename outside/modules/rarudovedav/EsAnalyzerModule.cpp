// The analyser module: finds the first sequence header of the buffer and reports it
// with its sequence extension and display extension, and the first picture after it
// with its picture coding extension.
#include <cstring>
#include <new>

#include "mpeg/MpegSyntax.h"
#include "outside/esanalyzer/EsAnalyzer.h"

namespace {

// Keeps the findings of the latest Analyze call in report_: Analyze hands out only a short result,
// and GetReport copies the details. Each Analyze starts from a zeroed report, so nothing from an
// earlier buffer shows through, and GetReport before the first call yields zeros.
class EsAnalyzer final : public IZEM_EsAnalyzer {
 public:
  EsAnalyzer() { std::memset(&report_, 0, sizeof report_); }
  ~EsAnalyzer() override = default;

  int Analyze(const uint8_t* data, int size, ES_ANALYZE_RESULT* result) override {
    std::memset(&report_, 0, sizeof report_);
    if (result) *result = ES_ANALYZE_RESULT{};
    // analyse computes n - 3 in an unsigned type, which would wrap to a huge limit for a shorter
    // buffer. A negative size is also stopped here, before the cast to size_t.
    if (!data || size < 4) return 0;
    analyse(data, size_t(size));
    if (result) {
      result->sequenceHeaderFound = report_.sequenceHeaderFound;
      // The size of the whole buffer, even when analyse returned early at the first picture.
      result->bytesExamined = uint32_t(size);
    }
    return report_.sequenceHeaderFound ? 1 : 0;
  }

  int GetReport(ES_ANALYZER_REPORT* report) override {
    if (!report) return 0;
    *report = report_;
    return 1;
  }

 private:
  // Walks the start codes through three states that only move forward: looking for a sequence
  // header, inside the sequence, inside the first picture. For sequence header, sequence
  // extension, picture header, picture coding extension it fills the report in that order and
  // returns at the last one without scanning the rest.
  void analyse(const uint8_t* d, size_t n) {
    using namespace zem;
    // findStartCode needs limit + 2 bytes: search positions below n - 3 so that the
    // start code and its id byte are inside the buffer.
    const size_t limit = n - 3;
    size_t i = findStartCode(d, 0, limit);
    bool inSequence = false;   // after the first sequence header, before its first picture
    bool inPicture = false;    // after the first picture header
    while (i < limit) {
      uint8_t id = d[i + 3];
      const uint8_t* body = d + i + 4;
      // Can be 0 when the id is the buffer's last byte, hence the bodySize tests before body[0] is
      // read.
      size_t bodySize = n - (i + 4);
      if (!report_.sequenceHeaderFound) {
        if (id == kSequenceHeaderCode) {
          // A header that does not parse leaves the state unchanged, so a later sequence header
          // can still be the one reported.
          if (auto h = parseSequenceHeader(body, bodySize)) {
            report_.sequenceHeaderFound = 1;
            report_.horizontalSize = h->horizontal_size_value;
            report_.verticalSize = h->vertical_size_value;
            report_.aspectRatioInformation = h->aspect_ratio_information;
            report_.frameRateCode = h->frame_rate_code;
            report_.bitRateValue = h->bit_rate_value;
            report_.vbvBufferSizeValue = h->vbv_buffer_size_value;
            inSequence = true;
          }
        }
      } else if (inSequence) {
        if (id == kExtensionStartCode && bodySize > 0) {
          // The extension's id is the upper four bits of its first byte: 0x14 gives 1, the
          // sequence extension.
          uint32_t ext = body[0] >> 4;
          if (ext == kSequenceExtensionId && !report_.sequenceExtensionFound) {
            if (auto e = parseSequenceExtension(body, bodySize)) {
              report_.sequenceExtensionFound = 1;
              report_.profileAndLevelIndication = e->profile_and_level_indication;
              report_.progressiveSequence = e->progressive_sequence;
              report_.chromaFormat = e->chroma_format;
              report_.horizontalSizeExtension = e->horizontal_size_extension;
              report_.verticalSizeExtension = e->vertical_size_extension;
              report_.bitRateExtension = e->bit_rate_extension;
              report_.vbvBufferSizeExtension = e->vbv_buffer_size_extension;
              report_.lowDelay = e->low_delay;
              report_.frameRateExtensionN = e->frame_rate_extension_n;
              report_.frameRateExtensionD = e->frame_rate_extension_d;
            }
          } else if (ext == kSequenceDisplayExtensionId) {
            // Only its presence is noted; its fields are not parsed.
            report_.sequenceDisplayExtensionFound = 1;
          }
        } else if (id == kPictureStartCode) {
          if (auto p = parsePictureHeader(body, bodySize)) {
            report_.pictureFound = 1;
            report_.pictureCodingType = p->picture_coding_type;
          }
          // The state advances even if the picture header did not parse, so a later picture is
          // never reported in place of the first.
          inSequence = false;
          inPicture = true;
        }
      } else if (inPicture) {
        if (id == kExtensionStartCode && bodySize > 0 && (body[0] >> 4) == kPictureCodingExtensionId) {
          if (auto e = parsePictureCodingExtension(body, bodySize)) {
            report_.pictureCodingExtensionFound = 1;
            report_.intraDcPrecision = e->intra_dc_precision;
            report_.pictureStructure = e->picture_structure;
            report_.topFieldFirst = e->top_field_first;
            report_.repeatFirstField = e->repeat_first_field;
            report_.progressiveFrame = e->progressive_frame;
          }
          // Ends the scan whether or not the extension parsed.
          return;
        }
        // Slices or the next picture: the first picture has no coding extension.
        if (id != kExtensionStartCode && id != 0xB2 /* user data */) return;
      }
      // Resumes at the id byte, past the three-byte prefix, so the same start code is not found
      // again.
      i = findStartCode(d, i + 3, limit);
    }
  }

  ES_ANALYZER_REPORT report_;
};

}  // namespace

// Returns null when out of memory; otherwise the caller owns the object.
extern "C" __attribute__((visibility("default"))) IZEM_EsAnalyzer* CreateEsAnalyzer() {
  return new (std::nothrow) EsAnalyzer();
}
