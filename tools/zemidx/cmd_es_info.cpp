// zemidx es-info FILE: the media information record of an indexed elementary stream.
#include <cstdio>
#include <string>

#include "esindex/Mpeg2ESIdxReader.h"
#include "outside/fileaccess/FileAccess.h"
#include "zemidx/Command.h"

namespace zemidx {

void openEsReader(CMpeg2ESIdxReader& reader, const std::string& path) {
  requireReadableFile(path);
  const std::string idx = path + ".idx";
  if (!ZMCT_FileExists(CComBSTR(idx))) throw Failure("no index " + idx + ": run zemidx es-index " + path + " first");
  reader.Initialize();
  if (reader.SetInputFile(CString(path)) <= 0)
    throw Failure("cannot read index " + idx + ": it is damaged or does not belong to " + path);
}

}  // namespace zemidx

namespace {

void run(zemidx::Context& ctx, const std::string& path) {
  CMpeg2ESIdxReader reader;
  zemidx::openEsReader(reader, path);
  QE_MEDIA_BASE_INFO_ST info;
  if (reader.GetMediaInfo(info) <= 0) throw zemidx::Failure("cannot read the media information of " + path);
  if (ctx.json) {
    nlohmann::json j;
    j["file"] = path;
    j["fileSize"] = info.fileSize;
    j["containerCode"] = info.containerCode;
    j["videoCodec"] = info.videoCodec;
    j["frameCount"] = info.frameCount;
    j["frameRate"] = info.frameRate;
    j["duration"] = info.duration;
    j["width"] = info.videoFormat.biWidth;
    j["height"] = info.videoFormat.biHeight;
    j["bitCount"] = info.videoFormat.biBitCount;
    j["chromaCode"] = info.chromaCode;
    j["bitRate"] = info.bitRate;
    j["hasAudio"] = info.hasAudio;
    j["audioCount"] = info.audioCount;
    j["gop"] = {{"length", info.gopLength}, {"I", info.gopIFrames}, {"P", info.gopPFrames}, {"BbetweenP", info.gopBFrames}};
    zemidx::printJson(j);
  } else {
    std::printf("file:        %s (%llu bytes)\n", path.c_str(), (unsigned long long)info.fileSize);
    std::printf("container:   %u, video codec %u\n", info.containerCode, info.videoCodec);
    std::printf("frames:      %u at %.3f frames/s, duration %.3f s\n", info.frameCount, info.frameRate,
                double(info.duration) / 1e7);
    std::printf("picture:     %dx%d, %u bits per pixel, chroma code %u\n", info.videoFormat.biWidth,
                info.videoFormat.biHeight, unsigned(info.videoFormat.biBitCount), info.chromaCode);
    std::printf("bit rate:    %u bit/s\n", info.bitRate);
    std::printf("GOP:         %u frames: I %u, P %u, B between P %u\n", info.gopLength, info.gopIFrames,
                info.gopPFrames, info.gopBFrames);
  }
}

zemidx::CommandRegistrar reg(520, [](CLI::App& app, zemidx::Context& ctx) {
  auto* sub = app.add_subcommand("es-info", "Print the media information of an indexed elementary stream");
  static std::string pathStore;
  auto* path = &pathStore;
  sub->add_option("FILE", *path, "The elementary stream (indexed with es-index)")->required();
  sub->callback([&ctx, path] { run(ctx, *path); });
});

}  // namespace
