// The module object: its records byte for byte, the table order of both abstract
// classes, and the format rules (by name and by content).
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "api/ZemPlugin.h"
#include "plugin/PluginSupport.h"
#include "plugin/PsPluginReaderModule.h"
#include "support/StreamBuilder.h"

using zemtest::Bytes;
using zemtest::cat;
using zemtest::hex;

namespace {

// The vtable slot of a virtual member function (Itanium ABI: the pointer holds
// 1 + the byte offset of its slot). The virtual destructor takes slots 0 and 1.
template <typename F>
size_t slotOf(F f) {
  static_assert(sizeof(F) == 2 * sizeof(uintptr_t));
  uintptr_t words[2];
  std::memcpy(words, &f, sizeof words);
  EXPECT_EQ(words[0] % sizeof(void*), 1u) << "not a virtual function";
  return (words[0] - 1) / sizeof(void*);
}

template <typename T>
Bytes image(const T& t) {
  Bytes b(sizeof t);
  std::memcpy(b.data(), &t, sizeof t);
  return b;
}

Bytes le32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }
Bytes text(const char* s, size_t field) {
  Bytes b(field, 0);
  std::memcpy(b.data(), s, std::strlen(s));
  return b;
}

TEST(PluginInterface, OperationsStandInTableOrder) {
  // Position 0 of each table is the destructor (two entries in this ABI).
  EXPECT_EQ(slotOf(&PLUGIN_FILE_READER_MODULE::GetModuleInfo), 2u);
  EXPECT_EQ(slotOf(&PLUGIN_FILE_READER_MODULE::GetFileFormat), 3u);
  EXPECT_EQ(slotOf(&PLUGIN_FILE_READER_MODULE::DetectFormat), 4u);
  EXPECT_EQ(slotOf(&PLUGIN_FILE_READER_MODULE::CreateReaderClass), 5u);
  EXPECT_EQ(slotOf(&PLUGIN_FILE_READER_MODULE::ConfigureModule), 6u);

  EXPECT_EQ(slotOf(&PLUGIN_FILE_READER_CLASS::GetClassInfo), 2u);
  EXPECT_EQ(slotOf(&PLUGIN_FILE_READER_CLASS::OpenFile), 3u);
  EXPECT_EQ(slotOf(&PLUGIN_FILE_READER_CLASS::StartIndex), 4u);
  EXPECT_EQ(slotOf(&PLUGIN_FILE_READER_CLASS::GetIndexProgress), 5u);
  EXPECT_EQ(slotOf(&PLUGIN_FILE_READER_CLASS::StopIndex), 6u);
  EXPECT_EQ(slotOf(&PLUGIN_FILE_READER_CLASS::GetMediaInfo), 7u);
  EXPECT_EQ(slotOf(&PLUGIN_FILE_READER_CLASS::GetVideoFrame), 8u);
  EXPECT_EQ(slotOf(&PLUGIN_FILE_READER_CLASS::GetAudioSamples), 9u);
  EXPECT_EQ(slotOf(&PLUGIN_FILE_READER_CLASS::ConfigureReader), 10u);
}

TEST(PluginModule, RecordsByteForByte) {
  std::unique_ptr<PLUGIN_FILE_READER_MODULE> m(GetPluginReadModule());
  ASSERT_NE(m, nullptr);
  PLUGIN_MODULE_INFO mi;
  std::memset(static_cast<void*>(&mi), 0xCC, sizeof mi);
  ASSERT_EQ(m->GetModuleInfo(&mi), 1);
  Bytes formats = cat({le32(2097), le32(2098), Bytes(14 * 4, 0)});
  Bytes want = cat({hex("31 30 30 30"), text("PS Plugin Reader Module", 32), le32(2), formats, le32(3), Bytes(24, 0)});
  EXPECT_EQ(image(mi), want);
  EXPECT_EQ(m->GetModuleInfo(nullptr), 0);

  struct Case {
    uint32_t format;
    const char* name;
    uint32_t flags;
  } cases[] = {{2097, "ES  Plugin File Reader", 11}, {2098, "PS  Plugin File Reader", 15}};
  for (const Case& c : cases) {
    PLUGIN_FILE_READER_CLASS* raw = nullptr;
    ASSERT_EQ(m->CreateReaderClass(c.format, &raw), 1) << c.format;
    std::unique_ptr<PLUGIN_FILE_READER_CLASS> cls(raw);
    ASSERT_NE(cls, nullptr);
    PLUGIN_CLASS_INFO ci;
    std::memset(static_cast<void*>(&ci), 0xCC, sizeof ci);
    ASSERT_EQ(cls->GetClassInfo(&ci), 1);
    EXPECT_EQ(image(ci), cat({text(c.name, 32), le32(c.format), le32(c.flags), Bytes(24, 0)})) << c.format;
    EXPECT_EQ(cls->GetClassInfo(nullptr), 0);
  }
}

TEST(PluginModule, CreateReaderClassOnlyForTheTwoClassFormats) {
  qePsPluginReaderModule m;
  for (uint32_t format : {0u, 2049u, 2096u, 2099u, 2101u, 0xFFFFFFFFu}) {
    PLUGIN_FILE_READER_CLASS* out = reinterpret_cast<PLUGIN_FILE_READER_CLASS*>(uintptr_t(0x1234));
    EXPECT_EQ(m.CreateReaderClass(format, &out), 0) << format;
    EXPECT_EQ(out, reinterpret_cast<PLUGIN_FILE_READER_CLASS*>(uintptr_t(0x1234))) << format;
  }
  EXPECT_EQ(m.CreateReaderClass(2097, nullptr), 0);
  EXPECT_EQ(m.ConfigureModule(7, nullptr, 0), 1);
}

TEST(PluginModule, FileFormatFromTheTextAfterTheLastDot) {
  struct Case {
    const char* path;
    int result;
    uint32_t format;
  } cases[] = {
      {"/v/movie.m2v", 1, 2097}, {"/v/movie.ES", 1, 2097},  {"clip.es", 1, 2097},
      {"/v/VTS_01_1.VOB", 1, 2098}, {"/v/a.Vob", 1, 2098}, {"x.m2p", 1, 2098}, {"x.PS", 1, 2098},
      {"/v/movie.mpg", 0, 0},   {"/v/movie.m2v.idx", 0, 0}, {"/v/movie", 0, 0},
      {"vob", 1, 2098},  // no dot: the whole path is compared
      {"/v.vob/movie", 0, 0}, {"/v/movie.", 0, 0}, {"/v/movie.vobx", 0, 0}, {"", 0, 0},
  };
  qePsPluginReaderModule m;
  for (const Case& c : cases) {
    uint32_t format = 777;
    EXPECT_EQ(m.GetFileFormat(CComBSTR(c.path), &format), c.result) << c.path;
    EXPECT_EQ(format, c.format) << c.path;
  }
  EXPECT_EQ(m.GetFileFormat(CComBSTR("a.vob"), nullptr), 0);
}

// The buffer is exactly length bytes on the heap, so that a read past it is caught by
// the address sanitizer.
int detect(const Bytes& data, uint32_t& format) {
  qePsPluginReaderModule m;
  std::unique_ptr<uint8_t[]> exact(new uint8_t[data.size() ? data.size() : 1]);
  if (!data.empty()) std::memcpy(exact.get(), data.data(), data.size());
  return m.DetectFormat(exact.get(), uint32_t(data.size()), &format);
}

TEST(PluginModule, DetectFormatFromTheFirstBytes) {
  const Bytes mpeg1Pack = hex("00 00 01 BA 21 00 01 00 01 80 1B 91");          // 12 bytes
  const Bytes mpeg2Pack = hex("00 00 01 BA 44 00 04 00 04 01 01 89 C3 F8");    // 14 bytes
  const Bytes systemHeader = hex("00 00 01 BB 00 0C 80 1B 91 04 E1 FF");
  const Bytes seq = hex("00 00 01 B3 16 01 20 23 13 88 0B 80");
  struct Case {
    const char* name;
    Bytes data;
    int result;
    uint32_t format;
  } cases[] = {
      {"MPEG-1 pack + system header", cat({mpeg1Pack, systemHeader}), 1, 2101},
      {"MPEG-2 pack + system header", cat({mpeg2Pack, systemHeader}), 1, 2098},
      {"MPEG-2 pack alone", mpeg2Pack, 1, 2098},
      {"pack after garbage", cat({Bytes(100, 0xAB), mpeg1Pack, systemHeader}), 1, 2101},
      {"system header cut by the end", cat({mpeg1Pack, hex("00 00 01")}), 1, 2098},
      {"bare sequence header", seq, 1, 2097},
      {"pack after a sequence header wins", cat({seq, Bytes(50, 0xFF), mpeg2Pack}), 1, 2098},
      {"bare start code at the very end", cat({Bytes(10, 0xFF), hex("00 00 01 B3")}), 1, 2097},
      {"3 bytes", hex("00 00 01"), 0, 0},
      {"zeros", Bytes(4096, 0), 0, 0},
      {"empty", Bytes(), 0, 0},
      {"other start codes", hex("00 00 01 E0 00 00 01 B5 00 00 01 00"), 0, 0},
  };
  for (const Case& c : cases) {
    uint32_t format = 777;
    EXPECT_EQ(detect(c.data, format), c.result) << c.name;
    EXPECT_EQ(format, c.format) << c.name;
  }
}

TEST(PluginModule, DetectFormatLooksAtNoMoreThan4096Bytes) {
  const Bytes mpeg1Pack = hex("00 00 01 BA 21 00 01 00 01 80 1B 91");
  const Bytes systemHeader = hex("00 00 01 BB 00 0C 80 1B 91 04 E1 FF");
  uint32_t format = 0;
  // A pack header that ends exactly at byte 4096 is seen; its system header lies beyond
  // the window and does not count.
  EXPECT_EQ(detect(cat({Bytes(4092, 0xFF), mpeg1Pack, systemHeader}), format), 1);
  EXPECT_EQ(format, 2098u);
  // One byte later the pack header straddles the window: only the sequence header
  // before it is seen, and one after the window not at all.
  EXPECT_EQ(detect(cat({hex("00 00 01 B3"), Bytes(4089, 0xFF), mpeg1Pack}), format), 1);
  EXPECT_EQ(format, 2097u);
  EXPECT_EQ(detect(cat({Bytes(4093, 0xFF), mpeg1Pack}), format), 0);
  EXPECT_EQ(format, 0u);
  EXPECT_EQ(detect(cat({Bytes(5000, 0xFF), hex("00 00 01 B3")}), format), 0);

  qePsPluginReaderModule m;
  // A null buffer and a null out are refused without touching anything.
  EXPECT_EQ(m.DetectFormat(nullptr, 100, &format), 0);
  EXPECT_EQ(format, 0u);
  EXPECT_EQ(m.DetectFormat(mpeg1Pack.data(), uint32_t(mpeg1Pack.size()), nullptr), 0);
}

TEST(PluginFrameBuffer, GrowsToTheFramePlus64KiBWithAnOverflowCheck) {
  zem::plugin::FrameBuffer b;
  EXPECT_EQ(b.capacity(), 0u);
  uint8_t* p = b.reserve(100);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(b.capacity(), 100u + 65536u);
  EXPECT_EQ(b.reserve(100 + 65536), p);  // fits: the same block
  ASSERT_NE(b.reserve(100 + 65537), nullptr);
  EXPECT_EQ(b.capacity(), 100u + 65537u + 65536u);
  // size + 65536 would wrap 32 bits: refused, and nothing is left behind.
  EXPECT_EQ(b.reserve(0xFFFFFFFFu - 65535u), nullptr);
  EXPECT_EQ(b.capacity(), 0u);
  EXPECT_EQ(b.data(), nullptr);
  EXPECT_EQ(b.reserve(0xFFFFFFFFu), nullptr);
}

}  // namespace
