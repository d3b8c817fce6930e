// zemmpgdemux: an MPEG-2 program-stream demuxer for GStreamer 1.0 that reads through the
// side index of libzemmpgidx, so that every seek lands on the picture asked for.
//
// The element finds the file behind its upstream (URI query, file:// only), opens it with
// its index (building the index when there is none, with progress messages on the bus)
// and serves:
// - one video pad: coded MPEG-2 pictures, one buffer each, in coded order; picture k of
//   the display order (k counted as a linear decode from the start shows them) has the
//   time stamp k frame periods, so stream time 0 is the first picture shown and a title of
//   VOBs whose time stamps restart keeps one time line;
// - one pad per audio stream: its decoded PCM from the library's audio reader, sample 0
//   at the first picture.
// Seeks are flushing, at rate 1.0, in TIME or in DEFAULT (picture numbers). An ACCURATE
// seek pushes from the I picture that makes the target decodable and sets the segment
// start to the target, so that the decoder and the sinks drop what lies before it; a
// KEY_UNIT seek starts at the key frame the index names and moves the segment start there.
#include <gst/audio/audio.h>
#include <gst/base/base.h>
#include <gst/gst.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include <zemmpgidx.h>

GST_DEBUG_CATEGORY_STATIC(zem_demux_debug);
#define GST_CAT_DEFAULT zem_demux_debug

namespace {

// The first picture's sequence header and its extension, read from the coded bytes of
// the first key frame with bounds on every read.
struct SequenceInfo {
  int width = 0;
  int height = 0;
  int aspectCode = 0;
  int frameRateCode = 0;
  bool haveExtension = false;
  bool progressiveSequence = true;
  int profileLevel = 0;
  std::vector<uint8_t> headers;  // sequence header and extensions up to the GOP or picture
};

// Position of the next start code 00 00 01 at or after from; size when there is none.
size_t nextStartCode(const uint8_t* p, size_t size, size_t from) {
  for (size_t i = from; i + 3 <= size; ++i)
    if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1) return i;
  return size;
}

bool parseSequence(const uint8_t* p, size_t size, SequenceInfo& out) {
  size_t sh = nextStartCode(p, size, 0);
  while (sh < size && !(sh + 3 < size && p[sh + 3] == 0xB3)) sh = nextStartCode(p, size, sh + 3);
  if (sh + 12 > size) return false;
  const uint8_t* s = p + sh + 4;
  out.width = (s[0] << 4) | (s[1] >> 4);
  out.height = ((s[1] & 0x0F) << 8) | s[2];
  out.aspectCode = s[3] >> 4;
  out.frameRateCode = s[3] & 0x0F;
  // The headers run up to the first GOP or picture start code.
  size_t end = size;
  for (size_t sc = nextStartCode(p, size, sh + 4); sc + 3 < size; sc = nextStartCode(p, size, sc + 3)) {
    const uint8_t code = p[sc + 3];
    if (code == 0xB8 || code == 0x00) {
      end = sc;
      break;
    }
    if (code == 0xB5 && sc + 6 <= size && (p[sc + 4] >> 4) == 1) {
      // sequence_extension: profile_and_level_indication (8), progressive_sequence (1).
      out.haveExtension = true;
      out.profileLevel = ((p[sc + 4] & 0x0F) << 4) | (p[sc + 5] >> 4);
      out.progressiveSequence = (p[sc + 5] & 0x08) != 0;
    }
  }
  if (end <= sh) return false;
  out.headers.assign(p + sh, p + std::min(end, size));
  return out.width > 0 && out.height > 0;
}

// Display aspect ratio of aspect_ratio_information (MPEG-2): 2 4:3, 3 16:9, 4 2.21:1;
// 1 square samples.
void pixelAspect(const SequenceInfo& seq, int& parN, int& parD) {
  int darN = 0, darD = 0;
  switch (seq.aspectCode) {
    case 2: darN = 4; darD = 3; break;
    case 3: darN = 16; darD = 9; break;
    case 4: darN = 221; darD = 100; break;
    default: parN = 1; parD = 1; return;
  }
  int64_t n = int64_t(darN) * seq.height;
  int64_t d = int64_t(darD) * seq.width;
  const int64_t g = std::gcd(n, d);
  parN = int(n / g);
  parD = int(d / g);
}

// The frame rate as a fraction: the MPEG rates with 1001 in the denominator exactly.
void rateFraction(double fps, int& n, int& d) {
  static const struct { int n, d; } known[] = {{24000, 1001}, {24, 1}, {25, 1}, {30000, 1001}, {30, 1},
                                                {50, 1}, {60000, 1001}, {60, 1}};
  for (const auto& k : known) {
    if (std::fabs(fps - double(k.n) / k.d) < 0.002) {
      n = k.n;
      d = k.d;
      return;
    }
  }
  gst_util_double_to_fraction(fps > 0 ? fps : 25.0, &n, &d);
}

struct AudioPad {
  GstPad* pad = nullptr;
  int stream = 0;
  WAVEFORMATEX format{};
  int bytesPerSample = 2;  // per channel
  int64_t totalSamples = 0;
  int64_t nextSample = 0;
  bool eos = false;
  bool discont = true;
  std::string codec;     // what the stream carries before decoding
  // AC-3 and MPEG audio go out as coded frames, LPCM decoded (it is PCM already; the
  // index's LPCM frames carry no header a GStreamer decoder reads).
  bool coded = false;
  GstCaps* codedCaps = nullptr;
  int64_t frames = 0;       // coded frames
  int32_t frameSamples = 0;  // samples per coded frame
  int64_t firstSample = 0;  // of frame 0, on the sample line with 0 at the first picture
  int64_t nextFrame = 0;
  std::string language;  // ISO 639 code from the title set's IFO, or empty
};

// The title set IFO of a VOB named VTS_nn_m.VOB (VTS_nn_0.IFO beside it, in the VOB's
// case); empty for another name. The library's DVD reader opened with it gives the audio
// streams their languages.
std::string titleSetIfo(const std::string& vob) {
  const size_t slash = vob.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : vob.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? vob : vob.substr(slash + 1);
  if (name.size() != 12 || g_ascii_strncasecmp(name.c_str(), "VTS_", 4) != 0 || name[6] != '_' ||
      g_ascii_strcasecmp(name.c_str() + 8, ".VOB") != 0 || !g_ascii_isdigit(name[4]) || !g_ascii_isdigit(name[5]))
    return {};
  const bool lower = name[9] == 'v';
  return folder + (lower ? "vts_" : "VTS_") + name.substr(4, 2) + (lower ? "_0.ifo" : "_0.IFO");
}

// The two letters of an audio record's language code; empty when it has none.
std::string languageOf(const QE_DVD_AUDIO_INFO& a) {
  const char first = char(a.languageCode >> 8), second = char(a.languageCode);
  if (a.languageCode > 0xFFFF || !g_ascii_isalpha(first) || !g_ascii_isalpha(second)) return {};
  return {char(g_ascii_tolower(first)), char(g_ascii_tolower(second))};
}

}  // namespace

struct GstZemMpgDemux {
  GstElement parent;
  GstPad* sinkpad;

  // Properties.
  gboolean buildIndex;
  gchar* index;  // the index file to read (and to build) instead of the location rule's

  // The open stream (set in READY -> PAUSED, read by the streaming thread and by queries).
  std::string* path;
  ZEM_MpgIdxFileReader* reader;
  ZEM_MpgIdxAudioReader* audio;
  std::vector<uint8_t>* types;              // picture_coding_type by coded frame
  std::vector<int32_t>* codedToDisplay;     // -1: not shown by a linear decode
  std::vector<int32_t>* displayToCoded;
  std::vector<AudioPad>* audioPads;
  SequenceInfo* sequence;
  int fpsN, fpsD;
  int32_t dtsShift;  // coded frame c decodes at picture time c - dtsShift
  GstPad* videopad;
  GstFlowCombiner* flowCombiner;

  // Streaming state, under the sink pad's stream lock.
  GstSegment segment;
  int32_t nextCoded;         // next coded frame to push
  int32_t lastCoded;         // last coded frame to push in this segment
  int32_t skipBefore;        // B pictures before this coded frame whose references precede
                             // the start are not pushed
  int32_t startKey;          // the key frame the segment started from
  bool sendSegment;
  bool videoDiscont;
  bool videoEos;
  bool padsAdded;
  guint32 seqnum;
};

struct GstZemMpgDemuxClass {
  GstElementClass parent_class;
};

G_DEFINE_TYPE(GstZemMpgDemux, gst_zem_mpg_demux, GST_TYPE_ELEMENT)

enum { PROP_0, PROP_BUILD_INDEX, PROP_INDEX };

static GstStaticPadTemplate sinkTemplate =
    GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS,
                            GST_STATIC_CAPS("video/mpeg, mpegversion = (int) { 1, 2 }, systemstream = (boolean) true"));
static GstStaticPadTemplate videoTemplate = GST_STATIC_PAD_TEMPLATE(
    "video_%02x", GST_PAD_SRC, GST_PAD_SOMETIMES,
    GST_STATIC_CAPS("video/mpeg, mpegversion = (int) 2, systemstream = (boolean) false, parsed = (boolean) true"));
static GstStaticPadTemplate audioTemplate = GST_STATIC_PAD_TEMPLATE(
    "audio_%02x", GST_PAD_SRC, GST_PAD_SOMETIMES,
    GST_STATIC_CAPS("audio/x-ac3, framed = (boolean) true; audio/x-eac3, framed = (boolean) true; "
                    "audio/mpeg, mpegversion = (int) 1, parsed = (boolean) true; "
                    "audio/x-raw, format = (string) { S16LE, S24LE }, layout = (string) interleaved"));

#define ZEM_DEMUX(obj) (reinterpret_cast<GstZemMpgDemux*>(obj))

// ---- Time line ----

static GstClockTime pictureTime(GstZemMpgDemux* d, int64_t display) {
  return gst_util_uint64_scale(guint64(display), guint64(d->fpsD) * GST_SECOND, guint64(d->fpsN));
}

static int32_t pictureCount(GstZemMpgDemux* d) { return d->displayToCoded ? int32_t(d->displayToCoded->size()) : 0; }

static GstClockTime videoDuration(GstZemMpgDemux* d) { return pictureTime(d, pictureCount(d)); }

// The picture shown at time t (the last one starting at or before it).
static int32_t pictureAt(GstZemMpgDemux* d, GstClockTime t) {
  int64_t k = int64_t(gst_util_uint64_scale(t, guint64(d->fpsN), guint64(d->fpsD) * GST_SECOND));
  while (pictureTime(d, k + 1) <= t) ++k;
  while (k > 0 && pictureTime(d, k) > t) --k;
  return int32_t(k);
}

// The first picture starting at or after time t.
static int32_t pictureFrom(GstZemMpgDemux* d, GstClockTime t) {
  int32_t k = pictureAt(d, t);
  if (pictureTime(d, k) < t) ++k;
  return k;
}

// ---- Opening ----

static void zemPostProgress(GstZemMpgDemux* d, int percent, guint64 bytes, guint frames) {
  GstStructure* s = gst_structure_new("zemmpgdemux-index-progress", "percent", G_TYPE_INT, percent, "bytes",
                                      G_TYPE_UINT64, bytes, "frames", G_TYPE_UINT, frames, NULL);
  gst_element_post_message(GST_ELEMENT(d), gst_message_new_element(GST_OBJECT(d), s));
}

// Builds the index of the file at its place under the library's location rules. Empty on
// success, else why not.
static std::string zemBuildIndex(GstZemMpgDemux* d, const std::string& path) {
  ZEM_MpgIdxFileWriter writer;
  writer.Initialize();
  if (writer.SetInputFile(CString(path.c_str())) <= 0) return "the library cannot index it";
  if (d->index && *d->index) writer.SetOutputFile(CString(d->index));
  if (writer.Start() <= 0) return "the index build does not start";
  MPG_IDX_PROGRESS_INFO progress;
  int lastPercent = -1;
  for (;;) {
    writer.GetProgress(progress);
    if (progress.percent < 0) break;
    if (progress.percent != lastPercent) {
      lastPercent = progress.percent;
      zemPostProgress(d, progress.percent, progress.processedBytes, progress.videoFrames);
    }
    if (progress.finished) break;
    g_usleep(20000);
  }
  writer.WaitForFinished();
  writer.GetProgress(progress);
  if (progress.percent == -100) return "it is no program stream the library can index";
  if (progress.percent == -101) return "it holds neither a video frame nor an audio frame";
  if (progress.percent == -32) return "the index file cannot be created";
  if (progress.percent < 0) return "the index build failed";
  if (lastPercent != 100) zemPostProgress(d, 100, progress.processedBytes, progress.videoFrames);
  return std::string();
}

static void zemClose(GstZemMpgDemux* d) {
  delete d->reader;
  d->reader = nullptr;
  delete d->audio;
  d->audio = nullptr;
  delete d->path;
  d->path = nullptr;
  delete d->types;
  d->types = nullptr;
  delete d->codedToDisplay;
  d->codedToDisplay = nullptr;
  delete d->displayToCoded;
  d->displayToCoded = nullptr;
  delete d->sequence;
  d->sequence = nullptr;
  if (d->audioPads) {
    for (AudioPad& a : *d->audioPads) {
      if (a.codedCaps) gst_caps_unref(a.codedCaps);
      if (d->padsAdded) {
        gst_flow_combiner_remove_pad(d->flowCombiner, a.pad);
        gst_element_remove_pad(GST_ELEMENT(d), a.pad);
      } else {
        gst_object_unref(a.pad);
      }
    }
  }
  delete d->audioPads;
  d->audioPads = nullptr;
  if (d->videopad) {
    if (d->padsAdded) {
      gst_flow_combiner_remove_pad(d->flowCombiner, d->videopad);
      gst_element_remove_pad(GST_ELEMENT(d), d->videopad);
    } else {
      gst_object_unref(d->videopad);
    }
    d->videopad = nullptr;
  }
  d->padsAdded = false;
}

static gboolean zemSrcQuery(GstPad* pad, GstObject* parent, GstQuery* query);
static gboolean zemSrcEvent(GstPad* pad, GstObject* parent, GstEvent* event);

// The caps of a stream served as coded frames, from its first frame; the stream stays
// decoded when its frames are not what its format says.
static void zemSetUpCoded(GstZemMpgDemux* d, AudioPad& a, uint32_t format) {
  int64_t frames = 0, first = 0;
  int32_t samples = 0;
  if (d->audio->GetCodedFrameLayout(a.stream, frames, samples, first) != 1 || frames <= 0 || samples <= 0) return;
  unsigned char* data = nullptr;
  int size = 0;
  if (d->audio->GetCodedFrame(a.stream, 0, &data, size) != 1 || !data || size < 6) return;
  const gint rate = gint(a.format.nSamplesPerSec), channels = a.format.nChannels;
  GstCaps* caps = nullptr;
  if (format == QE_AUDIO_FORMAT_AC3 && data[0] == 0x0B && data[1] == 0x77) {
    // bsid above 10: E-AC-3.
    const bool enhanced = (data[5] >> 3) > 10;
    caps = gst_caps_new_simple(enhanced ? "audio/x-eac3" : "audio/x-ac3", "framed", G_TYPE_BOOLEAN, TRUE,
                               "alignment", G_TYPE_STRING, "frame", "rate", G_TYPE_INT, rate, "channels", G_TYPE_INT,
                               channels, NULL);
  } else if (format == QE_AUDIO_FORMAT_MPEG && data[0] == 0xFF && (data[1] & 0xE0) == 0xE0 && (data[1] & 0x06)) {
    const int layer = 4 - ((data[1] >> 1) & 0x03);
    const int version = (data[1] >> 3) & 0x03;  // 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5
    caps = gst_caps_new_simple("audio/mpeg", "mpegversion", G_TYPE_INT, 1, "mpegaudioversion", G_TYPE_INT,
                               version == 3 ? 1 : version == 2 ? 2 : 3, "layer", G_TYPE_INT, layer, "rate", G_TYPE_INT,
                               rate, "channels", G_TYPE_INT, channels, "parsed", G_TYPE_BOOLEAN, TRUE, NULL);
  }
  if (!caps) return;
  a.coded = true;
  a.codedCaps = caps;
  a.frames = frames;
  a.frameSamples = samples;
  a.firstSample = first;
}

// Opens the file behind the upstream: false (with an error posted) when there is none,
// or when the library cannot index or read it.
static bool zemOpen(GstZemMpgDemux* d) {
  GstQuery* q = gst_query_new_uri();
  gchar* uri = nullptr;
  if (gst_pad_peer_query(d->sinkpad, q)) gst_query_parse_uri(q, &uri);
  gst_query_unref(q);
  if (!uri || !g_str_has_prefix(uri, "file:")) {
    GST_ELEMENT_ERROR(d, RESOURCE, NOT_FOUND, ("zemmpgdemux reads local files only"),
                      ("upstream gives %s", uri ? uri : "no URI"));
    g_free(uri);
    return false;
  }
  gchar* file = g_filename_from_uri(uri, nullptr, nullptr);
  g_free(uri);
  if (!file) {
    GST_ELEMENT_ERROR(d, RESOURCE, NOT_FOUND, ("zemmpgdemux reads local files only"), ("bad file URI"));
    return false;
  }
  d->path = new std::string(file);
  g_free(file);
  const std::string& path = *d->path;

  // An index named by the "index" property is read (and built) instead of the one the
  // location rule gives, by each reader alike.
  const CString given(d->index ? d->index : "");
  d->reader = new ZEM_MpgIdxFileReader();
  d->reader->Initialize();
  d->reader->SetIndexFile(given);
  if (d->reader->SetInputFile(CComBSTR(path.c_str())) != 1) {
    if (!d->buildIndex) {
      GST_ELEMENT_ERROR(d, RESOURCE, NOT_FOUND, ("%s has no index", path.c_str()),
                        ("building the index is turned off (build-index=false)"));
      return false;
    }
    const std::string why = zemBuildIndex(d, path);
    if (!why.empty()) {
      GST_ELEMENT_ERROR(d, STREAM, DEMUX, ("cannot index %s: %s", path.c_str(), why.c_str()), (nullptr));
      return false;
    }
    d->reader->Initialize();
    d->reader->SetIndexFile(given);
    if (d->reader->SetInputFile(CComBSTR(path.c_str())) != 1) {
      GST_ELEMENT_ERROR(d, STREAM, DEMUX, ("cannot read the index of %s", path.c_str()), (nullptr));
      return false;
    }
  }
  IDX_USER_DEFINE_DATA video;
  video.flags = IDX_USER_DEFINE_FRAME_MODE;
  d->reader->SetUserDefineData(&video, sizeof video);
  QE_MEDIA_BASE_INFO_ST* info = nullptr;
  d->reader->GetInfo(&info);
  if (!info || info->frameCount == 0) {
    GST_ELEMENT_ERROR(d, STREAM, DEMUX, ("%s has no MPEG video the index knows", path.c_str()), (nullptr));
    return false;
  }

  // Display order from the library's picture reader: display number k is the k-th
  // picture of a linear decode.
  {
    ZEM_MpgIdxPictureReader order;
    order.Initialize();
    order.SetIndexFile(given);
    if (order.SetInputFile(CString(path.c_str())) != 1) {
      GST_ELEMENT_ERROR(d, STREAM, DEMUX, ("cannot read the picture order of %s", path.c_str()), (nullptr));
      return false;
    }
    const int coded = order.GetCodedFrameCount();
    const int shown = order.GetPictureCount();
    d->types = new std::vector<uint8_t>(size_t(std::max(coded, 0)), 0);
    d->codedToDisplay = new std::vector<int32_t>(size_t(std::max(coded, 0)), -1);
    d->displayToCoded = new std::vector<int32_t>(size_t(std::max(shown, 0)), -1);
    for (int c = 0; c < coded; ++c) {
      int size = 0, type = 0;
      if (d->reader->GetFrame(nullptr, c, &size, type) == 1) (*d->types)[size_t(c)] = uint8_t(type);
      const int k = order.GetDisplayFrame(c);
      (*d->codedToDisplay)[size_t(c)] = k;
      if (k >= 0 && k < shown) (*d->displayToCoded)[size_t(k)] = c;
    }
  }
  // Decode times one frame period apart in coded order, no later than any picture's
  // presentation: shifted back by the largest lead of a coded position over its display.
  d->dtsShift = 0;
  for (size_t c = 0; c < d->codedToDisplay->size(); ++c) {
    const int32_t k = (*d->codedToDisplay)[c];
    if (k >= 0) d->dtsShift = std::max(d->dtsShift, int32_t(c) - k);
  }
  if (d->displayToCoded->empty()) {
    GST_ELEMENT_ERROR(d, STREAM, DEMUX, ("%s has no decodable picture", path.c_str()), (nullptr));
    return false;
  }

  // Caps from the sequence header of the first key frame.
  d->sequence = new SequenceInfo();
  const int firstKey = d->reader->GetNearestKeyFrame(0, ZEM_KEYFRAME_FORWARD);
  bool haveSequence = false;
  if (firstKey >= 0) {
    int size = 0, type = 0;
    if (d->reader->GetFrame(nullptr, firstKey, &size, type) == 1 && size > 0) {
      std::vector<uint8_t> bytes(static_cast<size_t>(size));
      if (d->reader->GetFrame(bytes.data(), firstKey, &size, type) == 1)
        haveSequence = parseSequence(bytes.data(), std::min(bytes.size(), size_t(size)), *d->sequence);
    }
  }
  if (!haveSequence) {
    GST_ELEMENT_ERROR(d, STREAM, DEMUX, ("%s: no sequence header at the first key frame", path.c_str()), (nullptr));
    return false;
  }
  rateFraction(info->frameRate, d->fpsN, d->fpsD);

  // The video pad.
  d->videopad = gst_pad_new_from_static_template(&videoTemplate, "video_e0");
  gst_pad_set_query_function(d->videopad, zemSrcQuery);
  gst_pad_set_event_function(d->videopad, zemSrcEvent);
  gst_pad_use_fixed_caps(d->videopad);

  // One pad per audio stream the audio reader can decode.
  d->audioPads = new std::vector<AudioPad>();
  if (info->audioCount > 0) {
    d->audio = new ZEM_MpgIdxAudioReader();
    d->audio->Initialize();
    int mode = 1;
    d->audio->ConfigureObj(0, nullptr, 0, &mode, 4);
    d->audio->SetIndexFile(given);
    if (d->audio->SetInputFile(CComBSTR(path.c_str())) == 1) {
      ZEM_MEDIA_INFO2 info2;
      ZEM_MediaInfoTransformer().Info1TransToInfo2(info, &info2);
      // The streams' coding and PES ids from the program-stream probe (the index's
      // order of audio streams), their languages from the IFO of a title set.
      QE_DVD_TITLE_INFO title;
      {
        ZEM_DvdReader probe;
        probe.Initialize();
        if (probe.Open(CString(path.c_str()), CString(titleSetIfo(path).c_str())) == 1) probe.GetTitleInfo(title);
      }
      for (uint32_t s = 0; s < info->audioCount; ++s) {
        AudioPad a;
        a.stream = int(s);
        if (d->audio->GetStreamFormat(int(s), a.format) != 1) continue;
        if (a.format.nChannels == 0 || a.format.nSamplesPerSec == 0) continue;
        a.bytesPerSample = a.format.wBitsPerSample >= 24 ? 3 : 2;
        if (title.audioInfo && s < title.audioCount) {
          const QE_DVD_AUDIO_INFO& t = title.audioInfo[s];
          if (t.format == QE_AUDIO_FORMAT_AC3 || t.format == QE_AUDIO_FORMAT_MPEG) zemSetUpCoded(d, a, t.format);
          a.codec = t.format == QE_AUDIO_FORMAT_AC3 ? "AC-3 (ATSC A/52)"
                    : t.format == QE_AUDIO_FORMAT_MPEG ? "MPEG-1 Layer 2 (MP2)"
                    : t.format == QE_AUDIO_FORMAT_LPCM ? "DVD LPCM" : "";
          a.language = languageOf(t);
        }
        int64_t duration = info->audioDuration;
        if (s < info2.m_pInfo->audioCount && info2.m_pInfo->audioStreams[s].duration > 0)
          duration = info2.m_pInfo->audioStreams[s].duration;
        // Audio runs as long as the video or its own length, whichever is longer.
        const GstClockTime end = std::max<GstClockTime>(videoDuration(d), GstClockTime(duration) * 100);
        a.totalSamples = int64_t(gst_util_uint64_scale(end, a.format.nSamplesPerSec, GST_SECOND));
        gchar* name = g_strdup_printf("audio_%02x", s);
        a.pad = gst_pad_new_from_static_template(&audioTemplate, name);
        g_free(name);
        gst_pad_set_query_function(a.pad, zemSrcQuery);
        gst_pad_set_event_function(a.pad, zemSrcEvent);
        gst_pad_use_fixed_caps(a.pad);
        d->audioPads->push_back(a);
      }
    } else {
      delete d->audio;
      d->audio = nullptr;
    }
  }
  GST_INFO_OBJECT(d, "%s: %zu coded frames, %zu pictures, %d/%d fps, %zu audio pads", path.c_str(),
                  d->types->size(), d->displayToCoded->size(), d->fpsN, d->fpsD, d->audioPads->size());
  return true;
}

// ---- Segments and positions ----

// The coded frame a decode of coded frame c starts from: the key frame at or before it;
// for a B picture whose backward reference is a key frame (a leading B picture of its
// GOP, which may refer to the GOP before), the key frame before that one.
static int32_t decodeStart(GstZemMpgDemux* d, int32_t c) {
  const std::vector<uint8_t>& types = *d->types;
  if (types[size_t(c)] == 3) {
    int32_t r1 = c - 1;
    while (r1 >= 0 && types[size_t(r1)] == 3) --r1;
    if (r1 >= 0 && types[size_t(r1)] == 1) {
      const int32_t before = r1 > 0 ? d->reader->GetNearestKeyFrame(r1 - 1, ZEM_KEYFRAME_BACKWARD) : -1;
      return before >= 0 ? before : r1;
    }
  }
  const int32_t key = d->reader->GetNearestKeyFrame(c, ZEM_KEYFRAME_BACKWARD);
  return key >= 0 ? key : 0;
}

// Sets up the streaming position for the segment: video from the start frame, audio from
// the segment start.
static void zemPositionFor(GstZemMpgDemux* d, int32_t startCoded) {
  const int32_t count = pictureCount(d);
  d->nextCoded = std::max(startCoded, 0);
  d->startKey = d->nextCoded;
  // Leading B pictures of the start GOP refer to the GOP before it: not pushed.
  d->skipBefore = d->nextCoded + 1;
  while (size_t(d->skipBefore) < d->types->size() && (*d->types)[size_t(d->skipBefore)] == 3) ++d->skipBefore;
  // The last coded frame that shows a picture before the segment stop.
  int32_t stopDisplay = count;
  if (GST_CLOCK_TIME_IS_VALID(d->segment.stop)) stopDisplay = std::min(count, pictureFrom(d, d->segment.stop));
  d->lastCoded = -1;
  for (int32_t k = 0; k < stopDisplay; ++k) d->lastCoded = std::max(d->lastCoded, (*d->displayToCoded)[size_t(k)]);
  if (d->lastCoded < 0 && stopDisplay > 0) d->lastCoded = int32_t(d->types->size()) - 1;
  d->videoDiscont = true;
  d->videoEos = false;
  const GstClockTime start = d->segment.start;
  for (AudioPad& a : *d->audioPads) {
    a.nextSample = int64_t(gst_util_uint64_scale(start, a.format.nSamplesPerSec, GST_SECOND));
    if (a.coded) {
      // From the frame that holds the start (the first one that begins at or after sample
      // 0 of the time line).
      int64_t i = a.nextSample >= a.firstSample ? (a.nextSample - a.firstSample) / a.frameSamples : 0;
      while (a.firstSample + i * a.frameSamples < 0) ++i;
      a.nextFrame = i;
      a.nextSample = a.firstSample + i * a.frameSamples;
    }
    a.eos = false;
    a.discont = true;
  }
  d->sendSegment = true;
}

// ---- Streaming ----

static GstCaps* zemVideoCaps(GstZemMpgDemux* d) {
  const SequenceInfo& s = *d->sequence;
  int parN = 1, parD = 1;
  pixelAspect(s, parN, parD);
  GstCaps* caps = gst_caps_new_simple("video/mpeg", "mpegversion", G_TYPE_INT, 2, "systemstream", G_TYPE_BOOLEAN,
                                      FALSE, "parsed", G_TYPE_BOOLEAN, TRUE, "width", G_TYPE_INT, s.width,
                                      "height", G_TYPE_INT, s.height, "framerate", GST_TYPE_FRACTION, d->fpsN,
                                      d->fpsD, "pixel-aspect-ratio", GST_TYPE_FRACTION, parN, parD,
                                      "interlace-mode", G_TYPE_STRING,
                                      s.progressiveSequence ? "progressive" : "mixed", NULL);
  if (!s.headers.empty()) {
    GstBuffer* cd = gst_buffer_new_memdup(s.headers.data(), s.headers.size());
    gst_caps_set_simple(caps, "codec_data", GST_TYPE_BUFFER, cd, NULL);
    gst_buffer_unref(cd);
  }
  return caps;
}

static GstCaps* zemAudioCaps(const AudioPad& a) {
  if (a.coded) return gst_caps_ref(a.codedCaps);
  GstAudioInfo info;
  gst_audio_info_init(&info);
  const int channels = a.format.nChannels;
  GstAudioChannelPosition pos[64];
  const bool positioned = channels <= 8 && channels > 0;
  if (positioned) {
    const guint64 mask = gst_audio_channel_get_fallback_mask(channels);
    if (!mask || !gst_audio_channel_positions_from_mask(channels, mask, pos)) {
      for (int i = 0; i < channels; ++i) pos[i] = GST_AUDIO_CHANNEL_POSITION_NONE;
    }
  } else {
    for (int i = 0; i < std::min(channels, 64); ++i) pos[i] = GST_AUDIO_CHANNEL_POSITION_NONE;
  }
  gst_audio_info_set_format(&info, a.bytesPerSample == 3 ? GST_AUDIO_FORMAT_S24LE : GST_AUDIO_FORMAT_S16LE,
                            gint(a.format.nSamplesPerSec), channels, pos);
  return gst_audio_info_to_caps(&info);
}

static void zemAddPads(GstZemMpgDemux* d) {
  gchar* streamId;
  GstEvent* ev;
  auto addOne = [&](GstPad* pad, GstCaps* caps, const char* id, GstTagList* tags) {
    gst_pad_set_active(pad, TRUE);
    streamId = gst_pad_create_stream_id(pad, GST_ELEMENT(d), id);
    ev = gst_event_new_stream_start(streamId);
    g_free(streamId);
    gst_event_set_group_id(ev, d->seqnum);
    gst_pad_push_event(pad, ev);
    gst_pad_set_caps(pad, caps);
    gst_caps_unref(caps);
    if (tags) gst_pad_push_event(pad, gst_event_new_tag(tags));
    gst_element_add_pad(GST_ELEMENT(d), pad);
    gst_flow_combiner_add_pad(d->flowCombiner, pad);
  };
  GstTagList* vtags = gst_tag_list_new(GST_TAG_VIDEO_CODEC, "MPEG-2 Video", GST_TAG_CONTAINER_FORMAT,
                                       "MPEG program stream", NULL);
  gst_tag_list_set_scope(vtags, GST_TAG_SCOPE_STREAM);
  addOne(d->videopad, zemVideoCaps(d), "video_e0", vtags);
  for (AudioPad& a : *d->audioPads) {
    gchar* id = g_strdup_printf("audio_%02x", a.stream);
    GstTagList* atags = gst_tag_list_new_empty();
    if (!a.codec.empty()) gst_tag_list_add(atags, GST_TAG_MERGE_REPLACE, GST_TAG_AUDIO_CODEC, a.codec.c_str(), NULL);
    if (!a.language.empty())
      gst_tag_list_add(atags, GST_TAG_MERGE_REPLACE, GST_TAG_LANGUAGE_CODE, a.language.c_str(), NULL);
    gst_tag_list_set_scope(atags, GST_TAG_SCOPE_STREAM);
    addOne(a.pad, zemAudioCaps(a), id, atags);
    g_free(id);
  }
  gst_element_no_more_pads(GST_ELEMENT(d));
  d->padsAdded = true;
}

static void zemPushSegments(GstZemMpgDemux* d) {
  GstEvent* ev = gst_event_new_segment(&d->segment);
  gst_event_set_seqnum(ev, d->seqnum);
  gst_pad_push_event(d->videopad, gst_event_ref(ev));
  for (AudioPad& a : *d->audioPads) gst_pad_push_event(a.pad, gst_event_ref(ev));
  gst_event_unref(ev);
  d->sendSegment = false;
}

static void zemPushEos(GstZemMpgDemux* d, GstPad* pad) {
  GstEvent* ev = gst_event_new_eos();
  gst_event_set_seqnum(ev, d->seqnum);
  gst_pad_push_event(pad, ev);
}

// The time at which the next video buffer plays (for interleaving with the audio).
static GstClockTime zemVideoNextTime(GstZemMpgDemux* d) {
  if (d->videoEos) return GST_CLOCK_TIME_NONE;
  for (int32_t c = d->nextCoded; c <= d->lastCoded; ++c) {
    const int32_t k = (*d->codedToDisplay)[size_t(c)];
    if (k >= 0) return pictureTime(d, k);
  }
  return GST_CLOCK_TIME_NONE;
}

static GstFlowReturn zemPushVideo(GstZemMpgDemux* d) {
  while (d->nextCoded <= d->lastCoded) {
    const int32_t c = d->nextCoded++;
    const int32_t k = (*d->codedToDisplay)[size_t(c)];
    const uint8_t type = (*d->types)[size_t(c)];
    // Pictures a linear decode does not show, and leading B pictures of the start GOP.
    if (k < 0 || (type == 3 && c < d->skipBefore)) continue;
    int size = 0, t = 0;
    if (d->reader->GetFrame(nullptr, c, &size, t) != 1 || size <= 0) {
      GST_WARNING_OBJECT(d, "coded frame %d is damaged: skipped", c);
      d->videoDiscont = true;
      continue;
    }
    GstBuffer* buf = gst_buffer_new_allocate(nullptr, gsize(size), nullptr);
    GstMapInfo map;
    gst_buffer_map(buf, &map, GST_MAP_WRITE);
    int got = size;
    const int r = d->reader->GetFrame(map.data, c, &got, t);
    gst_buffer_unmap(buf, &map);
    if (r != 1 || got <= 0 || got > size) {
      gst_buffer_unref(buf);
      GST_WARNING_OBJECT(d, "coded frame %d cannot be read: skipped", c);
      d->videoDiscont = true;
      continue;
    }
    if (got < size) gst_buffer_set_size(buf, got);
    GST_BUFFER_PTS(buf) = pictureTime(d, k);
    GST_BUFFER_DURATION(buf) = pictureTime(d, k + 1) - pictureTime(d, k);
    // Decode time; left unset while it would come before stream time 0.
    GST_BUFFER_DTS(buf) = c >= d->dtsShift ? pictureTime(d, c - d->dtsShift) : GST_CLOCK_TIME_NONE;
    if (type == 1 || type == 2) {
      GST_BUFFER_FLAG_UNSET(buf, GST_BUFFER_FLAG_DELTA_UNIT);
    }
    if (type != 1) GST_BUFFER_FLAG_SET(buf, GST_BUFFER_FLAG_DELTA_UNIT);
    if (d->videoDiscont) {
      GST_BUFFER_FLAG_SET(buf, GST_BUFFER_FLAG_DISCONT);
      d->videoDiscont = false;
    }
    GST_BUFFER_OFFSET(buf) = guint64(k);
    GST_BUFFER_OFFSET_END(buf) = guint64(k + 1);
    GST_OBJECT_LOCK(d);
    d->segment.position = std::max<GstClockTime>(GST_CLOCK_TIME_IS_VALID(d->segment.position) ? d->segment.position : 0,
                                                 GST_BUFFER_PTS(buf));
    GST_OBJECT_UNLOCK(d);
    GstFlowReturn ret = gst_pad_push(d->videopad, buf);
    return gst_flow_combiner_update_pad_flow(d->flowCombiner, d->videopad, ret);
  }
  d->videoEos = true;
  zemPushEos(d, d->videopad);
  return GST_FLOW_OK;
}

// Audio chunks: about 40 ms each.
static GstFlowReturn zemPushCodedAudio(GstZemMpgDemux* d, AudioPad& a) {
  const GstClockTime stop = d->segment.stop;
  const int64_t stopSample = GST_CLOCK_TIME_IS_VALID(stop)
                                 ? int64_t(gst_util_uint64_scale_ceil(stop, a.format.nSamplesPerSec, GST_SECOND))
                                 : INT64_MAX;
  if (a.nextFrame >= a.frames || a.nextSample >= stopSample) {
    a.eos = true;
    zemPushEos(d, a.pad);
    return GST_FLOW_OK;
  }
  const int64_t i = a.nextFrame++;
  const int64_t first = a.nextSample;
  a.nextSample += a.frameSamples;
  if (!gst_pad_is_linked(a.pad)) {
    a.discont = true;
    return gst_flow_combiner_update_pad_flow(d->flowCombiner, a.pad, GST_FLOW_NOT_LINKED);
  }
  unsigned char* data = nullptr;
  int size = 0;
  if (d->audio->GetCodedFrame(a.stream, i, &data, size) != 1 || !data || size <= 0) {
    GST_WARNING_OBJECT(d, "audio stream %d: frame %" G_GINT64_FORMAT " cannot be read: skipped", a.stream, i);
    a.discont = true;
    return GST_FLOW_OK;
  }
  GstBuffer* buf = gst_buffer_new_memdup(data, gsize(size));
  GST_BUFFER_PTS(buf) = gst_util_uint64_scale(guint64(first), GST_SECOND, a.format.nSamplesPerSec);
  GST_BUFFER_DURATION(buf) =
      gst_util_uint64_scale(guint64(first + a.frameSamples), GST_SECOND, a.format.nSamplesPerSec) - GST_BUFFER_PTS(buf);
  GST_BUFFER_OFFSET(buf) = guint64(first);
  GST_BUFFER_OFFSET_END(buf) = guint64(first + a.frameSamples);
  if (a.discont) {
    GST_BUFFER_FLAG_SET(buf, GST_BUFFER_FLAG_DISCONT);
    a.discont = false;
  }
  return gst_flow_combiner_update_pad_flow(d->flowCombiner, a.pad, gst_pad_push(a.pad, buf));
}

static GstFlowReturn zemPushAudio(GstZemMpgDemux* d, AudioPad& a) {
  if (a.coded) return zemPushCodedAudio(d, a);
  GstClockTime stop = d->segment.stop;
  int64_t end = a.totalSamples;
  if (GST_CLOCK_TIME_IS_VALID(stop))
    end = std::min<int64_t>(end, int64_t(gst_util_uint64_scale_ceil(stop, a.format.nSamplesPerSec, GST_SECOND)));
  if (a.nextSample >= end) {
    a.eos = true;
    zemPushEos(d, a.pad);
    return GST_FLOW_OK;
  }
  const int count = int(std::min<int64_t>(end - a.nextSample, std::max<int64_t>(a.format.nSamplesPerSec / 25, 1)));
  if (!gst_pad_is_linked(a.pad)) {
    // Nobody takes this stream: its time advances without decoding it.
    a.nextSample += count;
    a.discont = true;
    return gst_flow_combiner_update_pad_flow(d->flowCombiner, a.pad, GST_FLOW_NOT_LINKED);
  }
  AudioReaderDataIn request;
  request.start = a.nextSample;
  request.count = count;
  request.stream = a.stream;
  unsigned char* pcm = nullptr;
  int bytes = 0;
  const int frameBytes = a.bytesPerSample * a.format.nChannels;
  if (d->audio->GetSamples(request, &pcm, bytes, nullptr) != 1 || !pcm || bytes < frameBytes) {
    GST_WARNING_OBJECT(d, "audio stream %d ends at sample %" G_GINT64_FORMAT, a.stream, a.nextSample);
    a.eos = true;
    zemPushEos(d, a.pad);
    return GST_FLOW_OK;
  }
  const int samples = std::min(count, bytes / frameBytes);
  GstBuffer* buf = gst_buffer_new_memdup(pcm, gsize(samples) * gsize(frameBytes));
  GST_BUFFER_PTS(buf) = gst_util_uint64_scale(guint64(a.nextSample), GST_SECOND, a.format.nSamplesPerSec);
  GST_BUFFER_DURATION(buf) =
      gst_util_uint64_scale(guint64(a.nextSample + samples), GST_SECOND, a.format.nSamplesPerSec) - GST_BUFFER_PTS(buf);
  GST_BUFFER_OFFSET(buf) = guint64(a.nextSample);
  GST_BUFFER_OFFSET_END(buf) = guint64(a.nextSample + samples);
  if (a.discont) {
    GST_BUFFER_FLAG_SET(buf, GST_BUFFER_FLAG_DISCONT);
    a.discont = false;
  }
  a.nextSample += samples;
  GstFlowReturn ret = gst_pad_push(a.pad, buf);
  return gst_flow_combiner_update_pad_flow(d->flowCombiner, a.pad, ret);
}

static void zemLoop(GstPad* pad) {
  GstZemMpgDemux* d = ZEM_DEMUX(GST_PAD_PARENT(pad));
  if (!d->padsAdded) zemAddPads(d);
  if (d->sendSegment) zemPushSegments(d);

  // Push whichever stream is furthest behind.
  GstClockTime best = zemVideoNextTime(d);
  AudioPad* chosen = nullptr;
  for (AudioPad& a : *d->audioPads) {
    if (a.eos) continue;
    const GstClockTime t = gst_util_uint64_scale(guint64(a.nextSample), GST_SECOND, a.format.nSamplesPerSec);
    if (!GST_CLOCK_TIME_IS_VALID(best) || t < best) {
      best = t;
      chosen = &a;
    }
  }
  GstFlowReturn ret;
  if (chosen) {
    ret = zemPushAudio(d, *chosen);
  } else if (!d->videoEos) {
    ret = zemPushVideo(d);
  } else {
    ret = GST_FLOW_EOS;
  }
  bool allEos = d->videoEos;
  for (AudioPad& a : *d->audioPads) allEos = allEos && a.eos;
  if (allEos && ret == GST_FLOW_OK) ret = GST_FLOW_EOS;
  if (ret != GST_FLOW_OK) {
    GST_DEBUG_OBJECT(d, "pausing: %s", gst_flow_get_name(ret));
    gst_pad_pause_task(pad);
    if (ret == GST_FLOW_EOS) {
      if (!d->videoEos) zemPushEos(d, d->videopad);
      for (AudioPad& a : *d->audioPads)
        if (!a.eos) zemPushEos(d, a.pad);
      d->videoEos = true;
      for (AudioPad& a : *d->audioPads) a.eos = true;
    } else if (ret == GST_FLOW_NOT_LINKED || ret < GST_FLOW_EOS) {
      GST_ELEMENT_FLOW_ERROR(d, ret);
      zemPushEos(d, d->videopad);
      for (AudioPad& a : *d->audioPads) zemPushEos(d, a.pad);
    }
  }
}

// ---- Seeking ----

static bool zemHandleSeek(GstZemMpgDemux* d, GstEvent* event) {
  gdouble rate;
  GstFormat format;
  GstSeekFlags flags;
  GstSeekType startType, stopType;
  gint64 start, stop;
  gst_event_parse_seek(event, &rate, &format, &flags, &startType, &start, &stopType, &stop);
  if (!d->reader || !d->displayToCoded) return false;
  if (rate != 1.0) {
    GST_WARNING_OBJECT(d, "seek at rate %f refused: only rate 1.0 is served", rate);
    return false;
  }
  if (!(flags & GST_SEEK_FLAG_FLUSH)) {
    GST_WARNING_OBJECT(d, "non-flushing seek refused");
    return false;
  }
  if (format == GST_FORMAT_DEFAULT) {
    if (startType != GST_SEEK_TYPE_NONE && start >= 0) start = gint64(pictureTime(d, start));
    if (stopType != GST_SEEK_TYPE_NONE && stop >= 0) stop = gint64(pictureTime(d, stop));
    format = GST_FORMAT_TIME;
  }
  if (format != GST_FORMAT_TIME) return false;

  // The new segment first, so that a seek that cannot be served leaves the stream as
  // it was. A stop left as it is must not lie before the new start.
  GST_OBJECT_LOCK(d);
  GstSegment seg = d->segment;
  GST_OBJECT_UNLOCK(d);
  seg.duration = videoDuration(d);
  if (startType == GST_SEEK_TYPE_END || stopType == GST_SEEK_TYPE_END) return false;
  const guint64 newStart = startType == GST_SEEK_TYPE_SET ? guint64(std::max<gint64>(start, 0)) : seg.start;
  const guint64 newStop = stopType == GST_SEEK_TYPE_SET ? guint64(stop) : seg.stop;
  if (stopType == GST_SEEK_TYPE_SET && stop < 0) {
    // -1: no stop.
  } else if (GST_CLOCK_TIME_IS_VALID(newStop) && newStart > newStop) {
    GST_WARNING_OBJECT(d, "seek refused: start after stop");
    return false;
  }
  gboolean update = FALSE;
  if (!gst_segment_do_seek(&seg, rate, GST_FORMAT_TIME, flags, startType, newStart, stopType,
                           stopType == GST_SEEK_TYPE_SET && stop < 0 ? GST_CLOCK_TIME_NONE : guint64(stop), &update))
    return false;

  const guint32 seqnum = gst_event_get_seqnum(event);
  GstEvent* fs = gst_event_new_flush_start();
  gst_event_set_seqnum(fs, seqnum);
  if (d->padsAdded) {
    gst_pad_push_event(d->videopad, gst_event_ref(fs));
    for (AudioPad& a : *d->audioPads) gst_pad_push_event(a.pad, gst_event_ref(fs));
  }
  gst_event_unref(fs);
  gst_pad_pause_task(d->sinkpad);
  GST_PAD_STREAM_LOCK(d->sinkpad);

  const GstClockTime duration = videoDuration(d);
  const int32_t count = pictureCount(d);
  GstClockTime target = std::min<GstClockTime>(seg.start, duration > 0 ? duration : 0);
  int32_t display = std::min(pictureAt(d, target), count - 1);
  int32_t coded = (*d->displayToCoded)[size_t(display)];
  int32_t startCoded;
  if (flags & GST_SEEK_FLAG_KEY_UNIT) {
    // Key frames by the index's search around the target's coded frame; the one before
    // the backward one too, since a leading B picture shows before the I picture that
    // precedes it in coded order. Chosen by the time at which they show.
    auto shown = [d](int32_t c) { return c >= 0 ? (*d->codedToDisplay)[size_t(c)] : -1; };
    const int32_t back = d->reader->GetNearestKeyFrame(coded, ZEM_KEYFRAME_BACKWARD);
    const int32_t candidates[] = {back, back > 0 ? d->reader->GetNearestKeyFrame(back - 1, ZEM_KEYFRAME_BACKWARD) : -1,
                                  d->reader->GetNearestKeyFrame(coded, ZEM_KEYFRAME_FORWARD)};
    int32_t before = -1, after = -1;
    for (int32_t c : candidates) {
      const int32_t k = shown(c);
      if (k < 0) continue;
      if (k <= display && (before < 0 || k > shown(before))) before = c;
      if (k >= display && (after < 0 || k < shown(after))) after = c;
    }
    int32_t key = before;
    const bool snapBefore = flags & GST_SEEK_FLAG_SNAP_BEFORE, snapAfter = flags & GST_SEEK_FLAG_SNAP_AFTER;
    if (snapAfter && !snapBefore) {
      key = after >= 0 ? after : before;
    } else if (snapAfter && snapBefore) {
      // SNAP_NEAREST; a tie goes to the earlier one.
      if (before < 0 || (after >= 0 && shown(after) - display < display - shown(before))) key = after;
    }
    if (key < 0) key = before >= 0 ? before : after;
    if (key < 0) key = d->reader->GetNearestKeyFrame(0, ZEM_KEYFRAME_FORWARD);
    if (key < 0 || shown(key) < 0) key = (*d->displayToCoded)[0];
    startCoded = key;
    const GstClockTime keyTime = pictureTime(d, std::max(shown(key), 0));
    seg.start = keyTime;
    seg.time = keyTime;
    seg.position = keyTime;
  } else {
    startCoded = decodeStart(d, coded);
    seg.position = seg.start;
  }
  seg.duration = duration;
  GST_OBJECT_LOCK(d);
  d->segment = seg;
  GST_OBJECT_UNLOCK(d);
  d->seqnum = seqnum;

  GstEvent* fe = gst_event_new_flush_stop(TRUE);
  gst_event_set_seqnum(fe, seqnum);
  if (d->padsAdded) {
    gst_pad_push_event(d->videopad, gst_event_ref(fe));
    for (AudioPad& a : *d->audioPads) gst_pad_push_event(a.pad, gst_event_ref(fe));
    gst_flow_combiner_reset(d->flowCombiner);
  }
  gst_event_unref(fe);
  zemPositionFor(d, startCoded);
  if (flags & GST_SEEK_FLAG_SEGMENT) {
    GST_DEBUG_OBJECT(d, "segment seek served as a plain flushing seek");
  }
  gst_pad_start_task(d->sinkpad, reinterpret_cast<GstTaskFunction>(zemLoop), d->sinkpad, nullptr);
  GST_PAD_STREAM_UNLOCK(d->sinkpad);
  return true;
}

static gboolean zemSrcEvent(GstPad* pad, GstObject* parent, GstEvent* event) {
  GstZemMpgDemux* d = ZEM_DEMUX(parent);
  if (GST_EVENT_TYPE(event) == GST_EVENT_SEEK) {
    const bool ok = zemHandleSeek(d, event);
    gst_event_unref(event);
    return ok;
  }
  return gst_pad_event_default(pad, parent, event);
}

static gboolean zemSendEvent(GstElement* element, GstEvent* event) {
  GstZemMpgDemux* d = ZEM_DEMUX(element);
  if (GST_EVENT_TYPE(event) == GST_EVENT_SEEK) {
    const bool ok = zemHandleSeek(d, event);
    gst_event_unref(event);
    return ok;
  }
  return GST_ELEMENT_CLASS(gst_zem_mpg_demux_parent_class)->send_event(element, event);
}

// ---- Queries ----

static bool zemConvert(GstZemMpgDemux* d, GstFormat from, gint64 value, GstFormat to, gint64& out) {
  if (from == to) {
    out = value;
    return true;
  }
  if (value < 0) {
    out = -1;
    return true;
  }
  if (from == GST_FORMAT_DEFAULT && to == GST_FORMAT_TIME) {
    out = gint64(pictureTime(d, value));
    return true;
  }
  if (from == GST_FORMAT_TIME && to == GST_FORMAT_DEFAULT) {
    out = pictureAt(d, GstClockTime(value));
    return true;
  }
  return false;
}

static gboolean zemSrcQuery(GstPad* pad, GstObject* parent, GstQuery* query) {
  GstZemMpgDemux* d = ZEM_DEMUX(parent);
  const bool isVideo = pad == d->videopad;
  switch (GST_QUERY_TYPE(query)) {
    case GST_QUERY_DURATION: {
      GstFormat fmt;
      gst_query_parse_duration(query, &fmt, nullptr);
      if (!d->displayToCoded) return FALSE;
      if (fmt == GST_FORMAT_TIME) {
        gst_query_set_duration(query, fmt, gint64(videoDuration(d)));
        return TRUE;
      }
      if (fmt == GST_FORMAT_DEFAULT && isVideo) {
        gst_query_set_duration(query, fmt, pictureCount(d));
        return TRUE;
      }
      return FALSE;
    }
    case GST_QUERY_POSITION: {
      GstFormat fmt;
      gst_query_parse_position(query, &fmt, nullptr);
      if (!d->displayToCoded) return FALSE;
      GST_OBJECT_LOCK(d);
      const GstClockTime pos = GST_CLOCK_TIME_IS_VALID(d->segment.position) ? d->segment.position : 0;
      GST_OBJECT_UNLOCK(d);
      if (fmt == GST_FORMAT_TIME) {
        gst_query_set_position(query, fmt, gint64(pos));
        return TRUE;
      }
      if (fmt == GST_FORMAT_DEFAULT && isVideo) {
        gst_query_set_position(query, fmt, pictureAt(d, pos));
        return TRUE;
      }
      return FALSE;
    }
    case GST_QUERY_SEEKING: {
      GstFormat fmt;
      gst_query_parse_seeking(query, &fmt, nullptr, nullptr, nullptr);
      if (!d->displayToCoded) return FALSE;
      if (fmt == GST_FORMAT_TIME) {
        gst_query_set_seeking(query, fmt, TRUE, 0, gint64(videoDuration(d)));
      } else if (fmt == GST_FORMAT_DEFAULT && isVideo) {
        gst_query_set_seeking(query, fmt, TRUE, 0, pictureCount(d));
      } else {
        gst_query_set_seeking(query, fmt, FALSE, -1, -1);
      }
      return TRUE;
    }
    case GST_QUERY_CONVERT: {
      GstFormat from, to;
      gint64 value, out;
      gst_query_parse_convert(query, &from, &value, &to, nullptr);
      if (!d->displayToCoded || !isVideo || !zemConvert(d, from, value, to, out)) return FALSE;
      gst_query_set_convert(query, from, value, to, out);
      return TRUE;
    }
    case GST_QUERY_SEGMENT: {
      if (!d->displayToCoded) return FALSE;
      GST_OBJECT_LOCK(d);
      const GstSegment seg = d->segment;
      GST_OBJECT_UNLOCK(d);
      const gint64 stop = GST_CLOCK_TIME_IS_VALID(seg.stop) ? gint64(seg.stop) : gint64(videoDuration(d));
      gst_query_set_segment(query, seg.rate, seg.format, gint64(seg.start), stop);
      return TRUE;
    }
    default:
      return gst_pad_query_default(pad, parent, query);
  }
}

// ---- Sink pad activation ----

static gboolean zemSinkActivate(GstPad* sinkpad, GstObject* parent) {
  GstZemMpgDemux* d = ZEM_DEMUX(parent);
  GstQuery* q = gst_query_new_scheduling();
  bool pull = false;
  if (gst_pad_peer_query(sinkpad, q)) pull = gst_query_has_scheduling_mode_with_flags(q, GST_PAD_MODE_PULL,
                                                                                       GST_SCHEDULING_FLAG_SEEKABLE);
  gst_query_unref(q);
  if (!pull) {
    GST_ELEMENT_ERROR(d, STREAM, FAILED, ("zemmpgdemux needs a seekable upstream in pull mode (a local file)"),
                      (nullptr));
    return FALSE;
  }
  return gst_pad_activate_mode(sinkpad, GST_PAD_MODE_PULL, TRUE);
}

static gboolean zemSinkActivateMode(GstPad* sinkpad, GstObject* parent, GstPadMode mode, gboolean active) {
  GstZemMpgDemux* d = ZEM_DEMUX(parent);
  if (mode != GST_PAD_MODE_PULL) return FALSE;
  if (active) {
    if (!d->reader && !zemOpen(d)) {
      zemClose(d);
      return FALSE;
    }
    gst_segment_init(&d->segment, GST_FORMAT_TIME);
    d->segment.duration = videoDuration(d);
    d->seqnum = gst_util_seqnum_next();
    zemPositionFor(d, 0);
    return gst_pad_start_task(sinkpad, reinterpret_cast<GstTaskFunction>(zemLoop), sinkpad, nullptr);
  }
  return gst_pad_stop_task(sinkpad);
}

static gboolean zemSinkEvent(GstPad* pad, GstObject* parent, GstEvent* event) {
  // The element reads the file itself: nothing upstream sends concerns the output.
  (void)pad;
  (void)parent;
  gst_event_unref(event);
  return TRUE;
}

// ---- GObject ----

static GstStateChangeReturn zemChangeState(GstElement* element, GstStateChange transition) {
  GstZemMpgDemux* d = ZEM_DEMUX(element);
  GstStateChangeReturn ret = GST_ELEMENT_CLASS(gst_zem_mpg_demux_parent_class)->change_state(element, transition);
  if (ret == GST_STATE_CHANGE_FAILURE) return ret;
  if (transition == GST_STATE_CHANGE_PAUSED_TO_READY) {
    zemClose(d);
    gst_flow_combiner_clear(d->flowCombiner);
  }
  return ret;
}

static void zemSetProperty(GObject* object, guint id, const GValue* value, GParamSpec* pspec) {
  GstZemMpgDemux* d = ZEM_DEMUX(object);
  if (id == PROP_BUILD_INDEX) {
    d->buildIndex = g_value_get_boolean(value);
  } else if (id == PROP_INDEX) {
    g_free(d->index);
    d->index = g_value_dup_string(value);
  } else {
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
  }
}

static void zemGetProperty(GObject* object, guint id, GValue* value, GParamSpec* pspec) {
  GstZemMpgDemux* d = ZEM_DEMUX(object);
  if (id == PROP_BUILD_INDEX) {
    g_value_set_boolean(value, d->buildIndex);
  } else if (id == PROP_INDEX) {
    g_value_set_string(value, d->index);
  } else {
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
  }
}

static void zemFinalize(GObject* object) {
  GstZemMpgDemux* d = ZEM_DEMUX(object);
  zemClose(d);
  g_free(d->index);
  d->index = nullptr;
  gst_flow_combiner_free(d->flowCombiner);
  G_OBJECT_CLASS(gst_zem_mpg_demux_parent_class)->finalize(object);
}

static void gst_zem_mpg_demux_class_init(GstZemMpgDemuxClass* klass) {
  GObjectClass* gobject = G_OBJECT_CLASS(klass);
  GstElementClass* element = GST_ELEMENT_CLASS(klass);
  gobject->set_property = zemSetProperty;
  gobject->get_property = zemGetProperty;
  gobject->finalize = zemFinalize;
  g_object_class_install_property(
      gobject, PROP_BUILD_INDEX,
      g_param_spec_boolean("build-index", "Build index",
                           "Build the side index when the file has none (progress as element messages "
                           "\"zemmpgdemux-index-progress\")",
                           TRUE, GParamFlags(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));
  g_object_class_install_property(
      gobject, PROP_INDEX,
      g_param_spec_string("index", "Index file",
                          "Read the index from this file (and build it there) instead of where the "
                          "library's location rule puts it (zemidx index -o, zemidx --index)",
                          nullptr, GParamFlags(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));
  element->change_state = zemChangeState;
  element->send_event = zemSendEvent;
  gst_element_class_add_static_pad_template(element, &sinkTemplate);
  gst_element_class_add_static_pad_template(element, &videoTemplate);
  gst_element_class_add_static_pad_template(element, &audioTemplate);
  gst_element_class_set_static_metadata(
      element, "MPEG program stream demuxer with an index", "Codec/Demuxer",
      "Demultiplexes MPEG-2 program streams (DVD VOBs) through the libzemmpgidx side index, with "
      "frame-accurate seeking",
      "libzemmpgidx developers <zemmpgidx@localhost>");
}

static void gst_zem_mpg_demux_init(GstZemMpgDemux* d) {
  d->sinkpad = gst_pad_new_from_static_template(&sinkTemplate, "sink");
  gst_pad_set_activate_function(d->sinkpad, zemSinkActivate);
  gst_pad_set_activatemode_function(d->sinkpad, zemSinkActivateMode);
  gst_pad_set_event_function(d->sinkpad, zemSinkEvent);
  gst_element_add_pad(GST_ELEMENT(d), d->sinkpad);
  d->buildIndex = TRUE;
  d->index = nullptr;
  d->path = nullptr;
  d->reader = nullptr;
  d->audio = nullptr;
  d->types = nullptr;
  d->codedToDisplay = nullptr;
  d->displayToCoded = nullptr;
  d->audioPads = nullptr;
  d->sequence = nullptr;
  d->fpsN = 25;
  d->fpsD = 1;
  d->dtsShift = 0;
  d->videopad = nullptr;
  d->flowCombiner = gst_flow_combiner_new();
  gst_segment_init(&d->segment, GST_FORMAT_TIME);
  d->nextCoded = 0;
  d->lastCoded = -1;
  d->skipBefore = 0;
  d->startKey = 0;
  d->sendSegment = true;
  d->videoDiscont = true;
  d->videoEos = false;
  d->padsAdded = false;
  d->seqnum = 0;
}

static gboolean pluginInit(GstPlugin* plugin) {
  GST_DEBUG_CATEGORY_INIT(zem_demux_debug, "zemmpgdemux", 0, "MPEG program stream demuxer with an index");
  // Above the stock MPEG-PS demuxer (primary), so that decodebin, playbin and GES take it
  // for program streams; it declines what is no local file and the stock one takes over.
  return gst_element_register(plugin, "zemmpgdemux", GST_RANK_PRIMARY + 10, gst_zem_mpg_demux_get_type());
}

#define PACKAGE "zemmpgidx"
GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, zemmpgidx,
                  "MPEG program streams through the libzemmpgidx index", pluginInit, ZEM_GST_VERSION, "LGPL",
                  "libzemmpgidx", "https://localhost/zemmpgidx")
