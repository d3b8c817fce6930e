// The files zemidx writes: every output goes under a temporary name in its own folder
// and takes its name only when it is complete, so a failure, a full disk or Ctrl-C
// leaves the file of that name as it was. "-", a pipe, a terminal or a device is
// written in place. An output is refused when it is one of the command's inputs (the
// same file, also through links) and, unless -y was given, when a file of that name
// already exists. Every failure names the system's reason.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace zemidx {

// -y: outputs may replace existing files. Set once from the command line.
void setOverwriteAllowed(bool allowed);
bool overwriteAllowed();

// The media file and the index its readers open (where the location rule finds it):
// what an output of a reading command must never replace.
std::vector<std::string> mediaAndIndex(const std::string& media);

// Fails with one line when path names the same file as one of inputs (device and
// inode, links followed); a missing path or input is no match.
void refuseInputAsOutput(const std::string& path, const std::vector<std::string>& inputs);

// The reason a new file cannot be made or filled in path's folder ("Permission denied",
// "Read-only file system", "No space left on device", ...); empty when one can.
std::string whyCannotCreateIn(const std::string& path);
// reason, or "a write or the close failed" when it is empty.
inline std::string orWriteFailed(const std::string& reason) {
  return reason.empty() ? "a write or the close failed" : reason;
}

// lower-case extension of the file name, without the dot; empty when none.
std::string extensionOf(const std::string& path);

// Whether path holds an index of this library (or nothing: an empty file): a
// program-stream ".idx" by its header, an elementary-stream index by its header and
// size.
bool isProgramStreamIndexFile(const std::string& path);
bool isElementaryStreamIndexFile(const std::string& path);

// Before an index is written to path: refuses one of inputs; an existing file that is
// not an index of this library (isIndex false) is never replaced at the path the
// location rule gives, and at a path given with -o (given) only with -y. hint says how
// to index elsewhere.
void checkIndexOutput(const std::string& path, const std::vector<std::string>& inputs, bool given,
                      bool (*isIndex)(const std::string&), const std::string& hint);

class OutputFile {
 public:
  // path "-" is the standard output. Fails when path is one of inputs, exists and -y
  // was not given, or its temporary file cannot be made.
  explicit OutputFile(const std::string& path, const std::vector<std::string>& inputs = {});
  // Removes the temporary file unless commit() has run.
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  const std::string& path() const { return path_; }
  // What a message calls it: the path, or "the standard output".
  std::string name() const;
  bool isStandardOutput() const { return path_ == "-"; }
  // True while writing under the temporary name (a regular file): it can be rewound.
  bool seekable() const { return !temp_.empty(); }
  // Where a writer that takes a path writes (the temporary file); empty when the output
  // is not a regular file.
  const std::string& writePath() const { return temp_; }
  std::FILE* stream() { return f_; }

  void write(const void* data, size_t size);
  // Rewinds to offset (seekable outputs only) to fill in a header.
  void seekTo(uint64_t offset);
  // Flushes and closes the file and gives it its name.
  void commit();
  // Fails with "cannot write NAME: " and the system's reason err.
  [[noreturn]] void writeFailed(int err);

 private:
  [[noreturn]] void fail(const std::string& what, int err);
  std::string path_;
  std::string temp_;  // the temporary file while writing, or empty
  std::FILE* f_ = nullptr;
  bool ownStream_ = false;
};

}  // namespace zemidx
