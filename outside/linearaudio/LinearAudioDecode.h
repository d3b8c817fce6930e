// The reference decode of an audio stream of a program stream: demuxed by libavformat
// and decoded by libavcodec from the first byte to the last, converted to 16-bit
// interleaved PCM of the stream's channels, with no index involved. The audio check of
// zemidx verify compares what the index serves with it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace zem {

// Decodes the stream whose MPEG program-stream id is pesStreamId (0xC0..0xDF for MPEG
// audio) or, for private stream 1 (0xBD), whose substream id is subStreamId. onSamples
// gets the PCM in order: first is the number of the first sample (from 0 at the stream's
// first decoded sample), frames the sample count, channels the interleaved channels. The
// total number of samples, or -1 with the reason in error.
int64_t decodeAudioLinearly(const std::string& path, uint8_t pesStreamId, uint8_t subStreamId,
                            const std::function<void(int64_t first, const int16_t* pcm, int frames, int channels)>& onSamples,
                            std::string* error);

}  // namespace zem
