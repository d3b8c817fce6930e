// A host that loads the library with dlopen, reads decoded audio (which loads the audio
// buffer decoder module beside the library) and unloads the library again: the unload
// frees the process-wide loader and with it the decoder module, so nothing of the
// library stays mapped and nothing it allocated is left behind (LeakSanitizer in the
// sanitizer build sees what is left).
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "api/ZemPlugin.h"
#include "support/Fixtures.h"
#include "PluginTestUtil.h"

using namespace zemtest;

namespace {

TEST(PluginUnload, UnloadingTheLibraryFreesItsAudioDecoderModule) {
  // A private copy of the library and its modules, so that this handle is the only
  // reference to it whatever the other tests of this program keep loaded.
  namespace fs = std::filesystem;
  const std::string dir = tempDir() + "/unload";
  fs::create_directories(dir);
  for (const char* name : {"libzemmpgidx.so", "libzemAudBufDec.so", "librarudovedav.so"}) {
    fs::copy_file(buildDir() + "/" + name, dir + "/" + name, fs::copy_options::overwrite_existing);
  }
  const std::string vob = plugintest::copyFixture("pal_ac3_mp2.vob", "unload.vob");
  ASSERT_FALSE(vob.empty());

  void* lib = dlopen((dir + "/libzemmpgidx.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  void* sym = dlsym(lib, "GetPluginReadModule");
  ASSERT_NE(sym, nullptr);
  PFN_GetPluginReadModule entry;
  std::memcpy(&entry, &sym, sizeof entry);
  {
    std::unique_ptr<PLUGIN_FILE_READER_MODULE> module(entry());
    ASSERT_NE(module, nullptr);
    PLUGIN_FILE_READER_CLASS* raw = nullptr;
    ASSERT_EQ(module->CreateReaderClass(PLUGIN_FORMAT_MPEG_PS, &raw), 1);
    std::unique_ptr<PLUGIN_FILE_READER_CLASS> cls(raw);
    ASSERT_EQ(cls->OpenFile(CComBSTR(vob), PLUGIN_OPEN_INDEX_WRITER), 1);
    ASSERT_EQ(cls->StartIndex(), 1);
    ASSERT_EQ(cls->OpenFile(CComBSTR(vob), PLUGIN_OPEN_INDEX_READER | PLUGIN_OPEN_AUDIO), 1);
    uint8_t* pcm = nullptr;
    int32_t size = 0;
    EXPECT_EQ(cls->GetAudioSamples(0, 0, 4800, &pcm, &size), 1);
    EXPECT_GT(size, 0);
  }
  const std::string decoder = dir + "/libzemAudBufDec.so";
  void* probe = dlopen(decoder.c_str(), RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(probe, nullptr) << "reading audio loads the decoder module";
  dlclose(probe);

  ASSERT_EQ(dlclose(lib), 0);
  EXPECT_EQ(dlopen((dir + "/libzemmpgidx.so").c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr) << "the library stays mapped";
  EXPECT_EQ(dlopen(decoder.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr) << "the decoder module outlives the library";
}

}  // namespace
