#include "dvd/DvdReader.h"

#include <cmath>
#include <cstring>
#include <optional>

#include "dvd/SourceRead.h"
#include "platform/FileSystem.h"

namespace {

struct LanguageRow {
  uint16_t code;
  const char16_t* name;
};

// ISO 639 codes as the IFO stores them (first letter in the high byte), searched in this
// order; the names are stored as they stand.
constexpr LanguageRow kLanguages[] = {
    {0x2D2D, u"(Not detected)"},  // --
    {0x6161, u"Afar"},  // aa
    {0x6162, u"Abkhazian"},  // ab
    {0x6166, u"Afrikaans"},  // af
    {0x616D, u"Amharic"},  // am
    {0x6172, u"Arabic"},  // ar
    {0x6173, u"Assamese"},  // as
    {0x6179, u"Aymara"},  // ay
    {0x617A, u"Azerbaijani"},  // az
    {0x6261, u"Bashkir"},  // ba
    {0x6265, u"Byelorussian"},  // be
    {0x6267, u"Bulgarian"},  // bg
    {0x6268, u"Bihari"},  // bh
    {0x6269, u"Bislama"},  // bi
    {0x626E, u"Bengali; Bangla"},  // bn
    {0x626F, u"Tibetan"},  // bo
    {0x6272, u"Breton"},  // br
    {0x6361, u"Catalan"},  // ca
    {0x636F, u"Corsican"},  // co
    {0x6373, u"Czech"},  // cs
    {0x6379, u"Welsh"},  // cy
    {0x6461, u"Dansk"},  // da
    {0x6465, u"Deutsch"},  // de
    {0x647A, u"Bhutani"},  // dz
    {0x656C, u"Greek"},  // el
    {0x656E, u"English"},  // en
    {0x656F, u"Esperanto"},  // eo
    {0x6573, u"Espanol"},  // es
    {0x6574, u"Estonian"},  // et
    {0x6575, u"Basque"},  // eu
    {0x6661, u"Persian"},  // fa
    {0x6669, u"Finish"},  // fi
    {0x666A, u"Fiji"},  // fj
    {0x666F, u"Faroese"},  // fo
    {0x6672, u"Francais"},  // fr
    {0x6679, u"Frisian"},  // fy
    {0x6761, u"Irish"},  // ga
    {0x6764, u"Scots Gaelic"},  // gd
    {0x676C, u"Galician"},  // gl
    {0x676E, u"Guarani"},  // gn
    {0x6775, u"Gujarati"},  // gu
    {0x6861, u"Hausa"},  // ha
    {0x6865, u"Hebrew"},  // he
    {0x6869, u"Hindi"},  // hi
    {0x6872, u"Hrvatski"},  // hr
    {0x6875, u"Hungarian"},  // hu
    {0x6879, u"Armenian"},  // hy
    {0x6961, u"Interlingua"},  // ia
    {0x6964, u"Indonesian"},  // id
    {0x6965, u"Interlingue"},  // ie
    {0x696B, u"Inupiak"},  // ik
    {0x696E, u"Indonesian"},  // in
    {0x6973, u"Islenska"},  // is
    {0x6974, u"Italiano"},  // it
    {0x6975, u"Inuktitut"},  // iu
    {0x6977, u"Hebrew"},  // iw
    {0x6A61, u"Japanese"},  // ja
    {0x6A69, u"Yiddish"},  // ji
    {0x6A77, u"Javanese"},  // jw
    {0x6B61, u"Georgian"},  // ka
    {0x6B6B, u"Kazakh"},  // kk
    {0x6B6C, u"Greenlandic"},  // kl
    {0x6B6D, u"Cambodian"},  // km
    {0x6B6E, u"Kannada"},  // kn
    {0x6B6F, u"Korean"},  // ko
    {0x6B73, u"Kashmiri"},  // ks
    {0x6B75, u"Kurdish"},  // ku
    {0x6B79, u"Kirghiz"},  // ky
    {0x6C61, u"Latin"},  // la
    {0x6C6E, u"Lingala"},  // ln
    {0x6C6F, u"Laothian"},  // lo
    {0x6C74, u"Lithuanian"},  // lt
    {0x6C76, u"Latvian, Lettish"},  // lv
    {0x6D67, u"Malagasy"},  // mg
    {0x6D69, u"Maori"},  // mi
    {0x6D6B, u"Macedonian"},  // mk
    {0x6D6C, u"Malayalam"},  // ml
    {0x6D6E, u"Mongolian"},  // mn
    {0x6D6F, u"Moldavian"},  // mo
    {0x6D72, u"Marathi"},  // mr
    {0x6D73, u"Malay"},  // ms
    {0x6D74, u"Maltese"},  // mt
    {0x6D79, u"Burmese"},  // my
    {0x6E61, u"Nauru"},  // na
    {0x6E65, u"Nepali"},  // ne
    {0x6E6C, u"Nederlands"},  // nl
    {0x6E6F, u"Norsk"},  // no
    {0x6F63, u"Occitan"},  // oc
    {0x6F6D, u"(Afan) Oromo"},  // om
    {0x6F72, u"Oriya"},  // or
    {0x7061, u"Punjabi"},  // pa
    {0x706C, u"Polish"},  // pl
    {0x7073, u"Pashto, Pushto"},  // ps
    {0x7074, u"Portugues"},  // pt
    {0x7175, u"Quechua"},  // qu
    {0x726D, u"Rhaeto-Romance"},  // rm
    {0x726E, u"Kirundi"},  // rn
    {0x726F, u"Romanian"},  // ro
    {0x7275, u"Russian"},  // ru
    {0x7277, u"Kinyarwanda"},  // rw
    {0x7361, u"Sanskrit"},  // sa
    {0x7364, u"Sindhi"},  // sd
    {0x7367, u"Sangho"},  // sg
    {0x7368, u"Serbo-Croatian"},  // sh
    {0x7369, u"Sinhalese"},  // si
    {0x736B, u"Slovak"},  // sk
    {0x736C, u"Slovenian"},  // sl
    {0x736D, u"Samoan"},  // sm
    {0x736E, u"Shona"},  // sn
    {0x736F, u"Somali"},  // so
    {0x7371, u"Albanian"},  // sq
    {0x7372, u"Serbian"},  // sr
    {0x7373, u"Siswati"},  // ss
    {0x7374, u"Sesotho"},  // st
    {0x7375, u"Sundanese"},  // su
    {0x7376, u"Svenska"},  // sv
    {0x7377, u"Swahili"},  // sw
    {0x7461, u"Tamil"},  // ta
    {0x7465, u"Telugu"},  // te
    {0x7467, u"Tajik"},  // tg
    {0x7468, u"Thai"},  // th
    {0x7469, u"Tigrinya"},  // ti
    {0x746B, u"Turkmen"},  // tk
    {0x746C, u"Tagalog"},  // tl
    {0x746E, u"Setswana"},  // tn
    {0x746F, u"Tonga"},  // to
    {0x7472, u"Turkish"},  // tr
    {0x7473, u"Tsonga"},  // ts
    {0x7474, u"Tatar"},  // tt
    {0x7477, u"Twi"},  // tw
    {0x7567, u"Uighur"},  // ug
    {0x756B, u"Ukrainian"},  // uk
    {0x7572, u"Urdu"},  // ur
    {0x757A, u"Uzbek"},  // uz
    {0x7669, u"Vietnamese"},  // vi
    {0x766F, u"Volapuk"},  // vo
    {0x776F, u"Wolof"},  // wo
    {0x7868, u"Xhosa"},  // xh
    {0x7969, u"Yiddish"},  // yi
    {0x796F, u"Yoruba"},  // yo
    {0x7A61, u"Zhuang"},  // za
    {0x7A68, u"Chinese"},  // zh
    {0x7A75, u"Zulu"},  // zu
};
static_assert(sizeof kLanguages / sizeof kLanguages[0] == 143);

// Sample entries of the VOBU address map that must point at NAV packs for DVD mode.
constexpr uint32_t kProbeEntries[] = {0, 1, 2, 3, 4, 10, 100, 1000};

uint32_t bcd(uint8_t b) { return (b >> 4) * 10u + (b & 0x0F); }

// The language code of each audio record whose stream the title set's attributes name
// with a language: the two letters, the first in the high byte (as the IFO stores them).
// The attributes count a title set's streams by stream number, the records list them as
// the probe found them, so they are matched by stream id.
void fillLanguageCodes(QE_DVD_TITLE_INFO& title, const zem::ifo::TitleSetAttributes& attributes) {
  for (uint16_t i = 0; title.audioInfo && i < title.audioCount; ++i) {
    QE_DVD_AUDIO_INFO& a = title.audioInfo[i];
    for (const zem::ifo::AudioAttributes& s : attributes.audio)
      if (s.streamId != 0 && zem::ifo::recordStreamId(s.streamId) == a.streamId && s.language.size() == 2)
        a.languageCode = uint32_t(uint8_t(s.language[0])) << 8 | uint8_t(s.language[1]);
  }
}

}  // namespace

QeDvdReader::QeDvdReader()
    : source_(std::make_unique<CMultiFileReader>(0)),
      probe_(std::make_unique<QePSFileReader>()),
      psVideo_(std::make_unique<QePSVideoReader>()),
      mp2_(std::make_unique<QeMp2Reader>()) {}

QeDvdReader::~QeDvdReader() { Close(); }

const char16_t* QeDvdReader::languageName(uint16_t code) {
  for (const LanguageRow& row : kLanguages)
    if (row.code == code) return row.name;
  return u"--";
}

std::vector<CString> QeDvdReader::splitPaths(const CString& vobPaths) { return zem::joinedMediaPaths(vobPaths); }

void QeDvdReader::releaseIfo() {
  CIfoFileReader::release(tables_);
  tables_ = nullptr;
  ifoReader_.close();
}

int QeDvdReader::Close() {
  vobu_.reset();
  scratch_.reset();
  releaseIfo();
  ac3_.reset();
  return 1;
}

uint32_t QeDvdReader::vobuCount() const {
  return tables_ && tables_->vobuAdmap && tables_->vobuAdmap->starts ? tables_->vobuAdmap->entryCount : 0;
}

bool QeDvdReader::vobuIndexOf(uint32_t sector, uint32_t& index) const {
  const uint32_t n = vobuCount();
  const uint32_t* starts = n ? tables_->vobuAdmap->starts : nullptr;
  // The map is in ascending order on a well-formed disc; a first match is searched
  // linearly so that a damaged map still gives the first entry at or after the sector.
  for (uint32_t i = 0; i < n; ++i)
    if (starts[i] >= sector) {
      index = i;
      return true;
    }
  return false;
}

int QeDvdReader::vobuInfo(uint32_t i, VOBU_INFO& info) {
  if (!opened_ || i >= vobuCount()) return 0;
  if (!scratch_) scratch_ = std::make_unique<CVobu>(source_.get());
  scratch_->load(tables_->vobuAdmap->starts[i]);
  return scratch_->getInfo(info);
}

int QeDvdReader::Open(const CString& vobPaths, const CString& ifoPath) {
  Close();
  opened_ = false;
  psMode_ = true;
  atEnd_ = false;
  frameCounter_ = -1;
  vobuIndex_ = 0;
  vobs_.clear();
  vobPaths_ = zem::joinedMediaPaths(vobPaths);
  int r = source_->open(vobPaths_);
  if (r < 1) return r;

  ac3_ = std::make_unique<CAudioParser>(source_.get());
  mp2_->attach(source_.get());
  psVideo_->attach(source_.get());

  bool dvd = false;
  ifoNote_.clear();
  // The title set's stream attributes, from the first IFO file read whose VTSI_MAT
  // parses: they hold for its VOBs in either mode.
  std::optional<zem::ifo::TitleSetAttributes> attributes;
  if (!ifoPath.IsEmpty()) {
    // The tables of one IFO file, usable when its VOBU address map points at NAV packs;
    // a damaged table that the walk can do without leaves them usable in part.
    auto tablesOf = [&](const CString& path, std::string& why) {
      releaseIfo();
      if (ifoReader_.open(path) == 1) tables_ = ifoReader_.parse();
      if (!tables_) {
        why = "cannot be read or is no title set IFO file";
        return zem::ifo::Served::kNo;
      }
      if (!attributes) attributes = zem::ifo::titleSetAttributes(*tables_->vtsiMat);
      const uint32_t entries = vobuCount();
      if (entries == 0) {
        why = "has no readable VOBU address map (VTS_VOBU_ADMAP)";
        return zem::ifo::Served::kNo;
      }
      // The probe samples the map only where it has entries.
      CVobu test(source_.get());
      for (uint32_t e : kProbeEntries) {
        if (e >= entries) break;
        if (!test.hasNavPack(tables_->vobuAdmap->starts[e])) {
          why = "does not describe the VOBs (its VOBU address map points at no NAV pack)";
          return zem::ifo::Served::kNo;
        }
      }
      return zem::ifo::servedByTables(*tables_, why);
    };
    const zem::ifo::IfoChoice choice = zem::ifo::readWithBackup(ifoPath, tablesOf);
    dvd = !choice.path.IsEmpty();
    if (dvd) attributes = zem::ifo::titleSetAttributes(*tables_->vtsiMat);
    ifoPath_ = dvd ? choice.path : ifoPath;
    ifoNote_ = choice.note;
    if (!dvd) {
      releaseIfo();
      ifoNote_ += ": the VOBs are read as a program stream";
    }
  }

  if (!dvd) {
    int p = probe_->open(source_.get());
    if (p <= 0) return p;
    probe_->copyTitleInfo(title_);
    title_.cellCount = 0xFFFF;
    if (attributes) fillLanguageCodes(title_, *attributes);
    opened_ = true;
    return 1;
  }

  psMode_ = false;
  opened_ = true;
  vobu_ = std::make_unique<CVobu>(source_.get());
  vobuIndex_ = 0;
  if (tables_->cAdt && tables_->cAdt->entries) {
    for (uint32_t i = 0; i < tables_->cAdt->entryCount; ++i) {
      const IFO_CELL_ADDRESS& c = tables_->cAdt->entries[i];
      if (c.cellId != 1) continue;
      VOBID_INFO v;
      v.vobId = c.vobId;
      v.startSector = c.startSector;
      v.lastSector = c.lastSector;
      vobu_->readVobTimes(c.startSector, v.startPtm, v.endPtm);
      vobs_.push_back(v);
    }
  }
  SeekToTime(0.0);
  int p = probe_->open(source_.get());
  if (p <= 0) {
    opened_ = false;
    return p;
  }
  probe_->copyTitleInfo(title_);
  title_.cellCount = 0xFFFF;
  fillLanguageCodes(title_, *attributes);
  uint32_t duration = 0;
  if (tables_->pgcit && tables_->pgcit->entries) {
    for (uint32_t i = 0; i < tables_->pgcit->count; ++i) {
      const IFO_PGC* pgc = tables_->pgcit->entries[i].pgc;
      if (!pgc) continue;
      const uint8_t* t = pgc->playbackTime();
      duration += bcd(t[0]) * 3600 + bcd(t[1]) * 60 + bcd(t[2]);
    }
  }
  title_.durationSec = duration;
  if (tables_->vtsiMat && title_.audioInfo) {
    // The title set has attributes for eight audio streams. The audio records are in
    // the order the probe found the streams, so a record takes the language of the
    // attribute entry of its own stream (AC-3 substream 0x81 is entry 1, wherever it
    // first appears); a record whose stream no entry names keeps the entry at its own
    // position.
    for (uint16_t i = 0; i < title_.audioCount && i < 8; ++i) {
      int entry = i;
      for (size_t j = 0; j < attributes->audio.size() && j < 8; ++j)
        if (attributes->audio[j].streamId != 0 &&
            zem::ifo::recordStreamId(attributes->audio[j].streamId) == title_.audioInfo[i].streamId)
          entry = int(j);
      const char16_t* name = languageName(tables_->vtsiMat->audioLanguage(entry));
      char16_t* out = title_.audioInfo[i].languageName;
      std::memset(out, 0, sizeof title_.audioInfo[i].languageName);
      for (size_t k = 0; k < 63 && name[k]; ++k) out[k] = name[k];
    }
  }
  return 1;
}

uint64_t QeDvdReader::timelinePts(uint64_t sector, uint64_t pts) const {
  if (psMode_ || vobs_.empty()) return pts;
  size_t k = 0;
  if (sector != 0) {
    size_t j = 0;
    while (j < vobs_.size() && vobs_[j].startSector <= sector) ++j;
    // A sector before the first VOB's start is taken as lying in the first VOB.
    k = j == 0 ? 0 : j - 1;
  }
  uint64_t t = pts;
  for (size_t v = 0; v < k; ++v) t += uint64_t(vobs_[v].endPtm) - uint64_t(vobs_[v].startPtm);
  // Audio that begins before the first VOB's first picture would lie before the time
  // line's start: it is put at 0 instead of wrapping to a huge unsigned value.
  const uint64_t origin = vobs_[k].startPtm;
  return t >= origin ? t - origin : 0;
}

int64_t QeDvdReader::SeekToTime(double seconds) {
  if (!opened_) return 0;
  if (psMode_) return 0;
  const uint32_t entries = vobuCount();
  if (entries == 0) return -1;
  const uint32_t* starts = tables_->vobuAdmap->starts;
  const IFO_TIME_MAP* map = tables_->tmapt && tables_->tmapt->count > 0 && tables_->tmapt->maps
                                ? &tables_->tmapt->maps[0]
                                : nullptr;
  const bool haveMap = map && map->tmu > 0 && map->entryCount > 0 && map->entries;
  uint32_t n = 0;
  if (std::isnan(seconds) || seconds <= 0) {
    n = 0;
  } else if (!haveMap) {
    // Without a time map only the title's start can be reached by time.
    return -1;
  } else {
    double q = std::trunc(seconds / map->tmu);
    n = q >= 4294967295.0 ? 0xFFFFFFFFu : uint32_t(q);
  }
  uint32_t index = 0;
  if (n > 0) {
    const uint32_t entry = map->entries[std::min<uint32_t>(n, map->entryCount) - 1];
    // A time map entry that points beyond the last VOBU has no VOBU to seek to.
    if (!vobuIndexOf(entry & 0xFFFFFF, index)) return -1;
  }
  const uint32_t target = starts[index];
  vobuIndex_ = index;
  atEnd_ = false;
  if (!vobu_) return -1;
  vobu_->load(target);
  if (!vobu_->isLoaded()) return -1;
  frameCounter_ = -1;
  if (ac3_) ac3_->seek(target);
  // MPEG audio follows the seek as AC-3 does, from the VOBU's NAV pack on.
  mp2_->seek(int64_t(target) * zem::dvd::kSectorBytes);
  return int64_t(timelinePts(target, vobu_->isLoaded() ? vobuStartPtm() : 0));
}

uint32_t QeDvdReader::vobuStartPtm() const {
  VOBU_INFO info;
  return vobu_ && vobu_->getInfo(info) ? info.vobuStartPtm : 0;
}

int QeDvdReader::GetNextVideoFrame(QE_DVD_VIDEO_FRAME& frame) {
  if (!opened_) return 0;
  if (psMode_) return psVideo_->getNextFrame(frame);
  if (atEnd_) return -1;
  if (!vobu_ || !vobu_->isLoaded()) return 0;
  ++frameCounter_;
  if (frameCounter_ >= int32_t(vobu_->frameCount())) {
    // On to the next VOBU of the map that holds video; the map's last VOBU is served too.
    const uint32_t entries = vobuCount();
    for (;;) {
      if (vobuIndex_ + 1 >= entries) {
        atEnd_ = true;
        return -1;
      }
      ++vobuIndex_;
      vobu_->load(tables_->vobuAdmap->starts[vobuIndex_]);
      if (vobu_->isLoaded() && vobu_->frameCount() > 0) break;
    }
    frameCounter_ = 0;
  }
  vobu_->getFrame(uint32_t(frameCounter_), frame);
  frame.timelinePts = timelinePts(vobu_->startSector(), frame.pts);
  return 1;
}

int QeDvdReader::GetNextAudioFrame(int index, QE_DVD_AUDIO_FRAME& frame) {
  if (!opened_ || index < 0 || index >= int(title_.audioCount) || !title_.audioInfo) return 0;
  const QE_DVD_AUDIO_INFO& a = title_.audioInfo[index];
  const uint8_t high = uint8_t(a.streamId >> 8);
  int r;
  uint64_t sector = 0;
  if (high >= 0xC0 && high <= 0xDF) {
    r = mp2_->getNextFrame(high, frame);
    // The frame is put on the time line by the VOB of the packet it begins in.
    sector = mp2_->lastFrameOffset() / zem::dvd::kSectorBytes;
  } else {
    if (!ac3_) {
      delete[] frame.data;
      frame.data = nullptr;
      return 0;
    }
    r = ac3_->getNextFrame(uint8_t(a.streamId & 0xFF), frame);
    sector = ac3_->currentSector();
  }
  frame.timelinePts = psMode_ ? frame.pts - a.firstPts : timelinePts(sector, frame.pts);
  return r;
}

int64_t QeDvdReader::GetCurrentFilePos() {
  if (!opened_) return 0;
  if (psMode_) return psVideo_->position() / zem::dvd::kSectorBytes + 1;
  return vobu_ ? int64_t(uint32_t(vobu_->startSector() + 1)) : 0;
}

// ---- the exported facade ----

ZEM_DvdReader::ZEM_DvdReader() : impl_(new QeDvdReader) {}
ZEM_DvdReader::~ZEM_DvdReader() { delete impl_; }
int ZEM_DvdReader::Initialize() { return impl_->Initialize(); }
int ZEM_DvdReader::Open(CString vobPaths, CString ifoPath) { return impl_->Open(vobPaths, ifoPath); }
int ZEM_DvdReader::GetTitleInfo(QE_DVD_TITLE_INFO& info) { return impl_->GetTitleInfo(info); }
int ZEM_DvdReader::SeekToCell(unsigned short cell) { return impl_->SeekToCell(cell); }
int64_t ZEM_DvdReader::SeekToTime(double seconds) { return impl_->SeekToTime(seconds); }
int ZEM_DvdReader::GetNextVideoFrame(QE_DVD_VIDEO_FRAME& frame) { return impl_->GetNextVideoFrame(frame); }
int ZEM_DvdReader::GetNextAudioFrame(int index, QE_DVD_AUDIO_FRAME& frame) {
  return impl_->GetNextAudioFrame(index, frame);
}
int64_t ZEM_DvdReader::GetCurrentFilePos() { return impl_->GetCurrentFilePos(); }
int ZEM_DvdReader::Close() { return impl_->Close(); }
