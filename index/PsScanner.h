// CPsScanner: walks an MPEG-2 program stream once in 64 KiB chunks, finds every PES
// packet and hands it to whoever records it: video packets to the video parser, MPEG
// audio and AC-3 packets to the audio parser of their stream, LPCM packets to its own
// frame counter, and DVD sub-picture packets to the sub-picture sink. It reads its bytes
// window by window from an IPsScanSource (CPsFileScanSource for files), and a
// CPsDamageTracker keeps the stretches it could not read as packets and judges what each
// may have cost.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "index/LpcmFrameCounter.h"
#include "index/PsDamageTracker.h"
#include "index/PsScanSource.h"
#include "mpeg/PesPacket.h"

class CMultiFileReader;
class CMpgVideoParser;
class CMpgAudioParser;

// Receives every DVD sub-picture packet (private stream 1, substreams 0x20..0x2F) met
// while scanning: the whole packet from its 00 00 01, PES_packet_length + 6 bytes.
class IPsSubpictureSink {
 public:
  virtual ~IPsSubpictureSink() = default;
  virtual void onSubpicture(uint8_t substream, const uint8_t* packet, size_t size) = 0;
};

// The state the scan shares with the host thread of the index writer: read and written
// as whole values.
struct PsScanShared {
  std::atomic<int64_t> scanPosition{-1};
  std::atomic<int64_t> totalSize{0};
  std::atomic<bool> stop{false};
  std::atomic<bool> scanError{false};
};

class CPsScanner {
 public:
  static constexpr size_t kChunkSize = 65536;
  static constexpr size_t kProbeSize = 16384;
  static constexpr int kNotProgramStream = -100;

  CPsScanner();
  ~CPsScanner();
  CPsScanner(const CPsScanner&) = delete;
  CPsScanner& operator=(const CPsScanner&) = delete;

  // audio: one parser per audio stream of the title, reset on the same source.
  // subpictures may be null. 1 when the scan ran to its end or was stopped; -100 when
  // the input is no program stream or could not be read to its end.
  int scan(CMultiFileReader& source, CMpgVideoParser& video, const std::vector<CMpgAudioParser*>& audio,
           PsScanShared& shared, IPsSubpictureSink* subpictures);
  // The same scan over any byte source; shared.totalSize is not read.
  int scan(IPsScanSource& source, CMpgVideoParser& video, const std::vector<CMpgAudioParser*>& audio,
           PsScanShared& shared, IPsSubpictureSink* subpictures);

  // Earliest video time stamp among the first frames (90 kHz), -1 when none.
  int64_t startPts() const { return startPts_; }
  // The damaged byte ranges the last scan skipped, in stream order; empty on an intact
  // stream.
  const std::vector<PsDamagedRange>& damaged() const { return damage_.ranges(); }

 private:
  // What follows a packet at the position its length points to.
  // Defer: the packet claims bytes past the end of the input, which lie partly beyond
  // the window; it is judged again in a window that starts at it.
  enum class PacketEnd { StartCode, EndOfInput, Zeros, Bad, Defer };

  // Handles the packet whose stream id is at buf_[p]; returns how far to advance from p.
  size_t handlePacket(size_t p);
  size_t handleIntactPacket(size_t p, uint8_t id, uint32_t L);
  void handleVideo(size_t p, uint32_t L, uint32_t h, int64_t t);
  void handleMpegAudio(size_t p, uint32_t L, uint32_t h, int64_t t);
  void handlePrivateStream1(size_t p, uint32_t L, uint32_t h, int64_t t);
  void countLpcm(size_t parserIndex, size_t p, uint32_t L, uint32_t h, int64_t t);
  // Copies n bytes at window index rel (read from the source beyond the window); false
  // when they run past the input.
  bool peek(size_t rel, uint8_t* out, size_t n);
  // rel: window index just behind a packet; payloadRel: where its bytes after the
  // length field begin.
  PacketEnd packetEnd(size_t rel, size_t payloadRel);
  // Window index of the first 00 00 01 with a system stream id (0xB9 and up) at or
  // after from; chunk_ when there is none.
  size_t nextSystemCode(size_t from);
  // Damage found at window index rel: skip on until a pack header or a PES packet whose
  // length leads to the next start code.
  void beginDamage(size_t rel, bool zeroGap);
  // Whether the bytes behind the system start code whose stream id is at p (p + 3 in
  // the window) begin the header its id has.
  bool looksLikeHeader(size_t p);
  // Whether the start code whose stream id is at p is a safe place to resume.
  bool resumesHere(size_t p);
  void noteSkipped(size_t from, size_t to);
  // The damaged range ends at window index rel: record it and tell every parser whose
  // stream may have lost bytes in it.
  void endDamage(size_t rel);
  // Byte at window index rel, read from the source when it lies beyond the window;
  // false when it lies beyond the input.
  bool byteAt(size_t rel, uint8_t& out);
  // A source without a parser source: the bytes of the packet whose stream id is at
  // window index p, completed from the source when it runs past the window. Returns
  // the packet from its 00 00 01; avail: its bytes there (fewer at the end of input).
  const uint8_t* wholePacket(size_t p, uint32_t L, size_t& avail);
  // The payload, offset bytes into the whole packet, with d.payloadLength cut to the
  // bytes there; headerWhole false when the packet ends before offset.
  const uint8_t* completedPayload(size_t p, uint32_t L, size_t offset, PES_PACKET_DESC& d, bool& headerWhole);

  const uint8_t* buf_ = nullptr;  // the current window
  std::unique_ptr<uint8_t[]> probe_;
  std::vector<uint8_t> spBuf_;
  std::vector<uint8_t> packet_;
  IPsScanSource* source_ = nullptr;
  CMpgVideoParser* video_ = nullptr;
  std::vector<CMpgAudioParser*> audio_;
  IPsSubpictureSink* subpictures_ = nullptr;
  // The LPCM frame counter of each audio parser (used for LPCM streams only).
  std::vector<CLpcmFrameCounter> lpcm_;
  // Parsers by PES stream id (MPEG audio) and by private-stream-1 substream id.
  std::vector<uint16_t> byPesId_[256];
  std::vector<uint16_t> bySubstream_[256];
  int64_t windowStart_ = 0;
  size_t chunk_ = 0;
  int64_t startPts_ = -1;
  int64_t total_ = 0;
  size_t sysFrom_ = SIZE_MAX;
  size_t sysNext_ = 0;
  bool deferred_ = false;
  bool videoStarted_ = false;

  CPsDamageTracker damage_;
};
