// Helpers of the elementary-stream index tests: index a byte image or a file and read
// back what the writer wrote.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "api/ZemEsIndex.h"
#include "esindex/EsIndexFormat.h"
#include "esindex/Mpeg2ESIdxWriter.h"
#include "support/Fixtures.h"
#include "support/StreamBuilder.h"

namespace estest {

// Filled by readIndexFile: when no bytes can be read, present stays false, bytes stays 0 and
// frames stays empty, so check present before using the header.
struct IndexFile {
  bool present = false;
  size_t bytes = 0;
  ES_INDEX_INFO header;
  std::vector<ES_FRAME_INFO> frames;
};

inline IndexFile readIndexFile(const std::string& path) {
  IndexFile f;
  std::vector<uint8_t> d = zemtest::readFileBytes(path);
  if (d.empty()) return f;
  f.present = true;
  f.bytes = d.size();
  zem::decodeEsIndexInfo(d, f.header);
  // Takes whole records only: a cut record at the end is dropped without a sign, and only bytes
  // still shows it.
  for (size_t off = ES_INDEX_RECORDS_OFFSET; off + zem::kEsFrameInfoBytes <= d.size(); off += zem::kEsFrameInfoBytes) {
    ES_FRAME_INFO r;
    zem::decodeEsFrameInfo(std::span<const uint8_t>(d).subspan(off), r);
    f.frames.push_back(r);
  }
  return f;
}

struct IndexRun {
  int setResult = 0;
  int startResult = 0;
  ES_PROGRESS_INFO progress;
  IndexFile index;
  std::string path;
};

inline IndexRun indexPath(const std::string& path, size_t window = CMpeg2ESIdxWriter::kDefaultScanWindow) {
  IndexRun run;
  run.path = path;
  CMpeg2ESIdxWriter w;
  w.SetScanWindow(window);
  w.Initialize();
  // Neither result ends the run: Start() is called even after a refused input, so a test can check
  // both codes.
  run.setResult = w.SetInputFile(CString(path));
  run.startResult = w.Start();
  w.GetProgress(run.progress);
  // The suffix is appended, not swapped: es.m2v gives es.m2v.idx. Reading here relies on Start()
  // having finished the file while w still exists.
  run.index = readIndexFile(path + ".idx");
  return run;
}

inline IndexRun indexBytes(const zemtest::Bytes& stream, size_t window = CMpeg2ESIdxWriter::kDefaultScanWindow) {
  std::string path = zemtest::tempDir() + "/es.m2v";
  zemtest::writeFileBytes(path, stream);
  return indexPath(path, window);
}

}  // namespace estest
