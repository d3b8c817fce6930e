// CVobu: one video object unit (VOBU) of a DVD-Video title, loaded from the joined VOB
// source. The NAV pack that begins the VOBU gives its extent (VOBU_EA), its presentation
// times and its VOB and cell; the video elementary-stream bytes of the VOBU's other packs
// are gathered into one buffer, cut into frames and served with time stamps spread
// evenly over the VOBU in stored (decode) order.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "api/ZemDvdReader.h"
#include "io/MultiFileReader.h"

// Summary of a loaded VOBU.
struct VOBU_INFO {
  uint32_t startSector = 0;
  uint32_t endSector = 0;   // start + VOBU_EA: the VOBU's last sector
  uint32_t vobuStartPtm = 0;  // VOBU_S_PTM
  uint32_t vobuEndPtm = 0;    // VOBU_E_PTM
  uint32_t vobVideoStartPtm = 0;  // VOB_V_S_PTM
  uint32_t vobVideoEndPtm = 0;    // VOB_V_E_PTM
  uint16_t vobId = 0;   // VOBU_VOB_IDN
  uint8_t cellId = 0;   // VOBU_C_IDN
  uint32_t frameCount = 0;
  double frameRate = 0;  // frameCount x 90000 / (VOBU_E_PTM - VOBU_S_PTM)
};

class CVobu {
 public:
  // Size of the video buffer: a DVD VOBU carries about 1 MB at the highest video rate.
  static constexpr uint32_t kVideoBufferBytes = 0x800000;

  struct FRAME_INFO {
    uint32_t start = 0;  // buffer offset of the frame's first start code
    uint32_t end = 0;    // buffer offset of its last byte
    uint32_t pictureType = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    double aspectRatio = 0;
    double frameRate = 0;
  };

  explicit CVobu(CMultiFileReader* source);
  ~CVobu();
  CVobu(const CVobu&) = delete;
  CVobu& operator=(const CVobu&) = delete;

  // Loads the VOBU whose NAV pack is at sector; without a NAV pack there, nothing is
  // loaded.
  void load(uint64_t sector);
  bool isLoaded() const { return loaded_; }
  // 1 and a copy of the summary when loaded, else 0.
  int getInfo(VOBU_INFO& info) const;
  uint32_t startSector() const { return uint32_t(start_); }
  uint32_t frameCount() const { return uint32_t(frames_.size()); }
  // Fills data, size, pictureType, width, height, aspectRatio, frameRate and pts of
  // frame index; 1, or 0 for an index outside the loaded frames.
  int getFrame(uint32_t index, QE_DVD_VIDEO_FRAME& frame) const;
  // Whether the sector holds a NAV pack; the loaded VOBU stays as it is.
  bool hasNavPack(uint64_t sector);
  // VOB_V_S_PTM and VOB_V_E_PTM of the DSI at sector (0 and 0 when it cannot be read).
  // The NAV pack is not tested.
  void readVobTimes(uint64_t sector, uint32_t& start, uint32_t& end);
  // True when the last load had to cut the VOBU's video at the buffer's size.
  bool truncated() const { return truncated_; }
  // True when a sector of the last loaded VOBU could not be read: its video ends at
  // that sector, the frame the read cut off is dropped, and the frames before it are
  // timed by the frame rate of their sequence header (none when it has none).
  bool damaged() const { return damaged_; }

  // The frames of an elementary-stream buffer, as load indexes them (exposed for tests).
  static std::vector<FRAME_INFO> indexFrames(const uint8_t* buf, uint32_t fill);
  static bool isNavPack(const uint8_t* pack);

 private:
  CMultiFileReader* source_;
  uint64_t start_ = 0;
  uint64_t end_ = 0;
  bool loaded_ = false;
  bool truncated_ = false;
  bool damaged_ = false;
  VOBU_INFO info_;
  // The video buffer, allocated by the first load: a CVobu that only tests sectors for
  // NAV packs or reads VOB times needs none.
  std::unique_ptr<uint8_t[]> video_;
  uint32_t fill_ = 0;
  std::vector<FRAME_INFO> frames_;
};
