// zemidx index - -o OUT.idx: indexes the program stream that arrives on standard input
// (a pipe from cat or from a capture tool) with the buffer-fed index writer, which
// scans the buffers while they arrive and writes the index when the input ends.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "index/MpgIdxFileWriter2.h"
#include "zemidx/CliSupport.h"
#include "zemidx/IdxCommon.h"
#include "zemidx/IndexStdin.h"
#include "zemidx/OutputFile.h"
#include "zemidx/Progress.h"

namespace zemidx {
namespace {

// Bytes asked of one read: a pipe gives at most its capacity per read anyway.
constexpr size_t kReadBytes = 1 << 20;

void drawBytes(int64_t read, int64_t scanned, uint32_t frames, double seconds) {
  const double mib = double(read) / (1024.0 * 1024.0);
  std::fprintf(stderr, "\r%.1f MiB read  %.1f MiB scanned  %u frames  %.1f MiB/s ", mib,
               double(scanned) / (1024.0 * 1024.0), frames, seconds > 0 ? mib / seconds : 0.0);
  std::fflush(stderr);
}

}  // namespace

void runIndexStdin(Context& ctx, const std::string& output, const std::string& pgs, double stallSeconds) {
  if (output.empty()) throw Failure("indexing standard input needs the index path: -o OUT.idx");
  checkIndexOutput(output, {}, true, isProgramStreamIndexFile, "name another index file");
  if (!(stallSeconds >= 0) || stallSeconds > 1e6) throw Failure("--stall-timeout must be 0 to 1000000 seconds");

  QeMpgIdxFileWriter2 writer;
  // The worker waits for data as long as the tool does, plus a margin, so that a pause
  // ends here, as the end of the input, and not in the worker as a failed job.
  CBufferSimpleStream::Limits limits;
  limits.readPollMs = 1;
  limits.readPolls =
      stallSeconds > 0 ? uint32_t(std::ceil(stallSeconds * 1000.0)) + 5000 : CBufferSimpleStream::kUnlimited;
  limits.finishPolls = CBufferSimpleStream::kUnlimited;
  writer.SetStreamLimits(limits);
  writer.SetIdxFile(CString(output));
  if (!pgs.empty()) writer.SetSubtFile(CString(pgs));
  writer.setReplaceOtherFiles(overwriteAllowed());
  writer.Start();

  auto interrupt = std::make_unique<InterruptFlag>();
  const bool draw = progressWanted(ctx);
  using Clock = std::chrono::steady_clock;
  const auto t0 = Clock::now();
  auto elapsed = [&] { return std::chrono::duration<double>(Clock::now() - t0).count(); };
  auto lastData = t0;
  auto lastDraw = t0;

  // A larger pipe lets the sender run ahead while a buffer is pushed, and each read
  // takes more at once.
#ifdef F_SETPIPE_SZ
  (void)fcntl(STDIN_FILENO, F_SETPIPE_SZ, int(kReadBytes));
#endif
  int64_t total = 0;
  bool stopped = false, stalled = false;
  std::string readError;
  for (;;) {
    if (interrupt->raised()) {
      stopped = true;
      break;
    }
    if (writer.jobEnded()) break;  // the job failed; Stop says why
    pollfd pfd{STDIN_FILENO, POLLIN, 0};
    int ready = poll(&pfd, 1, 100);
    if (ready < 0 && errno != EINTR) {
      readError = std::strerror(errno);
      break;
    }
    if (ready <= 0) {
      if (stallSeconds > 0 && std::chrono::duration<double>(Clock::now() - lastData).count() > stallSeconds) {
        stalled = true;
        break;
      }
      continue;
    }
    // Read straight into a block of the writer's stream: the data is copied once, by
    // the scan, on its way from the pipe.
    auto block = writer.NewInputBlock(uint32_t(kReadBytes));
    ssize_t n = read(STDIN_FILENO, block.get(), kReadBytes);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      readError = std::strerror(errno);
      break;
    }
    if (n == 0) break;  // the end of the input
    lastData = Clock::now();
    total += n;
    if (writer.InputBlock(std::move(block), uint32_t(kReadBytes), int(n)) != 1) break;
    reportProgress("index", {{"file", "-"}, {"bytes", total}, {"scannedBytes", writer.scannedBytes()},
                             {"videoFrames", writer.videoFrames()}, {"seconds", elapsed()}});
    if (draw && lastData - lastDraw > std::chrono::milliseconds(100)) {
      lastDraw = lastData;
      drawBytes(total, writer.scannedBytes(), writer.videoFrames(), elapsed());
    }
  }
  // The end of the input: the scan runs to its end and the index is written.
  const int result = writer.Stop(false);
  const double seconds = elapsed();
  reportProgressEnd("index", {{"file", "-"}, {"bytes", total}, {"scannedBytes", writer.scannedBytes()},
                              {"videoFrames", writer.videoFrames()}, {"seconds", seconds}, {"stopped", stopped}});
  interrupt.reset();
  if (draw) {
    drawBytes(total, writer.scannedBytes(), writer.videoFrames(), seconds);
    endProgressBar();
  }

  if (!readError.empty()) throw Failure("cannot read standard input: " + readError);
  if (total == 0 && !stopped) throw Failure("cannot index standard input: it is empty");
  if (result == QeMpgIdxFileWriter2::kErrorNotProgramStream)
    throw Failure("cannot index standard input: not an MPEG-2 program stream (no pack start code in its first "
                  "16384 bytes), or its data stopped for longer than the wait limit");
  if (result == QeMpgIdxFileWriter2::kErrorNoFrames)
    throw Failure("cannot index standard input: it holds neither an MPEG-2 video frame nor an audio frame; no "
                  "index written");
  if (result == QeMpgIdxFileWriter2::kErrorIndexNotCreatable)
    throw Failure("cannot create or write the index file " + output + ": " + orWriteFailed(whyCannotCreateIn(output)) +
                  "; an index there before is left as it was");
  if (result == QeMpgIdxFileWriter2::kErrorSubtitleOutput)
    throw Failure("the index " + output + " is written, but the sub-pictures are not: " + writer.subtitleError() +
                  (writer.subtitleError().find("left alone") != std::string::npos ? " (give -y to replace it)" : ""));
  if (result < 0) throw Failure("the index job did not take the input within its wait limit");

  std::string error;
  auto image = loadIndexFile(output, &error);
  if (!image) {
    if (stopped && total == 0) throw Failure("interrupted before any input arrived", 130);
    throw Failure("the index written to " + output + " cannot be read back: " + error);
  }

  const double mib = double(total) / (1024.0 * 1024.0);
  const double speed = seconds > 0 ? mib / seconds : 0;
  if (ctx.json) {
    nlohmann::json j;
    j["input"] = "-";
    j["index"] = output;
    j["stopped"] = stopped || stalled;
    j["bytes"] = total;
    j["videoFrames"] = image->videoEntries.size();
    j["audio"] = nlohmann::json::array();
    for (const auto& t : image->audio)
      j["audio"].push_back(
          {{"streamId", t.head.streamId}, {"codec", audioFormatName(t.head.format)}, {"frames", t.entries.size()}});
    j["damaged"] = nlohmann::json::array();
    for (const auto& d : writer.damagedRanges()) j["damaged"].push_back({{"start", d.start}, {"end", d.end}});
    j["seconds"] = seconds;
    j["mibPerSecond"] = speed;
    printJson(j);
  } else if (!ctx.quiet) {
    std::printf("index:         %s%s\n", output.c_str(), stopped || stalled ? "  (input cut short: partial index)" : "");
    std::printf("video frames:  %zu\n", image->videoEntries.size());
    for (const auto& t : image->audio)
      std::printf("audio 0x%04X:  %-5s %zu frames\n", t.head.streamId, audioFormatName(t.head.format),
                  t.entries.size());
    for (const auto& d : writer.damagedRanges())
      std::printf("damaged:       bytes %lld to %lld (%lld bytes skipped)\n", static_cast<long long>(d.start),
                  static_cast<long long>(d.end), static_cast<long long>(d.end - d.start));
    std::printf("time:          %.3f s, %.1f MiB at %.1f MiB/s\n", seconds, mib, speed);
  }
  if (stopped) throw Failure("interrupted: the index holds the frames of the input read so far", 130);
  if (stalled)
  {
    char line[160];
    std::snprintf(line, sizeof line, "standard input sent nothing for %g s: the index holds the frames of the input read so far",
                  stallSeconds);
    throw Failure(line);
  }
}

}  // namespace zemidx
