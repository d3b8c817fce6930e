// index and es-index on several files: each file is indexed by a child process of the
// tool itself (so that a file that fails, or takes the process down, does not stop the
// others), at most jobs at a time, and reported in one line as it finishes.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "zemidx/Command.h"

namespace zemidx {

// The summary line of a file from the JSON its child printed.
using BatchSummary = std::function<std::string(const std::string& file, const nlohmann::json& result)>;

// Runs "zemidx --json --quiet SUBCOMMAND FILE ARGS..." for every file (with -y and
// --progress passed on). Prints "FILE: SUMMARY" or "FILE: error: REASON" per file (with
// --json one array of {"file", "ok", "result" or "error"} at the end); fails when any
// file failed (status 130 when interrupted).
void runBatch(Context& ctx, const std::string& subcommand, const std::vector<std::string>& files,
              const std::vector<std::string>& args, int jobs, const BatchSummary& summary);

}  // namespace zemidx
