// zemidx info MEDIA: the media information record of an indexed program stream, with one
// record per audio stream.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <optional>
#include <string>

#include "zemidx/CliSupport.h"
#include "zemidx/Command.h"
#include "zemidx/ReaderCommon.h"
#include "zemidx/Meanings.h"
#include "zemidx/TitleSource.h"

namespace {

using zemidx::audioCodecName;

// label: what the text names the media by (a title: "DISC title N").
void run(zemidx::Context& ctx, const std::string& media, const std::string& label,
         const std::optional<unsigned>& title, const std::string& disc) {
  // The reader stays in scope for the whole function: info and m2 are references to records
  // obtained through it, not copies.
  QeMpgIdxFileReader reader;
  zemidx::openIndexedStream(reader, media);
  QE_MEDIA_BASE_INFO_ST* p = nullptr;
  // Both the result and the pointer are checked before p is dereferenced on the next line.
  if (reader.GetInfo(&p) <= 0 || !p) throw zemidx::Failure("cannot read the media information of " + media);
  const QE_MEDIA_BASE_INFO_ST& info = *p;
  const QeMediaInfo2& m2 = *reader.mediaInfo2()->m_pInfo;
  if (ctx.json) {
    nlohmann::json j = zemidx::mediaInfoJson(media, info);
    // The JSON names the media by the path that was opened and adds the disc and title only when a
    // title was chosen; the text output uses label instead.
    if (title) {
      j["disc"] = disc;
      j["title"] = *title;
    }
    nlohmann::json audio = nlohmann::json::array();
    // A null stream list ends the loop at once, whatever the count says, and "audio" is then an
    // empty array.
    for (uint32_t i = 0; m2.audioStreams && i < m2.audioCount; ++i) {
      const QE_AUDIO_STREAM_INFO& a = m2.audioStreams[i];
      // Durations count units of 100 ns, so 25000000 is written as 2.5 seconds; the exact integer
      // is kept beside it.
      audio.push_back({{"codec", audioCodecName(a.audioCodec)},
                       {"codecCode", a.audioCodec},
                       {"formatTag", a.waveFormat.wFormatTag},
                       {"channels", a.waveFormat.nChannels},
                       {"samplesPerSec", a.waveFormat.nSamplesPerSec},
                       {"bitsPerSample", a.waveFormat.wBitsPerSample},
                       {"duration", double(a.duration) / 1e7},
                       {"duration100ns", a.duration}});
    }
    j["audio"] = audio;
    zemidx::printJson(j);
    return;
  }
  zemidx::printMediaInfo(label, info);
  // This count comes from the base record, while the lines below walk the list in the second
  // record.
  std::printf("audio:       %u stream%s\n", info.audioCount, info.audioCount == 1 ? "" : "s");
  for (uint32_t i = 0; m2.audioStreams && i < m2.audioCount; ++i) {
    const QE_AUDIO_STREAM_INFO& a = m2.audioStreams[i];
    std::printf("  %u: %s (code %u), tag 0x%04X, %u channels, %u Hz, %u bits, %.3f s\n", i, audioCodecName(a.audioCodec),
                a.audioCodec, a.waveFormat.wFormatTag, a.waveFormat.nChannels, a.waveFormat.nSamplesPerSec,
                a.waveFormat.wBitsPerSample, double(a.duration) / 1e7);
  }
}

zemidx::CommandRegistrar reg(32, [](CLI::App& app, zemidx::Context& ctx) {
  auto* sub = app.add_subcommand("info", "Print the media information of an indexed program stream");
  static std::string mediaStore;
  auto* media = &mediaStore;
  sub->add_option("MEDIA", *media, "The program stream (indexed with zemidx index), or a DVD folder with --title")
      ->required();
  // An optional tells a missing --title apart from any number given.
  static std::optional<unsigned> titleStore;
  auto* title = &titleStore;
  zemidx::addTitleOption(sub, *title);
  sub->callback([&ctx, media, title] {
    // The typed path is copied before useTitle receives the stored string itself, so the label and
    // the "disc" field keep what the user typed. For "/mnt/dvd" with title 3 the label is
    // "/mnt/dvd title 3"; without a title it is the media path.
    const std::string disc = *media;
    zemidx::useTitle(*media, *title);
    const std::string label = *title ? disc + " title " + std::to_string(**title) : *media;
    run(ctx, *media, label, *title, disc);
  });
});

}  // namespace
