// zemidx: the command-line face of libzemmpgidx.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <sys/stat.h>
#include <vector>

#include "api/ZemVersion.h"
#include "index/IndexLocation.h"
#include "zemidx/Command.h"
#include "zemidx/OutputFile.h"
#include "zemidx/Progress.h"

namespace zemidx {
namespace {

std::vector<std::pair<int, CommandSetup>>& registry() {
  static std::vector<std::pair<int, CommandSetup>> r;
  return r;
}

}  // namespace

CommandRegistrar::CommandRegistrar(int order, CommandSetup setup) { registry().emplace_back(order, std::move(setup)); }

namespace {
bool g_stdoutTaken = false;
}  // namespace

void setStandardOutputTaken() { g_stdoutTaken = true; }
std::FILE* reportStream() { return g_stdoutTaken ? stderr : stdout; }

void printJson(const nlohmann::json& j) {
  if (g_stdoutTaken) {
    std::cout.flush();
    std::cerr << j.dump(2) << "\n";
  } else {
    std::cout << j.dump(2) << "\n";
  }
}

bool progressWanted(const Context& ctx) { return !ctx.quiet && isatty(STDERR_FILENO); }

void requireReadableFile(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) throw Failure("cannot open " + path + ": " + std::strerror(errno));
  if (S_ISDIR(st.st_mode)) throw Failure("cannot open " + path + ": is a directory");
  if (access(path.c_str(), R_OK) != 0) throw Failure("cannot open " + path + ": " + std::strerror(errno));
}

}  // namespace zemidx

int main(int argc, char** argv) {
  using namespace zemidx;
  Context ctx;
  CLI::App app{"zemidx: frame-accurate indexing and reading of MPEG-2 program streams, "
               "MPEG-2 video elementary streams and DVD-Video titles"};
  app.name("zemidx");
  app.set_version_flag("--version", std::string("zemidx ") + ZEM_GetLibraryVersion());
  app.add_flag("--json", ctx.json, "Print results as JSON")->configurable(false);
  app.add_flag("-q,--quiet", ctx.quiet, "Draw no progress bar");
  bool overwrite = false, never = false;
  auto* yes = app.add_flag("-y,--overwrite", overwrite, "Outputs may replace existing files");
  auto* no = app.add_flag("-n,--no-overwrite", never, "Never replace an existing file (the default)");
  yes->excludes(no);
  app.add_option_function<std::string>(
         "--progress",
         [](const std::string& v) {
           std::string why;
           if (!setProgressReport(v, &why)) throw CLI::ValidationError("--progress", why);
         },
         "json: one JSON line per progress update on stderr; json:FD on descriptor FD")
      ->type_name("json[:FD]");
  app.require_subcommand(1);
  app.fallthrough();

  auto& cmds = registry();
  std::stable_sort(cmds.begin(), cmds.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (auto& c : cmds) c.second(app, ctx);

  // The reading commands of program streams take the index from a path of the user's
  // choice (one written with index -o, or on another disc) instead of the location rule.
  for (const char* name : {"info", "frame", "keyframe", "audio", "decode", "verify"}) {
    CLI::App* sub = nullptr;
    try {
      sub = app.get_subcommand(name);
    } catch (const CLI::OptionNotFound&) {
      continue;
    }
    sub->add_option_function<std::string>(
           "--index",
           [sub](const std::string& idx) {
             const CLI::Option* media = sub->get_option_no_throw("MEDIA");
             if (media && media->count()) zem::setIndexPathForMedia(CString(media->as<std::string>()), CString(idx));
           },
           "Read the index from this file instead of where the location rule puts it")
        ->type_name("IDX");
  }

  try {
    app.parse_complete_callback([&] { setOverwriteAllowed(overwrite); });
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == 0) return app.exit(e);
    std::cerr << "zemidx: error: " << e.what() << "\n";
    return 2;
  } catch (const Failure& f) {
    std::cerr << "zemidx: error: " << f.what() << "\n";
    return f.code;
  } catch (const std::exception& e) {
    std::cerr << "zemidx: error: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
