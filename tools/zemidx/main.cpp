// zemidx: the command-line face of libzemmpgidx.
#include <CLI/CLI.hpp>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <sys/stat.h>
#include <string>
#include <vector>

#include "api/ZemVersion.h"
#include "index/IndexLocation.h"
#include "io/MultiFileReader.h"
#include "zemidx/Command.h"
#include "zemidx/OutputFile.h"
#include "zemidx/Progress.h"

namespace zemidx {
namespace {

// The function-local static is built on the first call, so a CommandRegistrar constructed while
// another source file is still initialising its globals finds the vector ready.
std::vector<std::pair<int, CommandSetup>>& registry() {
  static std::vector<std::pair<int, CommandSetup>> r;
  return r;
}

}  // namespace

CommandRegistrar::CommandRegistrar(int order, CommandSetup setup) { registry().emplace_back(order, std::move(setup)); }

namespace {
// Nothing sets this back to false: once standard output carries data, reports and JSON go to
// stderr for the rest of the run so that they cannot mix with it.
bool g_stdoutTaken = false;
}  // namespace

void setStandardOutputTaken() { g_stdoutTaken = true; }
std::FILE* reportStream() { return g_stdoutTaken ? stderr : stdout; }

void printJson(const nlohmann::json& j) {
  if (g_stdoutTaken) {
    // Text still buffered for standard output goes out before the JSON appears on the other
    // stream.
    std::cout.flush();
    std::cerr << j.dump(2) << "\n";
  } else {
    std::cout << j.dump(2) << "\n";
  }
}

bool progressWanted(const Context& ctx) { return !ctx.quiet && isatty(STDERR_FILENO); }

// Throws Failure unless the path is a readable non-directory. The whole path is tried first, so an
// existing file whose own name contains "+/" is not split; only when that stat fails is it taken
// as a joined list, and the first bad part throws.
void requireReadableFile(const std::string& path) {
  // A DVD title's VOBs joined by "+" (--title): each of them.
  if (struct stat one{}; ::stat(path.c_str(), &one) != 0 && path.find("+/") != std::string::npos) {
    for (const CString& part : zem::joinedMediaPaths(CString(path))) requireReadableFile(part.toUtf8());
    return;
  }
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) throw Failure("cannot open " + path + ": " + std::strerror(errno));
  if (S_ISDIR(st.st_mode)) throw Failure("cannot open " + path + ": is a directory");
  // stat succeeds without read permission on the file itself, so that is tested separately.
  if (access(path.c_str(), R_OK) != 0) throw Failure("cannot open " + path + ": " + std::strerror(errno));
}

namespace {

// ", did you mean 'decode'?" for the subcommand nearest to word by edit distance (at
// most two edits, or word is the start of one name); "" when none is near.
std::string suggestSubcommand(CLI::App& app, const std::string& word) {
  // Levenshtein distance kept in a single row: after pass i, row[j] is the cost of turning the
  // first i characters of a into the first j of b. diagonal saves the previous pass's row[j - 1],
  // which has already been overwritten. "decdoe" against "decode" gives 2, one for each swapped
  // letter.
  auto distance = [](const std::string& a, const std::string& b) {
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
      size_t diagonal = row[0];
      row[0] = i;
      for (size_t j = 1; j <= b.size(); ++j) {
        const size_t up = row[j];
        row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
        diagonal = up;
      }
    }
    return row[b.size()];
  };
  std::string best;
  // One above the limit, so the strict comparison below accepts two edits at most and, on a tie,
  // keeps the earlier subcommand.
  size_t bestDistance = 3;
  for (const CLI::App* s : app.get_subcommands([](const CLI::App*) { return true; })) {
    const std::string& name = s->get_name();
    // A prefix counts as one edit however much is left out: "de" matches "decode" at 1, although
    // four letters are lacking.
    const size_t d = name.rfind(word, 0) == 0 ? 1 : distance(word, name);
    if (d < bestDistance) {
      bestDistance = d;
      best = name;
    }
  }
  return best.empty() ? std::string() : ", did you mean '" + best + "'?";
}

}  // namespace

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
  // With neither flag overwrite stays false, so -n only rules out a -y beside it.
  bool overwrite = false, never = false;
  auto* yes = app.add_flag("-y,--overwrite", overwrite, "Outputs may replace existing files");
  auto* no = app.add_flag("-n,--no-overwrite", never, "Never replace an existing file (the default)");
  yes->excludes(no);
  app.add_option_function<std::string>(
         "--progress",
         [](const std::string& v) {
           std::string why;
           // ValidationError is a ParseError, so a bad value ends in the usage-error branch at the
           // bottom, with exit code 2.
           if (!setProgressReport(v, &why)) throw CLI::ValidationError("--progress", why);
         },
         "json: one JSON line per progress update on stderr; json:FD on descriptor FD")
      ->type_name("json[:FD]");
  app.require_subcommand(1);
  // Lets a global option follow the subcommand, as in "info --json". Subcommands inherit this
  // setting when they are created, so it must precede the registered setups.
  app.fallthrough();

  auto& cmds = registry();
  // Static initialisation order across source files is not fixed, so the order number decides the
  // sequence; equal numbers keep their registration order. The setups must run before the lookups
  // by name below.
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
    // The callback runs during app.parse, after this loop has ended, hence sub is captured by
    // value. Without a MEDIA argument there is nothing to tie the index to, and the option has no
    // effect.
    sub->add_option_function<std::string>(
           "--index",
           [sub](const std::string& idx) {
             const CLI::Option* media = sub->get_option_no_throw("MEDIA");
             if (media && media->count()) zem::setIndexPathForMedia(CString(media->as<std::string>()), CString(idx));
           },
           "Read the index from this file instead of where the location rule puts it")
        ->type_name("IDX");
  }

  // The global options are flags, so the first word that is no option names the
  // subcommand: "help [SUB]" prints the help, a misspelt name says so.
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    if (word.empty()) continue;
    if (word[0] == '-') {
      // The one global option with a value (--progress json) takes the next word with it.
      if (word == "--progress") ++i;
      continue;
    }
    if (word == "help") {
      CLI::App* target = &app;
      if (i + 1 < argc) {
        try {
          // An unknown name after "help" leaves target at the app, so the general help is printed
          // and the exit code is still 0.
          target = app.get_subcommand(argv[i + 1]);
        } catch (const CLI::OptionNotFound&) {
        }
      }
      std::cout << target->help();
      return 0;
    }
    bool known = false;
    for (const CLI::App* s : app.get_subcommands([](const CLI::App*) { return true; }))
      if (s->get_name() == word) known = true;
    if (!known) {
      std::cerr << "zemidx: error: unknown subcommand '" << word << "'" << suggestSubcommand(app, word)
                << " (zemidx --help lists them)\n";
      return 2;
    }
    // Later words are the subcommand's own arguments and must not be checked against the names.
    break;
  }

  try {
    // Runs once the whole line is parsed but before the subcommand's final callback, so a -y
    // placed after the subcommand name is already in force when that callback runs.
    app.parse_complete_callback([&] { setOverwriteAllowed(overwrite); });
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    // The help and version requests derive from ParseError, so they are caught ahead of it; exit
    // prints their text and returns 0.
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
    // A Failure carries its own exit code, whereas other standard exceptions give 1.
    return f.code;
  } catch (const std::exception& e) {
    std::cerr << "zemidx: error: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
