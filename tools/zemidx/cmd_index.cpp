// zemidx index FILE: builds the ".idx" index of an MPEG-2 program stream (a DVD VOB
// file) on the writer's worker thread, drawing its progress while it runs.
#include <CLI/CLI.hpp>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "index/IdxFormat.h"
#include "index/IndexLocation.h"
#include "index/MpgIdxFileWriter.h"
#include "platform/FileSystem.h"
#include "zemidx/Batch.h"
#include "zemidx/CliSupport.h"
#include "zemidx/Command.h"
#include "zemidx/IdxCommon.h"
#include "zemidx/IndexStdin.h"
#include "zemidx/OutputFile.h"
#include "zemidx/Progress.h"
#include "zemidx/TitleSource.h"

namespace {

// Indexes one program stream, or passes several files or standard input on to other runners. For
// one file, prepareWriter sets the writer up and returns the index path, runWriter starts the job
// and polls it to its end, failOnJobError turns the job's error codes into messages, readBack
// loads the written index and printResult reports from it. The order matters: the index is read
// back only after a job that ended without one of those errors. The writer has to live through the
// last step, which takes the damaged ranges from it.
void drawProgress(const MPG_IDX_PROGRESS_INFO& p, int64_t total, double seconds) {
  double mib = double(p.processedBytes) / (1024.0 * 1024.0);
  // With no time elapsed the speed is given as 0 instead of dividing by zero; 300 MiB in 2 seconds
  // give 150.
  double speed = seconds > 0 ? mib / seconds : 0;
  char detail[128];
  std::snprintf(detail, sizeof detail, "%.1f/%.1f MiB  %u frames  %.1f MiB/s", mib, double(total) / (1024.0 * 1024.0),
                p.videoFrames, speed);
  zemidx::drawProgressBar(p.percent, detail);
}

// Sets the writer up for path and checks where the index goes; returns that path.
std::string prepareWriter(QeMpgIdxFileWriter& writer, const std::string& path, bool dvb, const std::string& output) {
  zemidx::requireReadableFile(path);
  writer.Initialize();
  // The work mode is read by SetInputFile, so it goes first.
  if (dvb) writer.SetWorkMode(ZEM_IDX_WORK_MODE_DVB);
  // The sub-picture outputs replace a file of another kind under their names only with -y.
  writer.setReplaceOtherFiles(zemidx::overwriteAllowed());
  int r = writer.SetInputFile(CString(path));
  // The result alone does not say why the input was refused. A reason from the writer means the
  // file was recognized as something that is not indexed; without one the general message below is
  // used.
  if (r <= 0 && !writer.unsupportedReason().empty())
    throw zemidx::Failure("cannot index " + path + ": it is " + writer.unsupportedReason() +
                          "; only MPEG-2 program streams with MPEG-1/2 video are indexed");
  if (r <= 0) throw zemidx::Failure("cannot index " + path + ": the file cannot be opened or probed");
  // Must come before indexPath() is asked, so that the path checked and returned is the one given
  // with -o.
  if (!output.empty()) writer.SetOutputFile(CString(output));
  const std::string indexPath = writer.indexPath().toUtf8();
  // Checked before the job is started, so a refused index path does not cost a scan of the whole
  // input.
  zemidx::checkIndexOutput(indexPath, {path}, !output.empty(), zemidx::isProgramStreamIndexFile,
                           "index elsewhere with -o OTHER.idx and read it with --index OTHER.idx");
  // A file of another kind at the index's usual place is passed over by the location rule.
  const std::string beside = zem::besideIndexPath(CString(path)).toUtf8();
  // Without -o the index may go elsewhere for more than one reason, and only a foreign file at the
  // usual place is worth telling. If the location rule then gives no path at all, the command
  // ends; otherwise a note goes to standard error, which leaves standard output to the result.
  if (output.empty() && indexPath != beside && !zem::mayHoldIndex(beside)) {
    if (indexPath.empty())
      throw zemidx::Failure(beside + " exists and is not an index of this library (a subtitle index of the same "
                            "name?): it is left alone; index elsewhere with -o OTHER.idx and read it with --index OTHER.idx");
    std::fprintf(stderr, "zemidx: note: %s is not an index of this library (a subtitle index of the same name?): left alone; the index goes to %s\n",
                 beside.c_str(), indexPath.c_str());
  }
  return indexPath;
}

// How the job ended.
struct Outcome {
  // percent doubles as the error code: a negative value means that the job failed.
  MPG_IDX_PROGRESS_INFO progress{};
  // Set when Ctrl-C ended the job early. The index is still read back and reported, and only then
  // does the command fail.
  bool stopped = false;
  double seconds = 0;
};

// Runs the writer's job to its end, drawing and reporting its progress; Ctrl-C stops it
// (the index of what was scanned is written).
Outcome runWriter(const zemidx::Context& ctx, QeMpgIdxFileWriter& writer, const std::string& path, int64_t total) {
  // Created before Start, so that an early Ctrl-C is noticed too, and held by pointer so that it
  // can be dropped as soon as the job is over and not only when the function returns.
  auto interrupt = std::make_unique<zemidx::InterruptFlag>();

  const bool draw = zemidx::progressWanted(ctx);
  // A steady clock is not moved by changes of the system time, so the elapsed time cannot jump or
  // run backwards.
  auto t0 = std::chrono::steady_clock::now();
  auto elapsed = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(); };
  writer.Start();
  Outcome o;
  // A reference into the outcome, so whatever GetProgress stored last is what the caller receives.
  MPG_IDX_PROGRESS_INFO& p = o.progress;
  for (;;) {
    writer.GetProgress(p);
    // A failed job is recognized by its negative percent, even if finished is not set.
    if (p.finished || p.percent < 0) break;
    // The stopped flag makes sure that Stop is called once, even if the interrupt stays raised.
    // The continue then fetches fresh progress instead of drawing figures from before the stop.
    if (interrupt->raised() && !o.stopped) {
      // Stop waits for the job, which writes the index of what was scanned.
      o.stopped = true;
      writer.Stop();
      continue;
    }
    if (draw) drawProgress(p, total, elapsed());
    zemidx::reportProgress("index", {{"file", path}, {"percent", p.percent}, {"bytes", p.processedBytes},
                                     {"totalBytes", total}, {"videoFrames", p.videoFrames}, {"seconds", elapsed()}});
    // Woken by the job's end, so the tool does not sleep past it.
    writer.WaitForFinished(10);
  }
  // The loop can be left on an error code before the job reports its end, so this waits without a
  // time limit. The progress is read again afterwards to get the final figures.
  writer.WaitForFinished();
  writer.GetProgress(p);
  o.seconds = elapsed();
  interrupt.reset();
  // Sent for failed jobs as well, in which case percent holds the error code.
  zemidx::reportProgressEnd("index", {{"file", path}, {"percent", p.percent}, {"bytes", p.processedBytes},
                                      {"totalBytes", total}, {"videoFrames", p.videoFrames}, {"seconds", o.seconds},
                                      {"stopped", o.stopped}});
  if (draw) {
    // After a failure percent is an error code and cannot be drawn, so the bar is only ended.
    if (p.percent >= 0) drawProgress(p, total, o.seconds);
    zemidx::endProgressBar();
  }
  return o;
}

// Fails with the reason when the job did not write a whole index (and its sub-pictures).
void failOnJobError(const QeMpgIdxFileWriter& writer, const MPG_IDX_PROGRESS_INFO& p, const std::string& path,
                    const std::string& indexPath) {
  // An ordinary percent matches none of these codes and falls through to a normal return, while
  // each match throws. The messages also tell what became of the index, since a caller may still
  // have an earlier one.
  if (p.percent == QeMpgIdxFileWriter::kErrorNotProgramStream)
    throw zemidx::Failure("cannot index " + path +
                          ": not an MPEG-2 program stream (no pack start code in its first 16384 bytes) "
                          "or it cannot be read to its end");
  if (p.percent == QeMpgIdxFileWriter::kErrorNoFrames)
    throw zemidx::Failure("cannot index " + path +
                          ": it holds neither an MPEG-2 video frame nor an audio frame; no index written" +
                          (indexPath.empty() ? std::string() : " (an index there before is left as it was)"));
  // The code does not carry the cause, so it is looked up afterwards from the index path. An empty
  // path cannot be examined and gets a text of its own.
  if (p.percent == QeMpgIdxFileWriter::kErrorIndexNotCreatable)
    throw zemidx::Failure("cannot create or write the index file" +
                          (indexPath.empty() ? std::string() : " " + indexPath) +
                          (indexPath.empty() ? ": the index location rule gives no path"
                                             : ": " + zemidx::orWriteFailed(zemidx::whyCannotCreateIn(indexPath)) +
                                                   "; an index there before is left as it was (index elsewhere "
                                                   "with -o OTHER.idx, read it with --index OTHER.idx)"));

  // The index is complete in this case, but the command still fails so that the lacking
  // sub-pictures are not overlooked. The -y hint depends on the words "left alone" in the writer's
  // error text; rewording that text would silently drop the hint.
  if (p.percent == QeMpgIdxFileWriter::kErrorSubtitleOutput)
    throw zemidx::Failure("the index " + indexPath + " is written, but the sub-pictures are not: " +
                          writer.subtitleError() +
                          (writer.subtitleError().find("left alone") != std::string::npos ? " (give -y to replace it)"
                                                                                            : ""));
}

// The index as written, checked whole; only the table heads, which hold the counts, are
// decoded.
zem::idx::IdxFileImage readBack(const std::string& indexPath) {
  std::string error;
  auto image = zemidx::loadIndexFile(indexPath, &error, false);
  if (!image) {
    // A write the writer could not finish shows here; a full file system is the usual
    // reason, and it is named.
    struct statvfs fs{};
    // The slash is kept: /a/b.idx gives /a/, and /b.idx gives / instead of an empty string. A bare
    // file name means the current directory.
    const std::string folder = indexPath.find('/') == std::string::npos ? "." : indexPath.substr(0, indexPath.rfind('/') + 1);
    // f_bavail counts the blocks open to ordinary users, so a file system with only reserved
    // blocks left counts as full. If statvfs itself fails, no such reason is added.
    const bool full = ::statvfs(folder.c_str(), &fs) == 0 && fs.f_bavail == 0;
    throw zemidx::Failure("the index written to " + indexPath + " cannot be read back: " + error +
                          (full ? std::string(" (") + std::strerror(ENOSPC) + ")" : std::string()));
  }
  // Moves the image out of the optional, so its tables are not copied.
  return std::move(*image);
}

// The frame counts come from the index as read back, so they state what the file holds; the bytes,
// the time and the damaged ranges come from the job. The JSON keys are also read by runIndexBatch,
// so renaming one means changing both places.
void printResult(const zemidx::Context& ctx, const std::string& path, const std::string& indexPath,
                 const QeMpgIdxFileWriter& writer, const Outcome& o, const zem::idx::IdxFileImage& image) {
  const MPG_IDX_PROGRESS_INFO& p = o.progress;
  const double mib = double(p.processedBytes) / (1024.0 * 1024.0);
  const double speed = o.seconds > 0 ? mib / o.seconds : 0;
  if (ctx.json) {
    nlohmann::json j;
    j["input"] = path;
    j["index"] = indexPath;
    j["stopped"] = o.stopped;
    j["bytes"] = p.processedBytes;
    j["videoFrames"] = image.video.entryCount;
    j["audio"] = nlohmann::json::array();
    for (const auto& t : image.audio)
      j["audio"].push_back({{"streamId", t.head.streamId},
                            {"codec", zemidx::audioFormatName(t.head.format)},
                            {"frames", t.head.entryCount}});
    j["damaged"] = nlohmann::json::array();
    for (const auto& d : writer.damagedRanges()) j["damaged"].push_back({{"start", d.start}, {"end", d.end}});
    j["seconds"] = o.seconds;
    j["mibPerSecond"] = speed;
    zemidx::printJson(j);
  } else if (!ctx.quiet) {
    std::printf("index:         %s%s\n", indexPath.c_str(), o.stopped ? "  (stopped: partial index)" : "");
    std::printf("video frames:  %u\n", image.video.entryCount);
    for (const auto& t : image.audio)
      std::printf("audio 0x%04X:  %-5s %u frames\n", t.head.streamId, zemidx::audioFormatName(t.head.format),
                  t.head.entryCount);
    // The end is exclusive: a range from 100 to 300 is reported as 200 bytes skipped.
    for (const auto& d : writer.damagedRanges())
      std::printf("damaged:       bytes %lld to %lld (%lld bytes skipped)\n", static_cast<long long>(d.start),
                  static_cast<long long>(d.end), static_cast<long long>(d.end - d.start));
    std::printf("time:          %.3f s, %.1f MiB at %.1f MiB/s\n", o.seconds, mib, speed);
  }
}

void run(zemidx::Context& ctx, const std::string& path, bool dvb, const std::string& output) {
  QeMpgIdxFileWriter writer;
  const std::string indexPath = prepareWriter(writer, path, dvb, output);
  const Outcome o = runWriter(ctx, writer, path, writer.totalSize());
  failOnJobError(writer, o.progress, path, indexPath);
  const zem::idx::IdxFileImage image = readBack(indexPath);
  printResult(ctx, path, indexPath, writer, o, image);
  // Thrown last, so the partial index has already been checked and reported. 130 is the shell
  // convention for Ctrl-C: 128 plus 2, the number of SIGINT.
  if (o.stopped) throw zemidx::Failure("interrupted: the index holds the frames found so far", 130);
}

// Several files, each indexed by a zemidx of its own, one line each.
void runIndexBatch(zemidx::Context& ctx, const std::vector<std::string>& paths, bool dvb, int jobs) {
  // Of the options only --dvb is passed on to each file's own run. The lambda turns the JSON
  // result of one file into its line.
  zemidx::runBatch(ctx, "index", paths, dvb ? std::vector<std::string>{"--dvb"} : std::vector<std::string>{}, jobs,
                   [](const std::string&, const nlohmann::json& j) {
                     char line[256];
                     // A key that is absent falls back to its default, so a result without "audio"
                     // counts 0 streams. snprintf cuts the line at 255 characters and always
                     // terminates it.
                     std::snprintf(line, sizeof line, "%s, %d video frames, %zu audio streams, %.3f s%s",
                                   j.value("index", std::string()).c_str(), j.value("videoFrames", 0),
                                   j.contains("audio") ? j["audio"].size() : size_t(0), j.value("seconds", 0.0),
                                   j.value("stopped", false) ? " (stopped: partial index)" : "");
                     return std::string(line);
                   });
}

zemidx::CommandRegistrar reg(20, [](CLI::App& app, zemidx::Context& ctx) {
  auto* sub = app.add_subcommand("index", "Build the .idx index of an MPEG-2 program stream (DVD VOB file)");
  // The options live as long as the program.
  static std::string outputStore, pgsStore;
  static std::vector<std::string> pathsStore;
  static bool dvbStore = false;
  // 0 stands for "not given": the checks in the callback compare with it to refuse the option
  // where it does not apply.
  static double stallStore = 0;
  static int jobsStore = 1;
  auto* paths = &pathsStore;
  auto* jobs = &jobsStore;
  auto* output = &outputStore;
  auto* dvb = &dvbStore;
  auto* pgs = &pgsStore;
  auto* stall = &stallStore;
  sub->add_option("FILE", *paths,
                  "Program-stream files, - for standard input, or a DVD folder with --title")->required();
  sub->add_option("-j,--jobs", *jobs, "With several files: index this many at a time (default 1)");
  static std::optional<unsigned> titleStore;
  auto* title = &titleStore;
  zemidx::addTitleOption(sub, *title);
  sub->add_flag("--dvb", *dvb, "Also write the sub-pictures as DVB subtitles (FILE.dvbs)");
  sub->add_option("-o,--output", *output, "Write the index here instead of where the location rule puts it");
  sub->add_option("--pgs", *pgs, "With -: write the sub-pictures' PGS output here (and its .xml beside the index)");
  sub->add_option("--stall-timeout", *stall,
                  "With -: end the input when it sends nothing for this many seconds (default: wait while it is open)");
  sub->callback([&ctx, paths, output, dvb, pgs, stall, jobs, title] {
    // The options refused here name a single input or output, or concern standard input only. They
    // are all checked before the first file is started.
    if (paths->size() > 1) {
      if (*title) throw zemidx::Failure("--title takes one DVD folder");
      for (const auto& p : *paths)
        if (p == "-") throw zemidx::Failure("standard input (-) is indexed alone");
      if (!output->empty() || !pgs->empty() || *stall != 0)
        throw zemidx::Failure("-o, --pgs and --stall-timeout take one file");
      runIndexBatch(ctx, *paths, *dvb, *jobs);
      return;
    }
    // A copy, so that the steps below work on this string and leave the parsed list as it was
    // given.
    std::string pathStore = paths->front();
    std::string* path = &pathStore;
    // Handled before useTitle and run, which expect the path of a file or folder.
    if (*path == "-") {
      if (*dvb) throw zemidx::Failure("--dvb is not available for standard input: it has no IFO file");
      zemidx::runIndexStdin(ctx, *output, *pgs, *stall);
      return;
    }
    if (!pgs->empty() || *stall != 0) throw zemidx::Failure("--pgs and --stall-timeout apply only to standard input (-)");
    // The sub-picture outputs are named after the input file, which a title does not have.
    if (*dvb && *title) throw zemidx::Failure("--dvb is not available with --title: index a VOB file of the title set");
    zemidx::useTitle(*path, *title);
    run(ctx, *path, *dvb, *output);
  });
});

}  // namespace
