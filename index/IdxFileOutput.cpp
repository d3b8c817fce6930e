/*
 * Turns the frames gathered by one video parser and a list of audio parsers into an index file on
 * disk. The calls go in the order create, write, finish: the tables go into a temporary file, and
 * finishLocalIndexFile then either commits it or abandons it, so a failed write never becomes the
 * index. IdxWriteState carries the header image and the running audio offset from table to table.
 */
#include "index/IdxFileOutput.h"

#include "index/MpgAudioParser.h"
#include "index/MpgVideoParser.h"
#include "outside/fileaccess/FileAccess.h"
#include "platform/FileSystem.h"
#include "platform/ReplacingFile.h"

namespace zem::idx {

// The counts are widened before they are multiplied, so the sum can pass 32 bits and be compared
// with the 4 GiB limit. 100 video frames and one audio stream of 50 frames give 288 + 3200 + 32 +
// 1600 = 5120 bytes.
uint64_t indexFileBytes(const CMpgVideoParser& video, const std::vector<std::unique_ptr<CMpgAudioParser>>& audio) {
  uint64_t size = kFirstVideoEntryOffset + uint64_t(video.frames().size()) * kEntrySize;
  for (const auto& p : audio) size += kTableHeadSize + uint64_t(p->frames().size()) * kEntrySize;
  return size;
}

bool holdsNoFrame(const CMpgVideoParser& video, const std::vector<std::unique_ptr<CMpgAudioParser>>& audio) {
  if (!video.frames().empty()) return false;
  for (const auto& p : audio)
    if (!p->frames().empty()) return false;
  return true;
}

// Until Attach succeeds the handle belongs to this function, which must close it and abandon the
// temporary file itself. After success f holds it, and finishLocalIndexFile closes it through f.
bool createLocalIndexFile(ZMCT_FileEx& f, const CString& path, zem::ReplacingFile& pending) {
  HANDLE h = pending.create(path.toUtf8());
  if (h == INVALID_HANDLE_VALUE) return false;
  auto info = zmctStandardAccessInfo();
  f.Initialize(&info);
  if (f.Attach(h, CComBSTR(path.str())) > 0) return true;
  zem::closeFile(h);
  pending.abandon();
  return false;
}

// CloseHandle stands before "&& ok" so that the file is closed even when an earlier write failed.
bool finishLocalIndexFile(ZMCT_FileEx& f, zem::ReplacingFile& pending, bool ok) {
  // The close flushes what the writer gathered: its result is part of the write.
  ok = f.CloseHandle() > 0 && ok;
  if (!ok) {
    pending.abandon();
    return false;
  }
  return pending.commit();
}

// The header has room for 44 audio offsets, so audio may hold no more parsers than that, and
// title.audioInfo needs an entry for each. Offsets are 32 bits: check indexFileBytes first.
bool writeIndexTables(ZMCT_FileEx& f, const QE_DVD_TITLE_INFO& title, const CMpgVideoParser& video,
                      const std::vector<std::unique_ptr<CMpgAudioParser>>& audio, int64_t startPts,
                      IdxWriteState& state) {
  uint32_t written = 0;
  bool ok = true;
  // After the first failure ok stays false and later calls do nothing, so the code below needs no
  // checks of its own. An empty block only moves the file pointer.
  auto writeAt = [&](uint64_t offset, const uint8_t* data, size_t size) {
    if (!ok) return;
    ok = f.SetFilePointerEx(int64_t(offset), nullptr, FILE_BEGIN) > 0;
    if (ok && size) ok = f.WriteFile(data, uint32_t(size), &written, nullptr) > 0 && written == size;
  };

  const size_t streams = audio.size();
  state.header = IdxFileHeader{};
  state.header.audioTables = uint16_t(streams);
  auto image = encodeHeader(state.header);
  writeAt(0, image.data(), image.size());

  const auto& frames = video.frames();
  state.videoHead = IdxVideoTableHead{};
  state.videoHead.width = title.width;
  state.videoHead.height = title.height;
  state.videoHead.aspectCode = aspectCodeOf(title.aspectRatio);
  state.videoHead.frameRateCode = frameRateCodeOf(title.frameRate);
  state.videoHead.entryCount = uint32_t(frames.size());
  auto vh = encodeVideoHead(state.videoHead);
  writeAt(kVideoHeadOffset, vh.data(), vh.size());

  // The entries of a table go out as one block.
  std::vector<uint8_t> block(frames.size() * kEntrySize);
  for (size_t k = 0; k < frames.size(); ++k) {
    VideoFrameInfo e = frames[k];
    // The stamp goes into the copy e; the parser's own frame stays unchanged.
    if (k == 0) setStartTimeStamp(e, startPts);
    encodeVideoEntry(e, block.data() + k * kEntrySize);
  }
  writeAt(kFirstVideoEntryOffset, block.data(), block.size());
  state.nextAudioOffset = uint32_t(kFirstVideoEntryOffset + block.size());

  for (size_t s = 0; s < streams; ++s) {
    const CMpgAudioParser& p = *audio[s];
    const QE_DVD_AUDIO_INFO& a = title.audioInfo[s];
    state.header.audioTableOffset[s] = state.nextAudioOffset;
    // The header is written again for each stream, because the table's offset is known only once
    // the tables before it have been laid out.
    image = encodeHeader(state.header);
    writeAt(0, image.data(), image.size());

    IdxAudioTableHead ah;
    ah.format = uint16_t(a.format);
    ah.streamId = a.streamId;
    ah.language = uint16_t(a.languageCode);
    ah.entryCount = uint32_t(p.frameCount());
    ah.waveFormat = a.waveFormat;
    auto ahImage = encodeAudioHead(ah);
    writeAt(state.nextAudioOffset, ahImage.data(), ahImage.size());
    const auto& af = p.frames();
    block.assign(af.size() * kEntrySize, 0);
    for (size_t k = 0; k < af.size(); ++k) encodeAudioEntry(af[k], block.data() + k * kEntrySize);
    writeAt(uint64_t(state.nextAudioOffset) + kTableHeadSize, block.data(), block.size());
    state.nextAudioOffset += uint32_t(kTableHeadSize + block.size());
  }
  return ok;
}

}  // namespace zem::idx
