// ZEM_LogManagerU: the library's log sink.
//
// A line is streamed into the object with one of three operators, each taking text,
// 32-bit integers and the end-of-line manipulator `endl`:
//   log << "ReadInfo error " << result << ".\\Mpeg2ESIdxReader" << __LINE__ << endl;   // error record
//   log - "opened " - count - endl;                                                     // information
//   log < "decode failed " < result < endl;                                              // failure
// The sink is silent unless the environment variable ZEM_LOG names "stderr" or a file
// path (lines are appended to that file).
#pragma once

#include <cstdint>
#include <string>

#include "api/ZemString.h"

namespace zem {

struct LogEndl {};
inline constexpr LogEndl endl{};

enum class LogLevel { Debug, Info, Error, Failure };

// True when ZEM_LOG is set, so that callers can skip building expensive lines.
bool logEnabled();
// Writes one finished line (UTF-8) with its level and the logger name.
void logWrite(LogLevel level, const std::string& name, const std::string& line);
// The platform's debug output channel.
void debugOutput(const std::string& text);

}  // namespace zem

class ZEM_LogManagerU {
 public:
  ZEM_LogManagerU() = default;
  explicit ZEM_LogManagerU(const char* name) : name_(name ? name : "") {}
  void ConfigName(const char* name) { name_ = name ? name : ""; }

  ZEM_LogManagerU& operator<<(const char* text) { return put(zem::LogLevel::Error, text); }
  ZEM_LogManagerU& operator<<(const CString& text) { return put(zem::LogLevel::Error, text.toUtf8()); }
  ZEM_LogManagerU& operator<<(int32_t v) { return put(zem::LogLevel::Error, std::to_string(v)); }
  ZEM_LogManagerU& operator<<(zem::LogEndl) { return end(); }

  ZEM_LogManagerU& operator-(const char* text) { return put(zem::LogLevel::Info, text); }
  ZEM_LogManagerU& operator-(const CString& text) { return put(zem::LogLevel::Info, text.toUtf8()); }
  ZEM_LogManagerU& operator-(int32_t v) { return put(zem::LogLevel::Info, std::to_string(v)); }
  ZEM_LogManagerU& operator-(zem::LogEndl) { return end(); }

  ZEM_LogManagerU& operator<(const char* text) { return put(zem::LogLevel::Failure, text); }
  ZEM_LogManagerU& operator<(const CString& text) { return put(zem::LogLevel::Failure, text.toUtf8()); }
  ZEM_LogManagerU& operator<(int32_t v) { return put(zem::LogLevel::Failure, std::to_string(v)); }
  ZEM_LogManagerU& operator<(zem::LogEndl) { return end(); }

 private:
  ZEM_LogManagerU& put(zem::LogLevel level, const std::string& text);
  ZEM_LogManagerU& end();

  std::string name_;
  std::string line_;
  zem::LogLevel level_ = zem::LogLevel::Info;
};
