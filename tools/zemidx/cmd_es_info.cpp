// zemidx es-info FILE: the media information record of an indexed elementary stream.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <string>

#include "esindex/Mpeg2ESIdxReader.h"
#include "zemidx/CliSupport.h"
#include "zemidx/Command.h"
#include "zemidx/ReaderCommon.h"

namespace {

// Opens an elementary stream through its index and prints the media information the reader
// returns, as JSON or as text depending on the context; the subcommand's callback runs it with the
// parsed path.
void run(zemidx::Context& ctx, const std::string& path) {
  CMpeg2ESIdxReader reader;
  zemidx::openEsReader(reader, path);
  QE_MEDIA_BASE_INFO_ST info;
  // Zero and negative results both count as failure, so info is used only after a positive one.
  if (reader.GetMediaInfo(info) <= 0) throw zemidx::Failure("cannot read the media information of " + path);
  if (ctx.json) {
    nlohmann::json j = zemidx::mediaInfoJson(path, info);
    zemidx::printJson(j);
  } else {
    zemidx::printMediaInfo(path, info);
  }
}

zemidx::CommandRegistrar reg(520, [](CLI::App& app, zemidx::Context& ctx) {
  auto* sub = app.add_subcommand("es-info", "Print the media information of an indexed elementary stream");
  // Static because the option and the callback keep using this address after the registering
  // lambda has returned.
  static std::string pathStore;
  auto* path = &pathStore;
  sub->add_option("FILE", *path, "The elementary stream (indexed with es-index)")->required();
  sub->callback([&ctx, path] { run(ctx, *path); });
});

}  // namespace
