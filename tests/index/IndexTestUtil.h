// Helpers of the index tests: a plain program-stream demuxer that walks packs and
// packets by their lengths (independent of the scanner under test), gathering of an
// index entry's bytes from its packets, and running the writer job on a file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "index/IdxFormat.h"
#include "index/MpgIdxFileWriter.h"

namespace idxtest {

using Bytes = std::vector<uint8_t>;

struct Packet {
  int64_t start = 0;       // of the 00 00 01
  uint8_t id = 0;          // PES stream id
  uint8_t substream = 0;   // private stream 1: first payload byte
  size_t payload = 0;      // index of the first payload byte (substream headers removed)
  size_t payloadLength = 0;
};

// Every PES packet of an MPEG-2 program stream, in order. Private-stream-1 payloads
// exclude the 4-byte AC-3 and 7-byte LPCM substream headers.
std::vector<Packet> demux(const Bytes& ps);

// The payload bytes of consecutive packets of one stream (same id, same substream for
// private stream 1), from the packet that starts at packetPos, offset bytes into its
// payload, size bytes long. Empty when the packet is not found.
Bytes gather(const Bytes& ps, const std::vector<Packet>& packets, uint64_t packetPos, uint32_t offset, uint64_t size);

// Runs the index writer on path synchronously, writing to idxPath; returns the job's
// result and the decoded index (nothing when no index file was written).
struct JobResult {
  int result = 0;
  int percent = 0;
  int finished = 0;
  std::optional<zem::idx::IdxFileImage> image;
};
JobResult indexFile(const std::string& path, const std::string& idxPath, int workMode = 0);

// Pack headers, end codes and PES packets of a program stream, each walked by its own
// length: where it starts and ends (exclusive, cut at the end of the bytes), its start
// code's id and, for private stream 1, its substream id. The damage tests measure what
// a damage touched against it.
struct Unit {
  int64_t start = 0;
  int64_t end = 0;
  uint8_t id = 0;
  uint8_t substream = 0;
};
std::vector<Unit> units(const Bytes& ps);

// The 40 bits of an index entry's 5-byte time stamp, as one comparable number.
uint64_t timeStampBits(const uint8_t stamp[5]);

// Writes ps to dir/in.vob and indexes it synchronously into dir/in.idx: the job's
// result, the decoded index (nothing when none was written) and the damaged ranges
// the writer reported.
struct DamagedJob {
  int job = 0;
  std::optional<zem::idx::IdxFileImage> image;
  std::vector<PsDamagedRange> damaged;
};
DamagedJob indexBytes(const Bytes& ps, const std::string& dir);

}  // namespace idxtest
