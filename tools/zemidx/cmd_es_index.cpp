// zemidx es-index FILE: builds FILE.idx, the index of an MPEG video elementary stream.
#include <CLI/CLI.hpp>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "esindex/Mpeg2ESIdxReader.h"
#include "esindex/Mpeg2ESIdxWriter.h"
#include "index/IndexLocation.h"
#include "platform/Event.h"
#include "zemidx/Batch.h"
#include "zemidx/CliSupport.h"
#include "zemidx/Command.h"
#include "zemidx/Meanings.h"
#include "zemidx/OutputFile.h"
#include "zemidx/Progress.h"

namespace {

// Builds the index of an MPEG video elementary stream and reports what was found. run checks the
// input and the index's place, then runJob lets the writer work on its own thread while the
// calling thread draws progress and turns Ctrl-C into a stop request. The thread is joined before
// the result or the final status is read. A stopped job still gets its report, and run then ends
// it as a failure; several files go through the batch runner, which reads the same JSON that
// printResult prints.
const char* chromaName(uint32_t chromaFormat) {
  switch (chromaFormat) {
    case 1: return "4:2:0";
    case 2: return "4:2:2";
    case 3: return "4:4:4";
    default: return "unknown";
  }
}

// Percentages above 100 are drawn as 100.
void drawProgress(const ES_PROGRESS_INFO& p) {
  zemidx::drawProgressBar(int(p.percent > 100 ? 100 : p.percent), std::to_string(p.frameCount) + " frames");
}

// Runs the writer's job on a thread of its own to its end, drawing and reporting its
// progress; Ctrl-C stops it. result: what Start returned.
ES_PROGRESS_INFO runJob(const zemidx::Context& ctx, CMpeg2ESIdxWriter& writer, const std::string& path, int& result) {
  // Ctrl-C only raises a flag; the main thread turns it into Stop, which lets the job
  // write the index of the frames found so far.
  auto interrupt = std::make_unique<zemidx::InterruptFlag>();

  zem::Event finished(true);
  // The thread works on writer, result and finished by reference, so it must be joined before any
  // of them goes out of scope. Set comes after the assignment, so the loop below ends only once
  // Start has returned.
  std::thread job([&] {
    result = writer.Start();
    finished.Set();
  });

  const bool bar = zemidx::progressWanted(ctx);
  bool stopped = false;
  while (!finished.IsSignalled()) {
    // stopped makes sure that Stop is not called again once it has taken effect.
    if (interrupt->raised() && !stopped) {
      // Stop returns 0 while the job has not begun yet; ask again on the next pass.
      if (writer.Stop() > 0) stopped = true;
    }
    // The writer is asked for its progress only when a bar or a progress report will use it.
    if (bar || zemidx::progressReportWanted()) {
      ES_PROGRESS_INFO p;
      writer.GetProgress(p);
      if (bar) drawProgress(p);
      zemidx::reportProgress("es-index", {{"file", path}, {"percent", p.percent}, {"frames", p.frameCount}});
    }
    // Woken by the job's end, so the tool does not sleep past it.
    finished.Wait(10);
  }
  // After the join, result can be read without a race.
  job.join();
  // The flag lives until the job has ended, so a Ctrl-C during the last steps of writing is still
  // caught by it.
  interrupt.reset();

  // Asked once more after the join: this is the final status, by which run tells a finished, a
  // stopped and a failed job apart.
  ES_PROGRESS_INFO p;
  writer.GetProgress(p);
  zemidx::reportProgressEnd("es-index", {{"file", path}, {"percent", p.percent}, {"frames", p.frameCount},
                                         {"stopped", p.status == ES_STATUS_STOPPED}});
  if (bar) {
    drawProgress(p);
    zemidx::endProgressBar();
  }
  return p;
}

void printResult(const zemidx::Context& ctx, const std::string& path, const std::string& idxPath,
                 const CMpeg2ESIdxWriter& writer, bool stopped) {
  const ES_INDEX_INFO& h = writer.header();
  uint32_t counts[5] = {};
  // Types 1 to 4 have their own counters; anything else is gathered in counts[0]. A type of 3 adds
  // to B, a type of 7 to the others.
  for (const auto& f : writer.frames()) counts[f.pictureType < 5 ? f.pictureType : 0]++;
  const double rate = CMpeg2ESIdxReader::FrameRateFromCode(h.frameRateCode);
  const char* status = stopped ? "stopped" : "finished";

  // aspect_ratio_information: 1 square samples, 2 and 3 the display aspects 4:3 and 16:9.
  const double aspect = h.aspectRatioCode == 1   ? 1.0
                        : h.aspectRatioCode == 2 ? 4.0 / 3.0
                        : h.aspectRatioCode == 3 ? 16.0 / 9.0
                                                 : 0.0;
  // An aspect of 0.0 stands for a code outside 1 to 3, where no ratio is known.
  const zemidx::AspectRatios ar = zemidx::aspectRatios(aspect, h.width, h.height);
  if (ctx.json) {
    nlohmann::json j;
    j["file"] = path;
    // The keys index, frames and status are read back by the batch callback at the end; renaming
    // one here would make its line fall back to an empty or zero value.
    j["index"] = idxPath;
    j["status"] = status;
    j["frames"] = h.frameCount;
    j["pictureTypes"] = {{"I", counts[1]}, {"P", counts[2]}, {"B", counts[3]}, {"D", counts[4]}, {"other", counts[0]}};
    j["width"] = h.width;
    j["height"] = h.height;
    j["aspectRatioCode"] = h.aspectRatioCode;
    j["sampleAspect"] = ar.sar();
    j["displayAspect"] = ar.dar();
    j["frameRateCode"] = h.frameRateCode;
    j["frameRate"] = rate;
    j["bitRate"] = zemidx::bitRateJson(h.bitRate);
    j["chromaFormat"] = h.chromaFormat;
    j["closedGop"] = h.closedGop != 0;
    j["gop"] = {{"length", h.gopLength}, {"I", h.gopIFrames}, {"P", h.gopPFrames}, {"BbetweenP", h.gopBFrames}};
    zemidx::printJson(j);
  } else if (!ctx.quiet) {
    std::printf("index:     %s (%s)\n", idxPath.c_str(), status);
    // The text folds D pictures and unknown types into the word "other"; their numbers appear only
    // in the JSON.
    std::printf("frames:    %u (I %u, P %u, B %u%s)\n", h.frameCount, counts[1], counts[2], counts[3],
                counts[4] || counts[0] ? ", other" : "");
    std::printf("picture:   %ux%u, SAR %s DAR %s (aspect code %u), chroma %s\n", h.width, h.height, ar.sar().c_str(),
                ar.dar().c_str(), h.aspectRatioCode, chromaName(h.chromaFormat));
    std::printf("rate:      %.3f frames/s (code %u), bit rate %s\n", rate, h.frameRateCode,
                zemidx::bitRateText(h.bitRate).c_str());
    std::printf("first GOP: %u frames: I %u, P %u, B between the first two P %u, %s\n", h.gopLength,
                h.gopIFrames, h.gopPFrames, h.gopBFrames, h.closedGop ? "closed" : "open");
  }
}

// The order of the checks decides which message the user sees: the input comes first, then the
// place of the index, then the job's outcome from the most specific cause to the most general.
void run(zemidx::Context& ctx, const std::string& path) {
  zemidx::requireReadableFile(path);
  CMpeg2ESIdxWriter writer;
  writer.Initialize();
  int r = writer.SetInputFile(CString(path));
  // Tells a readable file without MPEG video from one that is empty or unreadable, which the next
  // test reports.
  if (r <= 0 && writer.notVideo())
    throw zemidx::Failure("cannot index " + path +
                          ": no MPEG video sequence header in its first 4 MiB: not an MPEG-1/2 video elementary stream");
  if (r <= 0) throw zemidx::Failure("cannot index " + path + ": the file is empty or cannot be read");
  // Runs before the job, so that an unsuitable file under the index's name is reported before the
  // whole stream has been read.
  zemidx::checkIndexOutput(writer.indexPath().toUtf8(), {path}, false, zemidx::isElementaryStreamIndexFile,
                           "move it away or index a copy of the stream");
  // A folder that cannot take the index (a mounted disc, a read-only share), or a file
  // of another kind under its name: the index goes to the index folder.
  const std::string beside = zem::esBesideIndexPath(CString(path)).toUtf8();
  if (writer.indexPath().toUtf8() != beside)
    std::fprintf(stderr, "zemidx: note: %s cannot be written%s; the index goes to %s\n", beside.c_str(),
                 zem::mayHoldEsIndex(beside) ? "" : " (a file of another kind has that name: left alone)",
                 writer.indexPath().toUtf8().c_str());

  int result = 0;
  const ES_PROGRESS_INFO p = runJob(ctx, writer, path, result);

  const std::string idxPath = writer.indexPath().toUtf8();
  // Tested before the status and the result, because a stream without pictures deserves its own
  // message and not a general read or write error.
  if (writer.noFrames())
    throw zemidx::Failure("cannot index " + path +
                          ": no picture follows a sequence header: no frame to index, no index written");
  if (p.status == ES_STATUS_FAILED) throw zemidx::Failure("cannot index " + path + ": read error, cut-off sequence header or out of memory");
  // Read failures were dealt with above, so what is left is blamed on writing the index, with the
  // folder's reason added when one is found.
  if (result <= 0) {
    const std::string why = zemidx::whyCannotCreateIn(idxPath);
    throw zemidx::Failure("cannot write index " + idxPath + (why.empty() ? "" : ": " + why));
  }

  printResult(ctx, path, idxPath, writer, p.status == ES_STATUS_STOPPED);
  // The partial index has been written and reported by now, but the command must not pass for a
  // full success. 130 is 128 plus 2, the number of SIGINT, as shells report a command ended by
  // Ctrl-C.
  if (p.status == ES_STATUS_STOPPED)
    throw zemidx::Failure("interrupted: partial index of " + std::to_string(writer.header().frameCount) + " frames written to " +
                              idxPath,
                          130);
}

zemidx::CommandRegistrar reg(500, [](CLI::App& app, zemidx::Context& ctx) {
  auto* sub = app.add_subcommand("es-index", "Index an MPEG video elementary stream (writes FILE.idx beside it, else in the index folder)");
  // Static, because the parser fills these and the callback reads them after this function has
  // returned.
  static std::vector<std::string> pathsStore;
  static int jobsStore = 1;
  auto* paths = &pathsStore;
  auto* jobs = &jobsStore;
  sub->add_option("FILE", *paths, "The elementary streams")->required();
  sub->add_option("-j,--jobs", *jobs, "With several files: index this many at a time (default 1)");
  sub->callback([&ctx, paths, jobs] {
    // A single file runs directly, and its errors and exit code stay its own.
    if (paths->size() == 1) return run(ctx, paths->front());
    // Makes one summary line for each file from its JSON, such as "a.m2v.idx, 300 frames", with a
    // remark when the job was stopped. Missing keys fall back to defaults and do not throw.
    zemidx::runBatch(ctx, "es-index", *paths, {}, *jobs, [](const std::string&, const nlohmann::json& j) {
      return j.value("index", std::string()) + ", " + std::to_string(j.value("frames", 0)) + " frames" +
             (j.value("status", std::string()) == "stopped" ? " (stopped: partial index)" : "");
    });
  });
});

}  // namespace
