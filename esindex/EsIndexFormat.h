// The elementary-stream index file: its one little-endian encoding of the header and
// the frame records, shared by the index writer and the index reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "api/ZemEsIndex.h"
#include "io/ByteReader.h"

namespace zem {

constexpr size_t kEsIndexInfoBytes = 48;
constexpr size_t kEsFrameInfoBytes = 16;
constexpr size_t kEsIndexPaddingBytes = size_t(ES_INDEX_RECORDS_OFFSET) - kEsIndexInfoBytes;

// Appends the 48 header bytes: twelve u32 in field order.
void encodeEsIndexInfo(LeWriter& w, const ES_INDEX_INFO& info);
// Appends the 16 record bytes: offset i64, size u32, picture type u32.
void encodeEsFrameInfo(LeWriter& w, const ES_FRAME_INFO& frame);

// Decode exactly one header / record; false when fewer bytes are given.
bool decodeEsIndexInfo(std::span<const uint8_t> bytes, ES_INDEX_INFO& info);
bool decodeEsFrameInfo(std::span<const uint8_t> bytes, ES_FRAME_INFO& frame);

}  // namespace zem
