/*
 * Answers a host's questions about MPEG files and makes reader objects for them. A host gets the
 * module from the exported function, asks for a format by file name or by the first bytes, and
 * passes a format code back to have an elementary or program stream reader made. The state is the
 * description filled in by the constructor, whose two format entries also decide which codes
 * CreateReaderClass accepts. Calls return 1 for success and 0 for refusal.
 */
#include "plugin/PsPluginReaderModule.h"

#include <algorithm>
#include <new>
#include <string_view>

#include "mpeg/MpegSyntax.h"
#include "plugin/EsPluginReaderClass.h"
#include "plugin/PluginSupport.h"
#include "plugin/PsPluginReaderClass.h"

namespace {

constexpr uint32_t kSignature = 0x30303031;  // "1000"

// The offset of the first 00 00 01 <code> that lies wholly in the window, or -1.
int64_t findCode(const uint8_t* data, size_t length, uint8_t code) {
  // Keeps length - 3 from wrapping below zero. With length 4 the limit is 1, so offset 0 is the
  // one candidate and data[3] the last byte read.
  if (length < 4) return -1;
  // Candidates start at 0 .. length - 4, so the finder reads at most length - 2 + 2 bytes.
  const size_t limit = length - 3;
  for (size_t i = zem::findStartCode(data, 0, limit); i < limit; i = zem::findStartCode(data, i + 1, limit)) {
    if (data[i + 3] == code) return int64_t(i);
  }
  return -1;
}

}  // namespace

qePsPluginReaderModule::qePsPluginReaderModule() {
  info_.signature = kSignature;
  zem::plugin::copyName(info_.name, "PS Plugin Reader Module");
  info_.classCount = 2;
  info_.classFormats[0] = PLUGIN_FORMAT_MPEG_ES;
  info_.classFormats[1] = PLUGIN_FORMAT_MPEG_PS;
  info_.value104 = 3;
}

int32_t qePsPluginReaderModule::GetModuleInfo(PLUGIN_MODULE_INFO* info) {
  if (!info) return 0;
  *info = info_;
  return 1;
}

int32_t qePsPluginReaderModule::GetFileFormat(CComBSTR path, uint32_t* format) {
  if (!format) return 0;
  *format = 0;
  const std::u16string_view p = path.view();
  const size_t dot = p.rfind(u'.');
  // A path without a dot is compared whole, so a file named just VOB counts as a program stream.
  const CString ext = CString(dot == std::u16string_view::npos ? p : p.substr(dot + 1)).MakeUpperAscii();
  if (ext == CString(u"ES") || ext == CString(u"M2V")) {
    *format = PLUGIN_FORMAT_MPEG_ES;
    return 1;
  }
  if (ext == CString(u"PS") || ext == CString(u"M2P") || ext == CString(u"VOB")) {
    *format = PLUGIN_FORMAT_MPEG_PS;
    return 1;
  }
  return 0;
}

int32_t qePsPluginReaderModule::DetectFormat(const uint8_t* data, uint32_t length, uint32_t* format) {
  if (!format) return 0;
  *format = 0;
  if (!data) return 0;
  const size_t window = std::min(length, kDetectWindow);
  // The pack header is looked for first because a program stream can carry the sequence headers of
  // its video too.
  const int64_t pack = findCode(data, window, zem::kPackStartCode);
  if (pack >= 0) {
    // An MPEG-1 pack header is 12 bytes long: a system header right behind it.
    const size_t at = size_t(pack);
    const bool systemHeader = at + 16 <= window && data[at + 12] == 0 && data[at + 13] == 0 &&
                              data[at + 14] == 1 && data[at + 15] == zem::kSystemHeaderCode;
    *format = systemHeader ? PLUGIN_FORMAT_MPEG_PS_SYSTEM : PLUGIN_FORMAT_MPEG_PS;
    return 1;
  }
  if (findCode(data, window, zem::kSequenceHeaderCode) >= 0) {
    *format = PLUGIN_FORMAT_MPEG_ES;
    return 1;
  }
  return 0;
}

int32_t qePsPluginReaderModule::CreateReaderClass(uint32_t format, PLUGIN_FILE_READER_CLASS** out) {
  if (!out) return 0;
  if (format != info_.classFormats[0] && format != info_.classFormats[1]) return 0;
  PLUGIN_FILE_READER_CLASS* made = nullptr;
  try {
    if (format == info_.classFormats[0])
      made = new qeEsPluginReaderClass();
    else
      made = new qePsPluginReaderClass();
  } catch (const std::bad_alloc&) {
    made = nullptr;
  }
  *out = made;
  // Out of memory: no class, and no success reported for it.
  return made ? 1 : 0;
}

int32_t qePsPluginReaderModule::ConfigureModule(int32_t, void*, int32_t) { return 1; }

ZEM_C_API PLUGIN_FILE_READER_MODULE* GetPluginReadModule() {
  // The nothrow form gives the host a null pointer when memory runs out.
  return new (std::nothrow) qePsPluginReaderModule();
}
