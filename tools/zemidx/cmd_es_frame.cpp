// zemidx es-frame FILE N [-o OUT]: writes the bytes of frame N of an indexed elementary
// stream.
#include <CLI/CLI.hpp>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "esindex/Mpeg2ESIdxReader.h"
#include "outside/fileaccess/FileAccess.h"
#include "zemidx/CliSupport.h"
#include "zemidx/Command.h"
#include "zemidx/OutputFile.h"
#include "zemidx/ReaderCommon.h"

namespace {

// Looks up one frame by its coded number through the elementary stream's index and sends its bytes
// to a file or the standard output. The frame is fetched in two steps, first its size and then its
// bytes. The output choice and --json together decide whether the bytes, a report or both come
// out; bytes on the standard output are never followed by a report.
void run(zemidx::Context& ctx, const std::string& path, long long n, const std::string& out) {
  CMpeg2ESIdxReader reader;
  zemidx::openEsReader(reader, path);
  const uint32_t count = reader.header().frameCount;
  int32_t size = 0, type = 0;
  // The range test comes first, so GetFrame is not asked for a number outside the index. With a
  // null buffer the call serves to learn the size.
  if (n < 0 || n >= (long long)count || reader.GetFrame(int32_t(n), nullptr, size, type) <= 0)
    throw zemidx::Failure("frame " + std::to_string(n) + " out of range: " + path + " has " + std::to_string(count) +
                          " frames");
  // The extra byte keeps the vector from being empty, so data() is not the null pointer used above
  // to ask for the size.
  std::vector<uint8_t> bytes(size_t(size) + 1);
  int r = reader.GetFrame(int32_t(n), bytes.data(), size, type);
  if (r <= 0 && !reader.indexError().empty()) throw zemidx::Failure(reader.indexError());
  if (r <= 0) throw zemidx::Failure("cannot read frame " + std::to_string(n) + " of " + path);
  // As frame does: without -o (or with -o -) the bytes go to the standard output; with
  // --json and no -o only the report is printed.
  const bool toStdout = out.empty() || out == "-";
  if (toStdout && !ctx.json && isatty(STDOUT_FILENO))
    throw zemidx::Failure("the frame's bytes are binary: give -o OUT or redirect the output");
  if (!toStdout || !ctx.json) {
    if (toStdout) zemidx::setStandardOutputTaken();
    // The stream and its index are named as inputs of this output, as the decode command does with
    // its media.
    zemidx::OutputFile file(toStdout ? "-" : out, {path, reader.indexPath().toUtf8()});
    file.write(bytes.data(), size_t(size));
    file.commit();
    // Reached only without --json, and a report line would have no place after binary data.
    if (toStdout) return;
  }
  if (ctx.json) {
    // Both keys hold n because this command counts in coded order throughout.
    zemidx::printJson({{"frame", n},
                       {"codedFrame", n},
                       {"pictureType", zemidx::codingTypeName(type)},
                       {"size", size},
                       {"output", toStdout ? nlohmann::json(nullptr) : nlohmann::json(out)}});
  } else if (!ctx.quiet) {
    std::fprintf(zemidx::reportStream(), "coded frame %lld: %s, %d bytes -> %s\n", n, zemidx::codingTypeName(type), size, out.c_str());
  }
}

zemidx::CommandRegistrar reg(530, [](CLI::App& app, zemidx::Context& ctx) {
  auto* sub = app.add_subcommand("es-frame", "Write the bytes of frame N of an indexed elementary stream");
  static std::string pathStore;
  auto* path = &pathStore;
  static long long nStore = 0;
  auto* n = &nStore;
  static std::string outStore;
  auto* out = &outStore;
  sub->add_option("FILE", *path, "The elementary stream (indexed with es-index)")->required();
  sub->add_option("N", *n, "Frame number, from 0, in coded (stream) order (decode counts display order)")->required();
  sub->add_option("-o,--output", *out, "Output file (default, or -: the standard output)");
  sub->callback([&ctx, path, n, out] { run(ctx, *path, *n, *out); });
});

}  // namespace
