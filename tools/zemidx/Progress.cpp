/*
 * Writes progress as JSON lines to a chosen descriptor. The option parser sets the descriptor and
 * keeps the option text; while the descriptor is -1 a report returns at once. Ordinary reports and
 * the final one share one function, and differ in the state word and in whether the half-second
 * limit applies.
 */
#include "zemidx/Progress.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <mutex>

namespace zemidx {
namespace {

std::mutex g_mutex;
int g_fd = -1;
std::string g_option;
std::chrono::steady_clock::time_point g_last{};
bool g_sent = false;

void emit(const std::string& command, nlohmann::json fields, const char* state, bool always) {
  if (g_fd < 0) return;
  std::lock_guard<std::mutex> lock(g_mutex);
  const auto now = std::chrono::steady_clock::now();
  // The first report passes whatever the clock says, as g_sent is still false.
  if (!always && g_sent && now - g_last < std::chrono::milliseconds(500)) return;
  g_last = now;
  g_sent = true;
  fields["command"] = command;
  fields["progress"] = state;
  const std::string line = fields.dump() + "\n";
  // One write per line: lines of several processes on one pipe stay whole (they are
  // shorter than PIPE_BUF). A reader that went away costs nothing but the report.
  size_t done = 0;
  while (done < line.size()) {
    const ssize_t n = ::write(g_fd, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A failed write turns reporting off until the option is set again.
      g_fd = -1;
      return;
    }
    done += size_t(n);
  }
}

}  // namespace

bool setProgressReport(const std::string& value, std::string* error) {
  int fd = STDERR_FILENO;
  if (value.rfind("json:", 0) == 0) {
    const std::string digits = value.substr(5);
    fd = -1;
    // At most five digits keep stoi in range; "json:" and "json:x" leave fd at -1 and fail below.
    if (!digits.empty() && digits.size() < 6 && digits.find_first_not_of("0123456789") == std::string::npos)
      fd = std::stoi(digits);
    if (fd < 0 || fcntl(fd, F_GETFD) < 0) {
      if (error) *error = value + ": descriptor " + digits + " is not open";
      return false;
    }
  } else if (value != "json") {
    if (error) *error = "takes json or json:FD, not " + value;
    return false;
  }
  g_fd = fd;
  g_option = value;
  return true;
}

bool progressReportWanted() { return g_fd >= 0; }
const std::string& progressReportOption() { return g_option; }

void reportProgress(const std::string& command, nlohmann::json fields) {
  emit(command, std::move(fields), "continue", false);
}

void reportProgressEnd(const std::string& command, nlohmann::json fields) {
  emit(command, std::move(fields), "end", true);
}

}  // namespace zemidx
