/*
 * Opens readers on indexed media and turns a failure into one message. Each opening function first
 * requires a readable file, then hands it to the reader; the two that look for the index
 * themselves do so in between, so a missing index is told apart from one the reader rejects. The
 * reader's own error text is preferred when it has one.
 */
#include "zemidx/ReaderCommon.h"

#include <cstdio>
#include <vector>

#include "esindex/Mpeg2ESIdxReader.h"
#include "index/IndexLocation.h"
#include "mpeg/MpegSyntax.h"
#include "io/MultiFileReader.h"
#include "outside/fileaccess/FileAccess.h"
#include "zemidx/Command.h"

namespace zemidx {
namespace {

// No pack header in the first 64 KiB, and a sequence header there.
bool looksLikeElementaryStream(const std::string& media) {
  // With several joined files only the first is sampled.
  FILE* f = std::fopen(zem::joinedMediaPaths(CString(media)).front().toUtf8().c_str(), "rb");
  if (!f) return false;
  std::vector<uint8_t> head(65536);
  const size_t n = std::fread(head.data(), 1, head.size(), f);
  std::fclose(f);
  if (n < 4) return false;
  bool sequence = false;
  // The limit n - 3 keeps head[at + 3], the code byte after the 00 00 01 prefix, inside the bytes
  // read.
  for (size_t at = zem::findStartCode(head.data(), 0, n - 3); at < n - 3;
       at = zem::findStartCode(head.data(), at + 3, n - 3)) {
    if (head[at + 3] == zem::kPackStartCode) return false;
    if (head[at + 3] == zem::kSequenceHeaderCode) sequence = true;
  }
  return sequence;
}

}  // namespace

void openIndexedStream(QeMpgIdxFileReader& reader, const std::string& media) {
  requireReadableFile(media);
  const std::string idx = zem::indexPathForReader(CString(media)).toUtf8();
  if (idx.empty() || !ZMCT_FileExists(CComBSTR(idx))) {
    // Only the wording depends on this guess: the call fails either way, but an elementary stream
    // is pointed to es-index instead of index.
    if (looksLikeElementaryStream(media))
      throw Failure(media + " is an MPEG video elementary stream, not a program stream: zemidx es-index " + media +
                    " indexes it, es-info and es-frame read it");
    throw Failure("no index of " + media + (idx.empty() ? "" : " (looked for " + idx + ")") + ": run zemidx index " +
                  media + " first");
  }
  reader.Initialize();
  // Results of zero and below both count as failure.
  if (reader.SetInputFile(CString(media)) <= 0) {
    if (!reader.indexError().empty()) throw Failure(reader.indexError());
    throw Failure("cannot open " + media + " with its index " + idx + ": the index cannot be read");
  }
}

void openPictureReader(QeMpgIdxPictureReader& reader, const std::string& path) {
  requireReadableFile(path);
  if (reader.SetInputFile(CString(path)) <= 0) throw Failure(reader.lastError());
}

void openEsReader(CMpeg2ESIdxReader& reader, const std::string& path) {
  requireReadableFile(path);
  const std::string idx = zem::esIndexPathForReader(CString(path)).toUtf8();
  if (!ZMCT_FileExists(CComBSTR(idx))) throw Failure("no index " + idx + ": run zemidx es-index " + path + " first");
  reader.Initialize();
  if (reader.SetInputFile(CString(path)) <= 0) {
    // An index of another stream, or of this one before it changed.
    if (!reader.indexError().empty()) throw Failure(reader.indexError());
    throw Failure("cannot read index " + idx + ": it is damaged or does not belong to " + path);
  }
}

}  // namespace zemidx
