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

// Creates a local index file through the platform (write access, no sharing, an
// existing file replaced, hidden attribute) and attaches it to f. False when it cannot
// be created.
bool createLocalIndexFile(ZMCT_FileEx& f, const CString& path);

// Writes the header, the video table and one audio table per parser (the title's audio
// streams in order) into f. startPts goes into the first video entry.
void writeIndexTables(ZMCT_FileEx& f, const QE_DVD_TITLE_INFO& title, const CMpgVideoParser& video,
                      const std::vector<std::unique_ptr<CMpgAudioParser>>& audio, int64_t startPts,
                      IdxWriteState& state);

}  // namespace zem::idx
