// Real test streams, made once per build tree by the recipes in tests/fixtures/ and
// cached in <build>/fixtures/. A recipe is tests/fixtures/<name>.sh and writes the file
// named by its first argument; fixture("<name>") returns the cached file's path.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zemtest {

// Path of the fixture, making it first when it is not cached. Fails the current test
// (and returns an empty string) when the recipe fails.
std::string fixture(const std::string& name);

// A fresh empty folder for one test, under <build>/testtmp/.
std::string tempDir();

std::vector<uint8_t> readFileBytes(const std::string& path);
void writeFileBytes(const std::string& path, const std::vector<uint8_t>& bytes);

// Runs a shell command line; returns its exit status and (when out is given) its stdout,
// replacing what out held.
int runCommand(const std::string& cmd, std::string* out = nullptr);

// A shell command line that starts command in the background, waits until the process
// catches SIGINT (its interrupt handler is installed, as /proc/PID/status shows), lets it
// run delaySeconds more, interrupts it and gives its exit status. A fixed sleep instead
// races the program's start-up on a loaded machine.
std::string interruptOnceHandled(const std::string& command, double delaySeconds);

// The build folder (where libzemmpgidx.so, zemidx and the modules are).
std::string buildDir();
std::string sourceDir();

// Turns the input mapping on for the life of the object (it is off by default), for
// the tests of the mapped read path.
class MappingOn {
 public:
  MappingOn();
  ~MappingOn();
  MappingOn(const MappingOn&) = delete;
  MappingOn& operator=(const MappingOn&) = delete;

 private:
  bool was_;
};

}  // namespace zemtest
