// The titles of a DVD-Video disc folder for zemidx: the title search pointer table of
// VIDEO_TS.IFO (which title set and which title of it each title is, its chapters and
// angles), and from each title set's VTS_nn_0.IFO the title's program chain (playback
// time, chapters with their times, cells and their sectors) and the title set's video,
// audio and sub-picture attributes. Every field is read through a bounded byte reader;
// a damaged table fails with a message naming the file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zemidx {

// A playback time of the DVD format: hours, minutes, seconds and frames, with the
// frame rate from the frame byte's two high bits (25 or 30 frames/s; 0 when unset).
struct DvdTime {
  uint32_t hours = 0, minutes = 0, seconds = 0, frames = 0;
  double frameRate = 0;
  double totalSeconds() const;
  // "h:mm:ss.fff" as lsdvd prints it (fraction from the frame count).
  std::string text() const;
};

// The time of four bytes as the IFO stores them (BCD hours, minutes, seconds, frames).
DvdTime dvdTimeFromBcd(const uint8_t* bcd4);

struct DvdAudioAttributes {
  std::string format;     // "AC-3", "MPEG-1", "MPEG-2 ext", "LPCM", "DTS", "SDDS" or "unknown"
  uint32_t channels = 0;  // 1..8
  uint32_t sampleRate = 0;
  std::string language;   // two letters, empty when none is set
  uint8_t streamId = 0;   // the private-stream substream (0x80.., 0xA0..) or MPEG PES id (0xC0..)
};

struct DvdSubpictureAttributes {
  std::string language;
  uint8_t streamId = 0;   // 0x20 + stream number
};

// The attributes a title set IFO gives all its titles.
struct DvdTitleSetAttributes {
  std::string videoStandard = "unknown";  // "PAL", "NTSC"
  std::string aspect = "unknown";         // "4:3", "16:9"
  uint32_t width = 0, height = 0;
  std::vector<DvdAudioAttributes> audio;
  std::vector<DvdSubpictureAttributes> subpictures;
};
// Reads them from the VTS_nn_0.IFO at path (Failure when it is none).
DvdTitleSetAttributes readTitleSetAttributes(const std::string& ifoPath);

struct DvdChapter {
  uint32_t number = 0;      // from 1
  uint32_t firstCell = 0;   // from 1
  DvdTime length;
  double startSeconds = 0;  // from the title's start
};

struct DvdCell {
  uint32_t number = 0;  // from 1
  DvdTime length;
  uint32_t firstSector = 0, lastSector = 0;  // in the title set's title VOBS
};

struct DvdTitle {
  uint32_t number = 0;         // from 1, as the disc counts them
  uint32_t titleSet = 0;       // VTS number
  uint32_t titleInSet = 0;     // VTS_TTN
  uint32_t angles = 0;
  uint32_t programChain = 0;   // the title's first program chain in the title set, from 1
  DvdTime length;
  std::string videoStandard;   // "PAL", "NTSC" or "unknown"
  std::string aspect;          // "4:3", "16:9" or "unknown"
  uint32_t width = 0, height = 0;
  std::vector<DvdChapter> chapters;
  std::vector<DvdCell> cells;
  std::vector<DvdAudioAttributes> audio;
  std::vector<DvdSubpictureAttributes> subpictures;
  std::vector<std::string> vobs;  // absolute paths of the title set's VOBs that hold its cells, in order
  // Whether the cells cover those VOBs wholly, so that the joined files are the title
  // and nothing else (not so when the title shares a VOB with another title).
  bool wholeFiles = false;
};

struct DvdDisc {
  std::string videoTs;  // the VIDEO_TS folder
  std::vector<DvdTitle> titles;
  uint32_t longestTitle = 0;  // its number; 0 when there is none
};

// Reads the disc at path: a VIDEO_TS folder, its parent, or VIDEO_TS.IFO. Fails with
// Failure when it is none of them or a table cannot be read. A folder without
// VIDEO_TS.IFO gets one title per program chain of each title set found.
DvdDisc readDvdDisc(const std::string& path);

// True when path is a folder that holds a VIDEO_TS folder or is one, or names VIDEO_TS.IFO.
bool looksLikeDvdDisc(const std::string& path);

// The title numbered n, or Failure listing the titles there are.
const DvdTitle& dvdTitle(const DvdDisc& disc, uint32_t n);

// A DVD stream id in the form the library's records use: PES stream id << 8 for MPEG
// audio (0xC0.. -> 0xC000..), 0xBD00 + substream id for private stream 1 (AC-3, LPCM,
// DTS, sub-pictures).
uint16_t recordStreamId(uint8_t dvdStreamId);

// The media path of a title for the library's readers: its VOBs joined by "+".
std::string titleMediaPath(const DvdTitle& t);
// The index a title gets: TITLE_nn.idx in the VIDEO_TS folder, or when that folder
// cannot take a new file, the same name in the index folder of the settings, else in
// the working folder.
std::string titleIndexPath(const DvdDisc& disc, const DvdTitle& t);

}  // namespace zemidx
