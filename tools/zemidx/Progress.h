// --progress json[:FD]: one JSON object per line for programs that drive zemidx (a GUI, a
// script), on stderr or on descriptor FD, as the long-running commands advance: at most
// every half second, and once more when the command ends.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace zemidx {

// Parses the option's value ("json", "json:3"); false with a reason in error.
bool setProgressReport(const std::string& value, std::string* error);
bool progressReportWanted();
// The option's value as given, to pass on to the tool's own child processes; empty when
// not given.
const std::string& progressReportOption();

// Writes fields plus "command" and "progress" ("continue") as one line, when the last
// line went out half a second ago or more.
void reportProgress(const std::string& command, nlohmann::json fields);
// The same with "progress": "end", always written.
void reportProgressEnd(const std::string& command, nlohmann::json fields);

}  // namespace zemidx
