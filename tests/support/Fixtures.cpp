/*
 * Gives tests their files and processes: it runs shell commands, builds cached streams on demand,
 * hands out fresh folders and reads or writes whole files. fixture() sends its recipe through
 * runCommand() and turns a failed recipe into a failure of the running test. The fixtures folder
 * is shared between test processes, so a file lock guards each entry; temporary folders carry the
 * process id instead.
 */
#include "support/Fixtures.h"

#include "platform/MappedFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace zemtest {

std::string buildDir() { return ZEM_BINARY_DIR; }
std::string sourceDir() { return ZEM_SOURCE_DIR; }

// Reads the pipe to its end even when out is null, so the command can finish writing before
// pclose() waits for it. Gives -1 when popen() fails or the shell did not exit normally.
int runCommand(const std::string& cmd, std::string* out) {
  if (out) out->clear();
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return -1;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0)
    if (out) out->append(buf, n);
  int st = pclose(p);
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

std::string fixture(const std::string& name) {
  namespace fs = std::filesystem;
  std::string dir = buildDir() + "/fixtures";
  fs::create_directories(dir);
  std::string out = dir + "/" + name;
  if (fs::exists(out)) return out;
  std::string recipe = sourceDir() + "/tests/fixtures/" + name + ".sh";
  if (!fs::exists(recipe)) {
    ADD_FAILURE() << "no recipe for fixture " << name;
    return {};
  }
  // Test programs run in parallel: one lock per fixture, and the recipe writes to a
  // temporary name that is renamed into place only when it succeeded.
  std::string cmd = "flock '" + out + ".lock' sh -c '[ -e \"" + out + "\" ] || { bash \"" + recipe + "\" \"" + out +
                    ".part\" >\"" + out + ".log\" 2>&1 && mv \"" + out + ".part\" \"" + out + "\"; }'";
  // A process that had to wait for the lock finds the file already made and skips the recipe, so
  // it gets 0 too.
  int rc = runCommand(cmd);
  if (rc != 0 || !fs::exists(out)) {
    std::string log;
    std::ifstream in(out + ".log");
    log.assign(std::istreambuf_iterator<char>(in), {});
    ADD_FAILURE() << "fixture recipe " << name << " failed (" << rc << "):\n" << log;
    return {};
  }
  return out;
}

std::string tempDir() {
  namespace fs = std::filesystem;
  static std::atomic<int> counter{0};
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "global";
  for (auto& c : name)
    if (c == '/') c = '_';
  // The process id separates parallel programs, the counter separates calls within one.
  std::string dir = buildDir() + "/testtmp/" + name + "." + std::to_string(getpid()) + "." + std::to_string(counter++);
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

std::vector<uint8_t> readFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void writeFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Polls at most 1200 times, 0.05 s apart (about a minute), then sends the signal anyway; an
// unreadable status ends the polling at once.
std::string interruptOnceHandled(const std::string& command, double delaySeconds) {
  // SigCgt is the hexadecimal mask of caught signals; SIGINT (2) is its bit value 2.
  return "( " + command + " & pid=$!; i=0; while [ $i -lt 1200 ]; do "
         "m=$(awk '/^SigCgt/{print $2}' /proc/$pid/status 2>/dev/null); "
         "[ -z \"$m\" ] && break; [ $(( 0x$m & 2 )) -ne 0 ] && break; sleep 0.05; i=$((i+1)); done; "
         "sleep " + std::to_string(delaySeconds) + "; kill -INT $pid; wait $pid )";
}

// was_ holds the earlier setting, so nested objects restore it in turn.
MappingOn::MappingOn() : was_(zem::MappedFile::enabled()) { zem::MappedFile::setEnabled(true); }
MappingOn::~MappingOn() { zem::MappedFile::setEnabled(was_); }

}  // namespace zemtest
