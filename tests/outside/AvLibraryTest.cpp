// The libav loader: every stubbed function found in the libav libraries of this machine
// and reached through its stub; a process that only indexes never maps libavcodec; and
// zemidx without loadable libav indexes, while its decoders fail with their errors.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "index/MpgIdxFileWriter.h"
#include "outside/avlib/AvLibrary.h"
#include "support/Fixtures.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/version.h>
#include <libavutil/md5.h>
#include <libavutil/mem.h>
#include <libavutil/pixdesc.h>
#include <libswscale/version.h>
}

namespace {

bool libavcodecMapped() {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line))
    if (line.find("/libavcodec.so") != std::string::npos) return true;
  return false;
}

std::string readText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

TEST(AvLibrary, FindsEveryStubbedFunctionInLibav) {
  ASSERT_TRUE(zem::avlib::available()) << zem::avlib::loadError();
  EXPECT_EQ(zem::avlib::loadError(), "");
  for (size_t slot = 0; slot < zem::avlib::functionCount(); ++slot) {
    const char* name = zem::avlib::functionName(slot);
    ASSERT_NE(name, nullptr);
    SCOPED_TRACE(name);
    void* address = zem::avlib::functionAddress(slot);
    ASSERT_NE(address, nullptr);
    // The function itself in a libav library, not the stub of this binary.
    Dl_info info{};
    ASSERT_NE(dladdr(address, &info), 0);
    const std::string file = std::filesystem::path(info.dli_fname).filename().string();
    EXPECT_TRUE(file.rfind("libav", 0) == 0 || file.rfind("libsw", 0) == 0) << file;
    ASSERT_NE(info.dli_sname, nullptr);
    EXPECT_STREQ(info.dli_sname, name);
  }
}

TEST(AvLibrary, StubsPassArgumentsAndResultsThrough) {
  AVMD5* md5 = av_md5_alloc();
  ASSERT_NE(md5, nullptr);
  av_md5_init(md5);
  av_md5_update(md5, reinterpret_cast<const uint8_t*>("abc"), 3);
  uint8_t digest[16] = {};
  av_md5_final(md5, digest);
  av_free(md5);
  const uint8_t expected[16] = {0x90, 0x01, 0x50, 0x98, 0x3c, 0xd2, 0x4f, 0xb0,
                                0xd6, 0x96, 0x3f, 0x7d, 0x28, 0xe1, 0x7f, 0x72};
  EXPECT_EQ(std::memcmp(digest, expected, 16), 0);

  const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(AV_PIX_FMT_YUV422P);
  ASSERT_NE(desc, nullptr);
  EXPECT_STREQ(desc->name, "yuv422p");
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MPEG2VIDEO);
  ASSERT_NE(codec, nullptr);
  EXPECT_STREQ(codec->name, "mpeg2video");
}

// In a process of its own (the death test's fresh run of this binary), since any test
// before it in the same process may have decoded.
TEST(AvLibrary, IndexWriterNeverMapsLibavcodec) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string fixture = zemtest::fixture("pal_ac3_mp2.vob");
  ASSERT_FALSE(fixture.empty());
  const std::string dir = zemtest::tempDir();
  EXPECT_EXIT(
      {
        // 2: the binary maps libavcodec from its start (the core links it again).
        if (libavcodecMapped()) std::_Exit(2);
        QeMpgIdxFileWriter w;
        if (w.SetInputFile(CString(fixture)) <= 0) std::_Exit(3);
        w.SetOutputFile(CString(dir + "/movie.idx"));
        if (w.StartSync() != 1 || w.errorCode() != 0) std::_Exit(4);
        std::_Exit(libavcodecMapped() ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

// libavcodec.so.N on the search path is a shared object without libav's functions (a
// copy of the elementary-stream analyser module): the loader's dlsym fails, and so does
// libavformat's binding to libavcodec, as on a machine with a broken libav. The AC-3
// module, which links libavcodec, cannot be loaded either.
TEST(AvLibrary, WithoutLoadableLibavIndexingWorksAndDecodingFails) {
  namespace fs = std::filesystem;
  const std::string fixture = zemtest::fixture("pal_ac3_mp2.vob");
  ASSERT_FALSE(fixture.empty());
  const std::string dir = zemtest::tempDir();
  fs::create_directories(dir + "/fake");
  fs::copy_file(zemtest::buildDir() + "/librarudovedav.so",
                dir + "/fake/libavcodec.so." AV_STRINGIFY(LIBAVCODEC_VERSION_MAJOR));
  fs::copy_file(fixture, dir + "/movie.vob");
  const std::string log = dir + "/zem.log";
  const std::string run = "cd '" + dir + "' && LD_LIBRARY_PATH='" + dir + "/fake' ZEM_LOG='" + log + "' '" +
                          zemtest::buildDir() + "/zemidx' --quiet ";
  const struct {
    const char* command;
    int status;           // 1: a one-line error, never a crash
    const char* message;  // in the output
  } cases[] = {
      {"index movie.vob --json", 0, "\"videoFrames\""},  // --quiet hides the text summary
      {"decode movie.vob 5 -o p.png", 1, "libav cannot be loaded"},
      {"audio movie.vob --stream 0 -o ac3.wav", 1, "cannot decode the audio"},
      {"audio movie.vob --stream 1 -o mpeg.wav", 1, "cannot decode the audio"},
      {"verify movie.vob --samples 3", 1, "libav cannot be loaded"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    std::string out;
    EXPECT_EQ(zemtest::runCommand(run + c.command + " 2>&1", &out), c.status) << out;
    EXPECT_NE(out.find(c.message), std::string::npos) << out;
    if (std::string(c.command).rfind("index", 0) == 0) {
      EXPECT_EQ(readText(log).find("AvLibrary"), std::string::npos) << "indexing loaded libav";
    }
  }
  // The dynamic loader's own message reaches the log.
  const std::string text = readText(log);
  EXPECT_NE(text.find("libav cannot be loaded"), std::string::npos) << text;
  EXPECT_NE(text.find("undefined symbol"), std::string::npos) << text;
}

// libswscale.so.N on the search path lacks libav's functions (the same stand-in as
// above), as on a host without libswscale: only the PNG writer needs it, so pictures
// still decode to Y4M, audio of every format still decodes, and a PNG fails with the
// loader's reason.
TEST(AvLibrary, WithoutLibswscaleOnlyPngFails) {
  namespace fs = std::filesystem;
  const std::string fixture = zemtest::fixture("pal_ac3_mp2.vob");
  ASSERT_FALSE(fixture.empty());
  const std::string dir = zemtest::tempDir();
  fs::create_directories(dir + "/fake");
  fs::copy_file(zemtest::buildDir() + "/librarudovedav.so",
                dir + "/fake/libswscale.so." AV_STRINGIFY(LIBSWSCALE_VERSION_MAJOR));
  fs::copy_file(fixture, dir + "/movie.vob");
  const std::string run = "cd '" + dir + "' && LD_LIBRARY_PATH='" + dir + "/fake' '" + zemtest::buildDir() +
                          "/zemidx' --quiet ";
  ASSERT_EQ(zemtest::runCommand(run + "index movie.vob > /dev/null 2>&1"), 0);
  const struct {
    const char* command;
    int status;
    const char* message;  // in the output ("" for none)
    const char* output;   // the file written ("" for none)
  } cases[] = {
      {"decode movie.vob 5 -o p.y4m", 0, "", "p.y4m"},
      {"audio movie.vob --stream 0 -o ac3.wav", 0, "", "ac3.wav"},
      {"audio movie.vob --stream 1 -o mpeg.wav", 0, "", "mpeg.wav"},
      {"decode movie.vob 5 -o p.png", 1, "libav cannot be loaded", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    std::string out;
    EXPECT_EQ(zemtest::runCommand(run + c.command + " 2>&1", &out), c.status) << out;
    EXPECT_NE(out.find(c.message), std::string::npos) << out;
    if (*c.output) {
      const std::string file = dir + "/" + c.output;
      EXPECT_TRUE(fs::exists(file) && fs::file_size(file) > 1000) << c.output;
    } else {
      EXPECT_FALSE(fs::exists(dir + "/p.png"));
    }
  }
}
