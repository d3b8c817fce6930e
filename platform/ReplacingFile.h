// ReplacingFile: a file that replaces another one only once it is complete.
//
// The new contents go to a temporary file in the folder of the final path (so that the
// rename stays on one file system) and are renamed over the final path by commit, after
// every write and the close have succeeded and the data has reached the disk. A crash,
// a kill or a full disk before that leaves the previous file as it was and, at worst, a
// hidden temporary file (".NAME.XXXXXX") that the next writer does not read. Two
// writers of one path each write their own temporary file: both succeed, one wins whole.
//
// The writer holds an advisory lock (flock) on its temporary file while it writes; the
// system drops it when the writer ends, killed or not. A successful commit removes the
// temporary files of the same final path that a writer left behind: those that are older
// than a minute and whose lock can be taken (no live writer holds them).
#pragma once

#include <string>

#include "platform/FileSystem.h"

namespace zem {

class ReplacingFile {
 public:
  ReplacingFile() = default;
  // An uncommitted temporary file is removed.
  ~ReplacingFile();
  ReplacingFile(const ReplacingFile&) = delete;
  ReplacingFile& operator=(const ReplacingFile&) = delete;

  // Creates the temporary file for finalPath; its handle, or kInvalidFileHandle (errno
  // set). The handle belongs to the caller, who closes it (closeFile or the component
  // it is attached to) and then calls commit.
  FileHandle create(const std::string& finalPath);
  // Makes the closed temporary file the final one: false when the data cannot be
  // flushed or the rename fails (the temporary file is then removed and the old final
  // file stays).
  bool commit();
  // Removes the temporary file (after a failed write).
  void abandon();
  const std::string& tempPath() const { return temp_; }

  // Removes the leftover temporary files of finalPath (".NAME.XXXXXX" beside it) whose
  // last change is at least minAgeSeconds old and that no writer holds locked. The
  // number removed. commit calls it with 60 seconds.
  static int removeLeftovers(const std::string& finalPath, int minAgeSeconds);

 private:
  std::string final_;
  std::string temp_;
  // A second descriptor of the temporary file, kept for the flush to disk after the
  // caller's close.
  int sync_ = -1;
};

}  // namespace zem
