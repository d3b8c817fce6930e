// CPsScanner: walks an MPEG-2 program stream once in 64 KiB chunks, finds every PES
// packet and hands it to whoever records it: video packets to the video parser, MPEG
// audio and AC-3 packets to the audio parser of their stream, LPCM packets to its own
// frame counter, and DVD sub-picture packets to the sub-picture sink.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "index/PesPacket.h"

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

  // Earliest video time stamp among the first frames (90 kHz), -1 when none.
  int64_t startPts() const { return startPts_; }

 private:
  struct LpcmState {
    uint32_t frameSize = 0;
    int64_t frameStart = 0;
    int32_t frameOffset = 0;
    int64_t count = 0;
    bool newFrame = true;
  };

  // Handles the packet whose stream id is at buf_[p]; returns how far to advance from p.
  size_t handlePacket(size_t p);
  void handleVideo(size_t p, uint32_t L, uint32_t h, int64_t t);
  void handleMpegAudio(size_t p, uint32_t L, uint32_t h, int64_t t);
  void handlePrivateStream1(size_t p, uint32_t L, uint32_t h, int64_t t);
  void countLpcm(size_t parserIndex, size_t p, uint32_t L, uint32_t h, int64_t t);
  // Byte at window index rel, read from the source when it lies beyond the window;
  // false when it lies beyond the input.
  bool byteAt(size_t rel, uint8_t& out);

  std::unique_ptr<uint8_t[]> buf_;
  std::vector<uint8_t> spBuf_;
  CMultiFileReader* source_ = nullptr;
  CMpgVideoParser* video_ = nullptr;
  std::vector<CMpgAudioParser*> audio_;
  IPsSubpictureSink* subpictures_ = nullptr;
  std::vector<LpcmState> lpcm_;
  // Parsers by PES stream id (MPEG audio) and by private-stream-1 substream id.
  std::vector<uint16_t> byPesId_[256];
  std::vector<uint16_t> bySubstream_[256];
  int64_t windowStart_ = 0;
  size_t chunk_ = 0;
  int64_t startPts_ = -1;
  bool videoStarted_ = false;
  bool ac3Failed_ = false;
  bool mpegAudioFailed_ = false;
};
