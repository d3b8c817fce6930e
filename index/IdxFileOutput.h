// Writing the ".idx" file of one program-stream index job, shared by the file-fed and
// the buffer-fed index writers: the file's creation and its tables from the frames the
// parsers collected.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "api/ZemString.h"
#include "api/ZemTitleInfo.h"
#include "index/IdxFormat.h"

class CMpgVideoParser;
class CMpgAudioParser;
class ZMCT_FileEx;
namespace zem {
class ReplacingFile;
}

namespace zem::idx {

// The images the writer keeps of what it wrote last.
struct IdxWriteState {
  IdxFileHeader header;
  IdxVideoTableHead videoHead;
  uint32_t nextAudioOffset = 0;
};

// Bytes the index file of these frames takes (64-bit, unwrapped): table offsets are 32
// bits, so an index that would reach 4 GiB cannot be written correctly.
uint64_t indexFileBytes(const CMpgVideoParser& video, const std::vector<std::unique_ptr<CMpgAudioParser>>& audio);

// True when the scan found neither a video frame nor an audio frame: such an index would
// describe nothing (the readers refuse it), so the writers write none.
bool holdsNoFrame(const CMpgVideoParser& video, const std::vector<std::unique_ptr<CMpgAudioParser>>& audio);

// Creates the temporary file of a local index (see zem::ReplacingFile: it replaces the
// file at path only when pending.commit() succeeds) and attaches it to f. False when it
// cannot be created.
bool createLocalIndexFile(ZMCT_FileEx& f, const CString& path, zem::ReplacingFile& pending);

// Closes f and, when ok and the close succeeded, makes the temporary file the index;
// otherwise removes it. True when the index is in place whole.
bool finishLocalIndexFile(ZMCT_FileEx& f, zem::ReplacingFile& pending, bool ok);

// Writes the header, the video table and one audio table per parser (the title's audio
// streams in order) into f. startPts goes into the first video entry. False when a
// seek or a write fails or writes less than asked (a full disk).
bool writeIndexTables(ZMCT_FileEx& f, const QE_DVD_TITLE_INFO& title, const CMpgVideoParser& video,
                      const std::vector<std::unique_ptr<CMpgAudioParser>>& audio, int64_t startPts,
                      IdxWriteState& state);

}  // namespace zem::idx
