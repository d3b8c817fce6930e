// The titles of a DVD-Video disc folder for zemidx: the title search pointer table of
// VIDEO_TS.IFO (which title set and which title of it each title is, its chapters and
// angles), and from each title set's VTS_nn_0.IFO the title's program chain (playback
// time, chapters with their times, cells and their sectors) and the title set's video,
// audio and sub-picture attributes. The tables come from the library's IFO reader
// (CIfoFileReader); this file joins them into titles, finds the files of the disc and
// fails a damaged table with a message naming the file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dvd/IfoFileReader.h"

namespace zemidx {

// The IFO's own records, as the library's IFO reader decodes them.
using DvdTime = zem::ifo::DvdTime;
using DvdAudioAttributes = zem::ifo::AudioAttributes;
using DvdSubpictureAttributes = zem::ifo::SubpictureAttributes;
using DvdTitleSetAttributes = zem::ifo::TitleSetAttributes;
using zem::ifo::recordStreamId;

// The tables of the title set IFO at path, or of its backup by the library's backup
// rule (zem::ifo::readWithBackup), released with the object; a note on stderr says when
// the backup, or what can be read of a damaged file, is used. With titlesOnly the file
// must hold what titles are made of (VTSI_MAT, the chapter table, every program chain
// with its cells and program map), and a damaged table besides leaves it serving in
// part; else every table it names must be whole. Fails with Failure when neither the
// IFO nor its backup serves: the file cannot be opened, is no title set IFO, or is
// damaged.
struct TitleSetIfo {
  CIfoFileReader reader;
  IFO_TABLES* t = nullptr;
  std::string path;  // the file in use
  TitleSetIfo(const std::string& path, bool titlesOnly);
  ~TitleSetIfo();
  TitleSetIfo(const TitleSetIfo&) = delete;
  TitleSetIfo& operator=(const TitleSetIfo&) = delete;
};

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

// True when the file name of path is VIDEO_TS.IFO, in either case.
bool isVideoManagerName(const std::string& path);

// True when path is a folder that holds a VIDEO_TS folder or is one, or names VIDEO_TS.IFO.
bool looksLikeDvdDisc(const std::string& path);

// The title numbered n, or Failure listing the titles there are.
const DvdTitle& dvdTitle(const DvdDisc& disc, uint32_t n);

// The media path of a title for the library's readers: its VOBs joined by "+".
std::string titleMediaPath(const DvdTitle& t);
// The index a title gets: TITLE_nn.idx in the VIDEO_TS folder, or when that folder
// cannot take a new file, the same name in the index folder of the settings, else in
// the working folder.
std::string titleIndexPath(const DvdDisc& disc, const DvdTitle& t);

}  // namespace zemidx
