// Entry functions that feed hostile bytes to every parser that reads outside data.
//
// One function per target. The libFuzzer programs of tests/fuzz/ call them with the
// fuzzer's input, and test_regress calls them with every file kept under
// tests/fuzz/regressions/<target>/ and tests/fuzz/corpus/<target>/, so that a crash the
// fuzzer once found stays covered by the normal test suite.
//
// An entry function returns normally for every input, whatever the library answers. It
// aborts (through zemfuzz::violation) only when the library's answer is itself wrong:
// a record that points outside the input, a count that disagrees with the records, two
// start-code finders that disagree. Crashes, overruns and leaks are left to the
// sanitizers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zemfuzz {

using EntryFunction = void (*)(const uint8_t* data, size_t size);

struct Entry {
  const char* name;  // the target's name: fuzz_<name>, corpus/<name>, regressions/<name>
  EntryFunction run;
};

// Every target, in a fixed order.
const std::vector<Entry>& entries();
// The target of that name, or null.
const Entry* findEntry(const std::string& name);

// Reports a wrong answer of the library and aborts, so that the fuzzer keeps the input.
[[noreturn]] void violation(const char* target, const std::string& what);

// A scratch folder of this process (under ZEM_FUZZ_TMP, else /dev/shm or /tmp), made
// on first use; entry functions write their input files there.
const std::string& scratchDir();
// Writes bytes to scratchDir()/name and returns the full path.
std::string writeScratch(const std::string& name, const uint8_t* data, size_t size);
// Removes scratchDir()/name when it exists.
void removeScratch(const std::string& name);

}  // namespace zemfuzz
