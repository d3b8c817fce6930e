// Checked big-endian reading of stream fields, and little-endian encoding of the
// library's own file records.
//
// Every parser reads MPEG and DVD fields through ByteReader: each read is bounded by
// the span it was given, and a read past the end fails stickily (ok() turns false and
// further reads return 0), so a run of reads is checked once at its end. BitReader
// does the same for bit fields. LeWriter/LeReader encode and decode the ".idx", ES
// index and ".pgs" records field by field, independent of host layout.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

namespace zem {

class ByteReader {
 public:
  ByteReader() = default;
  ByteReader(const uint8_t* data, size_t size) : d_(data), n_(data ? size : 0) {}
  explicit ByteReader(std::span<const uint8_t> s) : d_(s.data()), n_(s.size()) {}

  bool ok() const { return ok_; }
  size_t pos() const { return p_; }
  size_t size() const { return n_; }
  size_t remaining() const { return ok_ ? n_ - p_ : 0; }
  bool has(size_t count) const { return ok_ && count <= n_ - p_; }
  const uint8_t* data() const { return d_; }

  uint8_t u8() { return static_cast<uint8_t>(be(1)); }
  uint16_t u16() { return static_cast<uint16_t>(be(2)); }
  uint32_t u24() { return static_cast<uint32_t>(be(3)); }
  uint32_t u32() { return static_cast<uint32_t>(be(4)); }
  uint64_t u64() { return be(8); }
  uint16_t u16le() { return static_cast<uint16_t>(le(2)); }
  uint32_t u32le() { return static_cast<uint32_t>(le(4)); }
  uint64_t u64le() { return le(8); }

  bool skip(size_t count) {
    if (!has(count)) return fail();
    p_ += count;
    return true;
  }
  bool seek(size_t pos) {
    if (!ok_ || pos > n_) return fail();
    p_ = pos;
    return true;
  }
  // Pointer to the next count bytes, advancing past them; null (and failed) when they
  // are not all there.
  const uint8_t* take(size_t count) {
    if (!has(count)) {
      fail();
      return nullptr;
    }
    const uint8_t* r = d_ + p_;
    p_ += count;
    return r;
  }
  bool copy(void* out, size_t count) {
    const uint8_t* s = take(count);
    if (!s) return false;
    if (count) std::memcpy(out, s, count);
    return true;
  }
  // A reader over the next count bytes (failed and empty when they are not there).
  ByteReader sub(size_t count) {
    const uint8_t* s = take(count);
    ByteReader r(s, s ? count : 0);
    if (!s) r.ok_ = false;
    return r;
  }
  // Value of the byte at absolute offset i without moving; 0 and failed when outside.
  uint8_t peek(size_t i) {
    if (!ok_ || i >= n_) {
      fail();
      return 0;
    }
    return d_[i];
  }

 private:
  bool fail() {
    ok_ = false;
    return false;
  }
  uint64_t be(size_t count) {
    if (!has(count)) {
      fail();
      return 0;
    }
    uint64_t v = 0;
    for (size_t i = 0; i < count; ++i) v = (v << 8) | d_[p_ + i];
    p_ += count;
    return v;
  }
  uint64_t le(size_t count) {
    if (!has(count)) {
      fail();
      return 0;
    }
    uint64_t v = 0;
    for (size_t i = count; i-- > 0;) v = (v << 8) | d_[p_ + i];
    p_ += count;
    return v;
  }

  const uint8_t* d_ = nullptr;
  size_t n_ = 0;
  size_t p_ = 0;
  bool ok_ = true;
};

// MSB-first bit reading with a sticky failure.
class BitReader {
 public:
  BitReader(const uint8_t* data, size_t size) : d_(data), n_(data ? size : 0) {}
  bool ok() const { return ok_; }
  size_t bitPos() const { return bit_; }
  size_t bitsLeft() const { return ok_ ? n_ * 8 - bit_ : 0; }
  uint32_t bits(unsigned count) {
    if (count > 32 || !ok_ || bit_ + count > n_ * 8) {
      ok_ = false;
      return 0;
    }
    uint32_t v = 0;
    for (unsigned i = 0; i < count; ++i, ++bit_) v = (v << 1) | ((d_[bit_ >> 3] >> (7 - (bit_ & 7))) & 1);
    return v;
  }
  bool flag() { return bits(1) != 0; }
  bool skip(size_t count) {
    if (!ok_ || bit_ + count > n_ * 8) return ok_ = false;
    bit_ += count;
    return true;
  }
  // A marker bit that the syntax fixes at 1.
  bool marker() {
    if (bits(1) != 1) ok_ = false;
    return ok_;
  }

 private:
  const uint8_t* d_;
  size_t n_;
  size_t bit_ = 0;
  bool ok_ = true;
};

// Little-endian encoding into a growable byte image.
class LeWriter {
 public:
  LeWriter() = default;
  explicit LeWriter(size_t reserve) { b_.reserve(reserve); }
  void u8(uint8_t v) { b_.push_back(v); }
  void u16(uint16_t v) { put(v, 2); }
  void u32(uint32_t v) { put(v, 4); }
  void u64(uint64_t v) { put(v, 8); }
  void i32(int32_t v) { put(static_cast<uint32_t>(v), 4); }
  void i64(int64_t v) { put(static_cast<uint64_t>(v), 8); }
  void bytes(const void* p, size_t n) {
    const auto* s = static_cast<const uint8_t*>(p);
    b_.insert(b_.end(), s, s + n);
  }
  void zeros(size_t n) { b_.insert(b_.end(), n, 0); }
  // Overwrites count bytes at offset with v, little-endian (the image must hold them).
  void patch(size_t offset, uint64_t v, size_t count) {
    for (size_t i = 0; i < count && offset + i < b_.size(); ++i) b_[offset + i] = uint8_t(v >> (8 * i));
  }
  size_t size() const { return b_.size(); }
  // The record written so far as a fixed-size image of N bytes: zero-filled behind what
  // was written, cut at N.
  template <size_t N>
  std::array<uint8_t, N> image() const {
    std::array<uint8_t, N> out{};
    std::copy_n(b_.begin(), std::min(N, b_.size()), out.begin());
    return out;
  }
  const std::vector<uint8_t>& data() const { return b_; }
  std::vector<uint8_t>& data() { return b_; }

 private:
  void put(uint64_t v, size_t count) {
    for (size_t i = 0; i < count; ++i) b_.push_back(uint8_t(v >> (8 * i)));
  }
  std::vector<uint8_t> b_;
};

// Little-endian decoding of a record image: ByteReader's little-endian reads.
using LeReader = ByteReader;

}  // namespace zem
