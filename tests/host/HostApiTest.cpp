// A host program's view: this test links only libzemmpgidx.so and includes only the
// public header, so it fails to link when a facade or record is not exported.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "api/zemmpgidx.h"

namespace {

// Taking ints lets computed values such as int(len >> 8) stand in the braces without a narrowing
// error; each is cut to its low 8 bits.
std::vector<uint8_t> bytes(std::initializer_list<int> v) { return std::vector<uint8_t>(v.begin(), v.end()); }

void append(std::vector<uint8_t>& out, const std::vector<uint8_t>& b) { out.insert(out.end(), b.begin(), b.end()); }

// The process id keeps test processes that run at the same time off each other's files: process
// 1234 gets host.1234.tiny.m2v. Within one process the same name gives the same path, so each test
// picks its own names.
std::string tempPath(const char* name) {
  std::string dir = std::string(ZEM_BINARY_DIR) + "/testtmp";
  std::filesystem::create_directories(dir);
  return dir + "/host." + std::to_string(getpid()) + "." + name;
}

void writeFile(const std::string& path, const std::vector<uint8_t>& b) {
  FILE* f = std::fopen(path.c_str(), "wb");
  // A failed ASSERT returns from this helper only; the calling test is marked failed but runs on.
  ASSERT_NE(f, nullptr);
  std::fwrite(b.data(), 1, b.size(), f);
  std::fclose(f);
}

// Sequence header 352x288, 4:3, 25 fps; GOP; I picture; P picture, with filler slices.
std::vector<uint8_t> tinyElementaryStream() {
  std::vector<uint8_t> es;
  // Width and height are 12 bits each and share three bytes: 0x16 0x01 0x20 splits into 0x160 =
  // 352 and 0x120 = 288.
  append(es, bytes({0x00, 0x00, 0x01, 0xB3, 0x16, 0x01, 0x20, 0x23, 0x13, 0x88, 0x0B, 0x80}));
  append(es, bytes({0x00, 0x00, 0x01, 0xB8, 0x00, 0x08, 0x00, 0x40}));
  // The picture type is the three bits behind the 10-bit temporal reference: 0x0F is 00 001 111,
  // so type 1 (I) at reference 0.
  append(es, bytes({0x00, 0x00, 0x01, 0x00, 0x00, 0x0F, 0xFF, 0xF8}));
  append(es, bytes({0x00, 0x00, 0x01, 0x01, 0x11, 0x22, 0x33, 0x44}));
  // 0x57 is 01 010 111, so type 2 (P) at reference 1. The tests that expect type 2 for frame 1
  // rest on this byte.
  append(es, bytes({0x00, 0x00, 0x01, 0x00, 0x00, 0x57, 0xFF, 0xF8}));
  append(es, bytes({0x00, 0x00, 0x01, 0x01, 0x55, 0x66, 0x77}));
  return es;
}

TEST(HostApi, EsIndexRoundTripThroughTheExportedFacades) {
  std::string es = tempPath("tiny.m2v");
  std::vector<uint8_t> data = tinyElementaryStream();
  writeFile(es, data);

  ZEM_ESFileIdxWriter writer;
  ASSERT_EQ(writer.Initialize(), 1);
  ASSERT_EQ(writer.SetInputFile(CString(es)), 1);
  ASSERT_EQ(writer.Start(), 1);
  ES_PROGRESS_INFO progress;
  // Progress is read straight after Start with no wait between, so the test holds this writer to
  // finishing its job before Start returns.
  writer.GetProgress(progress);
  EXPECT_EQ(progress.status, ES_STATUS_FINISHED);

  ZEM_ESFileIdxReader reader;
  reader.Initialize();
  ASSERT_EQ(reader.SetInputFile(CString(es)), 1);
  QE_MEDIA_BASE_INFO_ST info;
  ASSERT_EQ(reader.GetMediaInfo(info), 1);
  EXPECT_EQ(info.containerCode, ZEM_CONTAINER_MPEG2_ES);
  EXPECT_EQ(info.frameCount, 2u);
  EXPECT_EQ(info.videoFormat.biWidth, 352);
  int32_t size = 0, type = 0;
  // Frame numbers count from 0, so 1 is the P picture. The call without a buffer only fetches size
  // and type; the second call fills a buffer of that size.
  ASSERT_EQ(reader.GetFrame(1, nullptr, size, type), 1);
  EXPECT_EQ(type, 2);
  std::vector<uint8_t> frame(static_cast<size_t>(size));
  ASSERT_EQ(reader.GetFrame(1, frame.data(), size, type), 1);
  // The P picture ends the stream, 8 header bytes and 7 slice bytes, so the frame must equal the
  // last size bytes of the file.
  EXPECT_EQ(frame, std::vector<uint8_t>(data.end() - size, data.end()));

  // The second-generation record converts back unchanged.
  ZEM_MEDIA_INFO2 second;
  ZEM_MediaInfoTransformer transformer;
  EXPECT_GT(transformer.Info1TransToInfo2(&info, &second), 0);
  QE_MEDIA_BASE_INFO_ST back;
  transformer.Info2TransToInfo1(&second, &back);
  EXPECT_EQ(back.frameCount, info.frameCount);
  EXPECT_EQ(back.fileSize, info.fileSize);
  std::remove(es.c_str());
  std::remove((es + ".idx").c_str());
}

TEST(HostApi, ProgramStreamWriterRefusesWhatIsNotAProgramStream) {
  std::string path = tempPath("junk.vob");
  // A run of a single non-zero value can hold no 00 00 01 prefix, so the scan has no start code to
  // find anywhere.
  writeFile(path, std::vector<uint8_t>(20000, 0x47));
  ZEM_MpgIdxFileWriter writer;
  writer.Initialize();
  MPG_IDX_PROGRESS_INFO p;
  ASSERT_EQ(writer.GetProgress(p), 1);
  EXPECT_EQ(p.percent, 0);
  EXPECT_EQ(writer.WaitForFinished(), 0);  // no job yet
  // The file opens and probes (to nothing); the scan then finds no pack header.
  ASSERT_EQ(writer.SetInputFile(CString(path)), 1);
  ASSERT_EQ(writer.Start(), 1);
  // A return of 1 says that the job has ended, not that it succeeded. The failure shows only in
  // the progress record, as percent -100 with finished still 0.
  EXPECT_EQ(writer.WaitForFinished(), 1);
  writer.GetProgress(p);
  EXPECT_EQ(p.percent, -100);
  EXPECT_EQ(p.finished, 0);
  // After a failed job the same writer refuses to start again.
  EXPECT_EQ(writer.Start(), 0);
  std::remove(path.c_str());
  EXPECT_STRNE(ZEM_GetLibraryVersion(), "");
}

// A one-packet program stream indexed by the writer and read through the reader's
// abstract interface, as a host holds it.
TEST(HostApi, ProgramStreamIndexReadThroughTheReaderInterface) {
  const std::vector<uint8_t> es = tinyElementaryStream();
  std::vector<uint8_t> ps = bytes({0x00, 0x00, 0x01, 0xBA, 0x44, 0x00, 0x04, 0x00, 0x04, 0x01, 0x01, 0x89, 0xC3, 0xF8});
  // The packet length counts what follows the length field: three header bytes and the payload.
  // With the 51-byte stream that is 54, written high byte first as 0x00 0x36.
  const size_t len = 3 + es.size();
  append(ps, bytes({0x00, 0x00, 0x01, 0xE0, int(len >> 8), int(len & 0xFF), 0x81, 0x00, 0x00}));
  append(ps, es);
  append(ps, bytes({0x00, 0x00, 0x01, 0xB9}));
  const std::string path = tempPath("tiny.vob");
  // Here the extension is replaced (tiny.vob gives tiny.idx), while the elementary stream test
  // removes the media name with .idx appended (tiny.m2v.idx). The last dot is the right one to cut
  // at, since the process id puts another before it.
  const std::string idx = path.substr(0, path.rfind('.')) + ".idx";
  writeFile(path, ps);
  ZEM_MpgIdxFileWriter writer;
  writer.Initialize();
  ASSERT_EQ(writer.SetInputFile(CString(path)), 1);
  ASSERT_EQ(writer.Start(), 1);
  ASSERT_EQ(writer.WaitForFinished(), 1);

  IZEM_MediaFileReader* reader = new ZEM_MpgIdxFileReader();
  ASSERT_EQ(reader->Initialize(), 1);
  ASSERT_EQ(reader->SetInputFile(CComBSTR(path)), 1);
  QE_MEDIA_BASE_INFO_ST* info = nullptr;
  // Unlike GetMediaInfo of the elementary stream reader, which fills the caller's record, this
  // call hands back a pointer; the test reads through it and does not free it.
  ASSERT_EQ(reader->GetInfo(&info), 1);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->containerCode, ZEM_CONTAINER_MPEG_PS);
  ASSERT_EQ(info->frameCount, 2u);
  int size = 0, type = 0;
  // The buffer comes before the frame number here and size is passed by pointer, the reverse of
  // the elementary stream reader's order.
  ASSERT_EQ(reader->GetFrame(nullptr, 1, &size, type), 1);
  EXPECT_EQ(type, 2);
  std::vector<uint8_t> frame(static_cast<size_t>(size));
  ASSERT_EQ(reader->GetFrame(frame.data(), 1, &size, type), 1);
  EXPECT_EQ(frame, std::vector<uint8_t>(es.end() - size, es.end()));
  EXPECT_EQ(reader->GetNearestKeyFrame(1, ZEM_KEYFRAME_BACKWARD), 0);
  IDX_USER_DEFINE_DATA mode;
  mode.flags = IDX_USER_DEFINE_FRAME_MODE;
  EXPECT_EQ(reader->SetUserDefineData(&mode, sizeof mode), 1);
  // Deleting through the interface pointer needs a virtual destructor in IZEM_MediaFileReader.
  delete reader;
  std::remove(path.c_str());
  std::remove(idx.c_str());
}

// The index written to a path of the host's choice: the writer reports it and its tables,
// and each reader opens it when told to (and only then: no index lies beside the media).
TEST(HostApi, ExplicitIndexFileForTheWriterAndTheReaders) {
  const std::vector<uint8_t> es = tinyElementaryStream();
  std::vector<uint8_t> ps = bytes({0x00, 0x00, 0x01, 0xBA, 0x44, 0x00, 0x04, 0x00, 0x04, 0x01, 0x01, 0x89, 0xC3, 0xF8});
  const size_t len = 3 + es.size();
  append(ps, bytes({0x00, 0x00, 0x01, 0xE0, int(len >> 8), int(len & 0xFF), 0x81, 0x00, 0x00}));
  append(ps, es);
  append(ps, bytes({0x00, 0x00, 0x01, 0xB9}));
  const std::string path = tempPath("explicit.vob");
  const std::string idx = tempPath("elsewhere.idx");
  writeFile(path, ps);

  ZEM_MpgIdxFileWriter writer;
  writer.Initialize();
  ASSERT_EQ(writer.SetInputFile(CString(path)), 1);
  ASSERT_EQ(writer.SetOutputFile(CString(idx)), 1);
  CString written;
  // The path is reported as soon as it is set, before the job has written anything.
  ASSERT_EQ(writer.GetIndexFile(written), 1);
  EXPECT_EQ(written.toUtf8(), idx);
  ZEM_IDX_TABLE_INFO tables[4];
  EXPECT_EQ(writer.GetIndexTables(tables, 4), 0) << "no job has run";
  ASSERT_EQ(writer.Start(), 1);
  ASSERT_EQ(writer.WaitForFinished(5000), 1);
  // With no array the call still returns the number of tables. The stream has no audio, so there
  // is one, the video table with an entry for each of the two pictures.
  ASSERT_EQ(writer.GetIndexTables(nullptr, 0), 1);
  ASSERT_EQ(writer.GetIndexTables(tables, 4), 1);
  EXPECT_EQ(tables[0].entries, 2u);
  EXPECT_EQ(writer.GetDamagedRangeCount(), 0);
  int64_t start = 0, end = 0;
  EXPECT_EQ(writer.GetDamagedRange(0, start, end), 0);

  ZEM_MpgIdxFileReader reader;
  reader.Initialize();
  EXPECT_EQ(reader.SetInputFile(CComBSTR(path)), 0) << "nothing beside the media";
  CString looked;
  reader.GetIndexFile(looked);
  EXPECT_NE(looked.toUtf8(), idx);
  ZEM_MEDIA_INFO2 info2;
  EXPECT_EQ(reader.GetInfo2(&info2), 0);
  // The index path must be set before SetInputFile, which is the call that opens the index. The
  // earlier failed open does not spoil the reader for this second try.
  ASSERT_EQ(reader.SetIndexFile(CString(idx)), 1);
  ASSERT_EQ(reader.SetInputFile(CComBSTR(path)), 1);
  reader.GetIndexFile(looked);
  EXPECT_EQ(looked.toUtf8(), idx);
  ASSERT_EQ(reader.GetInfo2(&info2), 1);
  EXPECT_EQ(info2.m_pInfo->audioCount, 0u);
  ASSERT_EQ(info2.m_pInfo->videoCount, 1u);
  EXPECT_EQ(info2.m_pInfo->videoStreams[0].frameCount, 2u);

  ZEM_MpgIdxAudioReader audio;
  EXPECT_EQ(audio.SetIndexFile(CString(idx)), 0) << "before Initialize";
  audio.Initialize();
  EXPECT_EQ(audio.SetInputFile(CComBSTR(path)), 0);
  ASSERT_EQ(audio.SetIndexFile(CString(idx)), 1);
  // An index without audio still opens; the reader then has 0 streams, and asking for stream 0
  // returns 0.
  ASSERT_EQ(audio.SetInputFile(CComBSTR(path)), 1);
  EXPECT_EQ(audio.GetStreamCount(), 0);
  EXPECT_EQ(audio.GetStreamSpan(0, start, end), 0);
  EXPECT_EQ(audio.GetStreamId(0), 0);
  audio.Release();

  ZEM_MpgIdxPictureReader pictures;
  pictures.Initialize();
  CString why;
  EXPECT_EQ(pictures.CheckIndex(nullptr, 0, why), 0) << "not open";
  ASSERT_EQ(pictures.SetIndexFile(CString(idx)), 1);
  // Where the open fails, the test does not fail with it but asks for a non-empty error text
  // instead.
  if (pictures.SetInputFile(CString(path)) == 1) {  // needs libavcodec's MPEG-2 decoder
    EXPECT_EQ(pictures.GetCodedFrameCount(), 2);
    const int32_t frames[] = {0, 1};
    EXPECT_EQ(pictures.CheckIndex(frames, 2, why), 1) << why.toUtf8();
  } else {
    pictures.GetLastError(why);
    EXPECT_FALSE(why.IsEmpty());
  }

  ZEM_LinearDecoder linear;
  EXPECT_EQ(linear.DecodePictures(CString(tempPath("missing.vob")),
                                  [](void*, const ZEM_DECODED_PICTURE&) { return 1; }, nullptr),
            -1);
  linear.GetLastError(why);
  EXPECT_FALSE(why.IsEmpty());
  // 32 hex digits and the terminator. The buffer starts as "x" so that the check below fails if a
  // null picture leaves it untouched.
  char md5[33] = "x";
  ZEM_PictureMd5(nullptr, md5);
  EXPECT_STREQ(md5, "");
  std::remove(path.c_str());
  std::remove(idx.c_str());
}

TEST(HostApi, BufferFedWriterReportsAFailedJob) {
  ZEM_MpgIdxFileWriter2 writer;
  MPG_IDX_WAIT_LIMITS limits;
  limits.readPolls = 5000;
  ASSERT_EQ(writer.SetWaitLimits(limits), 1);
  std::string idx = tempPath("pushed.idx");
  ASSERT_EQ(writer.SetIdxFile(CComBSTR(idx)), 1);
  ASSERT_EQ(writer.Start(), 1);
  std::vector<uint8_t> junk(20000, 0x47);
  // An empty buffer is refused with -1 but does not end the job: the next push is accepted.
  EXPECT_EQ(writer.InputBuffer(junk.data(), 0), -1);
  ASSERT_EQ(writer.InputBuffer(junk.data(), int(junk.size())), 1);
  // Junk is accepted when pushed, so the failure first shows here, as the same -100 that the
  // file-fed writer gives as its percent. From then on buffers are refused, and no index may be
  // left at the path.
  EXPECT_EQ(writer.Stop(false), -100);
  EXPECT_EQ(writer.InputBuffer(junk.data(), int(junk.size())), -1);
  EXPECT_FALSE(std::filesystem::exists(idx));
}

}  // namespace

TEST(HostApi, AudioReaderFacadeIsExported) {
  ZEM_MpgIdxAudioReader reader;
  // The calls made through base check that the facade can be used by a host that knows only the
  // interface.
  IZEM_AUDIO_READER_BASE& base = reader;
  EXPECT_EQ(reader.Initialize(), 1);
  int mode = 1;
  EXPECT_EQ(base.ConfigureObj(0, nullptr, 0, &mode, 4), 1);
  EXPECT_EQ(base.SetInputFile(CComBSTR(tempPath("missing.vob"))), 0);
  AudioReaderDataIn request;
  request.count = 10;
  unsigned char* data = nullptr;
  int size = 0;
  EXPECT_EQ(base.GetSamples(request, &data, size, nullptr), 0) << "nothing is open";
  // Release reports success although no file was ever opened.
  EXPECT_EQ(base.Release(), 1);
}

// The DVD reader's facade and records: a program stream of one group of pictures read
// frame by frame without an IFO.
TEST(HostApi, DvdReaderFacadeReadsAProgramStream) {
  const std::vector<uint8_t> es = tinyElementaryStream();
  std::vector<uint8_t> ps = bytes({0x00, 0x00, 0x01, 0xBA, 0x44, 0x00, 0x04, 0x00, 0x04, 0x01, 0x01, 0x89, 0xC3, 0xF8});
  const size_t len = 3 + es.size();
  append(ps, bytes({0x00, 0x00, 0x01, 0xE0, int(len >> 8), int(len & 0xFF), 0x81, 0x00, 0x00}));
  append(ps, es);
  // These bytes lie behind the packet's declared length, so they must not turn up as part of a
  // picture or as a third one.
  append(ps, std::vector<uint8_t>(64, 0xFF));
  const std::string path = tempPath("dvd.vob");
  writeFile(path, ps);
  ZEM_DvdReader reader;
  EXPECT_EQ(reader.Initialize(), 1);
  EXPECT_EQ(reader.Open(CString(tempPath("none.vob")), CString("")), 0);
  ASSERT_EQ(reader.Open(CString(path), CString("")), 1);
  QE_DVD_TITLE_INFO info;
  EXPECT_EQ(reader.GetTitleInfo(info), 1);
  EXPECT_EQ(info.cellCount, 0xFFFF);
  // The refused seek must not move the reading position: the next frame is still the first
  // picture.
  EXPECT_EQ(reader.SeekToTime(1.0), 0);
  QE_DVD_VIDEO_FRAME frame{};
  ASSERT_EQ(reader.GetNextVideoFrame(frame), 1);
  EXPECT_EQ(frame.pictureType, 1u);
  ASSERT_EQ(reader.GetNextVideoFrame(frame), 1);
  EXPECT_EQ(frame.pictureType, 2u);
  // The end of the video is -1, not 0, so a host's loop has to test for 1 and not for non-zero.
  // Audio that is not in the stream gives 0.
  EXPECT_EQ(reader.GetNextVideoFrame(frame), -1);
  QE_DVD_AUDIO_FRAME audio{};
  EXPECT_EQ(reader.GetNextAudioFrame(0, audio), 0);
  EXPECT_EQ(reader.Close(), 1);
  std::remove(path.c_str());
}

TEST(HostApi, CombinedReaderIsExported) {
  ZEM_MpgIdxReader2 reader;
  EXPECT_EQ(reader.Initialize(), 1);
  EXPECT_EQ(reader.SetInputFile(CComBSTR(tempPath("missing.vob"))), 0);
  WAVEFORMATEX f{};
  // The output format can be had without an open file; the failed open above leaves it at two
  // channels.
  EXPECT_EQ(reader.GetOutputAudioFormat(0, f), 1);
  EXPECT_EQ(int(f.nChannels), 2);
}
