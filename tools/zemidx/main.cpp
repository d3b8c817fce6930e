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
#include "io/MultiFileReader.h"
#include "zemidx/Command.h"

namespace zemidx {
namespace {

std::vector<std::pair<int, CommandSetup>>& registry() {
  static std::vector<std::pair<int, CommandSetup>> r;
  return r;
}

}  // namespace

CommandRegistrar::CommandRegistrar(int order, CommandSetup setup) { registry().emplace_back(order, std::move(setup)); }

void printJson(const nlohmann::json& j) { std::cout << j.dump(2) << "\n"; }

bool progressWanted(const Context& ctx) { return !ctx.quiet && isatty(STDERR_FILENO); }

void requireReadableFile(const std::string& path) {
  // A DVD title's VOBs joined by "+" (--title): each of them.
  if (struct stat one{}; ::stat(path.c_str(), &one) != 0 && path.find("+/") != std::string::npos) {
    for (const CString& part : zem::joinedMediaPaths(CString(path))) requireReadableFile(part.toUtf8());
    return;
  }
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
  app.require_subcommand(1);
  app.fallthrough();

  auto& cmds = registry();
  std::stable_sort(cmds.begin(), cmds.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (auto& c : cmds) c.second(app, ctx);

  try {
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
