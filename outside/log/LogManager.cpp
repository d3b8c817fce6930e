/*
 * Collects streamed pieces into one line and writes it to the target named by ZEM_LOG, under a
 * lock that keeps lines from different threads apart.
 */
#include "outside/log/LogManager.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace zem {
namespace {

// Created on first use, so logging from static constructors works too.
std::mutex& logMutex() {
  static std::mutex m;
  return m;
}

const char* levelName(LogLevel l) {
  switch (l) {
    case LogLevel::Debug: return "debug";
    case LogLevel::Info: return "info";
    case LogLevel::Error: return "error";
    case LogLevel::Failure: return "fail";
  }
  return "?";
}

}  // namespace

bool logEnabled() {
  const char* v = std::getenv("ZEM_LOG");
  return v && *v;
}

void logWrite(LogLevel level, const std::string& name, const std::string& line) {
  const char* target = std::getenv("ZEM_LOG");
  if (!target || !*target) return;
  std::lock_guard<std::mutex> lock(logMutex());
  // A file target is opened anew for each line, so none stays open between lines.
  FILE* f = std::strcmp(target, "stderr") == 0 ? stderr : std::fopen(target, "a");
  if (!f) return;
  std::fprintf(f, "[zem %s%s%s] %s\n", levelName(level), name.empty() ? "" : " ", name.c_str(), line.c_str());
  if (f != stderr) std::fclose(f);
}

void debugOutput(const std::string& text) { logWrite(LogLevel::Debug, "", text); }

}  // namespace zem

ZEM_LogManagerU& ZEM_LogManagerU::put(zem::LogLevel level, const std::string& text) {
  // The first piece sets the level for the whole line; later ones are joined by spaces, as in
  // "count 5".
  if (line_.empty()) level_ = level;
  else line_ += ' ';
  line_ += text;
  return *this;
}

ZEM_LogManagerU& ZEM_LogManagerU::end() {
  zem::logWrite(level_, name_, line_);
  line_.clear();
  return *this;
}
