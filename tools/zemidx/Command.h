// The command registry of zemidx. Each subcommand lives in its own file and registers
// itself with a static CommandRegistrar:
//
//   static zemidx::CommandRegistrar reg(100, [](CLI::App& app, zemidx::Context& ctx) {
//     auto* sub = app.add_subcommand("probe", "Report a program stream's title information");
//     ...
//     sub->callback([&ctx, ...] { ... throw zemidx::Failure("cannot open " + path); });
//   });
//
// The order number sorts the subcommands in --help. A command reports a failure by
// throwing Failure (one line on stderr, exit status 1) and its result on stdout, as
// JSON when ctx.json is set.
#pragma once

#include <cstdio>
#include <functional>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

// The command line parser is needed only where options are registered: each of its
// units carries the parser's validators, so the helpers that include this file for
// Context and Failure do not pay for it.
namespace CLI {
class App;
}

namespace zemidx {

struct Context {
  bool json = false;   // --json: machine-readable output on stdout
  bool quiet = false;  // --quiet: no progress display
};

class Failure : public std::runtime_error {
 public:
  explicit Failure(const std::string& what, int exitCode = 1) : std::runtime_error(what), code(exitCode) {}
  int code;
};

using CommandSetup = std::function<void(CLI::App&, Context&)>;

struct CommandRegistrar {
  CommandRegistrar(int order, CommandSetup setup);
};

// Prints a JSON document (pretty, one trailing newline) on stdout, or on stderr once
// the standard output carries a command's data.
void printJson(const nlohmann::json& j);
// The command writes its data (a picture, a WAVE stream) to the standard output: the
// report and the JSON go to stderr from now on.
void setStandardOutputTaken();
// Where a command prints its report lines: stdout, or stderr once it is taken.
std::FILE* reportStream();
// True when stderr is a terminal and --quiet is not set: progress may be drawn.
bool progressWanted(const Context& ctx);
// Fails with "cannot open FILE: reason" unless path names a readable regular file.
void requireReadableFile(const std::string& path);

}  // namespace zemidx
