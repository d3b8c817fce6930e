// Wide-character strings of the public interface.
//
// The library speaks UTF-16 (char16_t) as its hosts' platform does, so that records
// with fixed layouts (a 64-unit language name, a one-pointer CComBSTR) keep them.
// Every string also constructs from UTF-8, and file-system calls convert back to
// UTF-8 through toUtf8().
#pragma once

#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "api/ZemApi.h"

namespace zem {

// UTF-8 -> UTF-16; malformed sequences become U+FFFD.
inline std::u16string utf8ToUtf16(std::string_view s) {
  std::u16string out;
  // A UTF-8 byte never yields more than one UTF-16 unit (four bytes give two), so this reservation
  // covers the whole result.
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    uint32_t cp = 0xFFFD;
    size_t len = 1;
    if (c < 0x80) {
      cp = c;
    } else if ((c >> 5) == 0x6 || (c >> 4) == 0xE || (c >> 3) == 0x1E) {
      // The lead byte fixes the length: 110xxxxx 2, 1110xxxx 3, 11110xxx 4. A stray continuation
      // byte or any other lead skips this branch and becomes U+FFFD with len 1.
      len = (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : 4;
      if (i + len <= s.size()) {
        // The mask keeps the lead byte's payload bits: 0x1F, 0x0F or 0x07 for lengths 2, 3 and 4.
        // For E2 82 AC, v goes 0x2, 0x82, 0x20AC.
        uint32_t v = c & (0x7F >> len);
        bool good = true;
        for (size_t k = 1; k < len; ++k) {
          auto cc = static_cast<unsigned char>(s[i + k]);
          // Only the bytes before the offending one are consumed, so that one is read again as a
          // possible lead: E2 41 42 gives U+FFFD, 'A', 'B'. k is at least 1, so the loop still
          // advances.
          if ((cc & 0xC0) != 0x80) { good = false; len = k; break; }
          v = (v << 6) | (cc & 0x3F);
        }
        static constexpr uint32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
        // kMin holds the smallest code point each length may encode, which rejects overlong forms:
        // C0 80 decodes to 0, below 0x80. Encoded surrogates and values above U+10FFFF also stay
        // U+FFFD, one for the whole sequence.
        if (good && v >= kMin[len] && v <= 0x10FFFF && !(v >= 0xD800 && v <= 0xDFFF)) cp = v;
      } else {
        len = s.size() - i;
      }
    }
    i += len;
    if (cp >= 0x10000) {
      // Splits the code point into a surrogate pair: U+1F600 leaves 0xF600, giving D83D (0xD800 +
      // 0x3D) and DE00 (0xDC00 + 0x200).
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

// UTF-16 -> UTF-8; unpaired surrogates become U+FFFD.
inline std::string utf16ToUtf8(std::u16string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    uint32_t cp = s[i];
    // The bound on i + 1 is tested before the next unit is read, so a high surrogate at the very
    // end falls through to the unpaired case.
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      // The low surrogate is already part of cp; without this step it would be read again as an
      // unpaired one.
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = 0xFFFD;
    }
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

inline size_t u16len(const char16_t* s) {
  size_t n = 0;
  if (s) while (s[n]) ++n;
  return n;
}

}  // namespace zem

// BSTR: a counted UTF-16 string. The 32-bit byte length sits in front of the first
// character and the text is zero-terminated, so a BSTR is usable as a plain
// char16_t*. A null BSTR is the empty string.
using BSTR = char16_t*;

// Allocates prefix, text and terminator as one block and returns a pointer behind the prefix, so
// only SysFreeString can release it. For len 3 the block has 12 bytes and the prefix says 6, as
// the terminator is not counted. With a null s the characters are left unset for the caller to
// fill.
inline BSTR SysAllocStringLen(const char16_t* s, uint32_t len) {
  auto* block = static_cast<unsigned char*>(::operator new(sizeof(uint32_t) + (size_t(len) + 1) * sizeof(char16_t)));
  uint32_t bytes = len * sizeof(char16_t);
  std::memcpy(block, &bytes, sizeof bytes);
  auto* text = reinterpret_cast<char16_t*>(block + sizeof(uint32_t));
  if (s && len) std::memcpy(text, s, size_t(len) * sizeof(char16_t));
  text[len] = 0;
  return text;
}
// Null stays null, while an empty string gets a real block of length 0. The text ends at the first
// zero unit.
inline BSTR SysAllocString(const char16_t* s) {
  return s ? SysAllocStringLen(s, static_cast<uint32_t>(zem::u16len(s))) : nullptr;
}
inline void SysFreeString(BSTR s) {
  if (s) ::operator delete(reinterpret_cast<unsigned char*>(s) - sizeof(uint32_t));
}
// Reads the prefix instead of scanning, so embedded zeros count. The pointer must therefore come
// from SysAllocStringLen or SysAllocString; a plain char16_t* has no prefix.
inline uint32_t SysStringLen(BSTR s) {
  if (!s) return 0;
  uint32_t bytes;
  std::memcpy(&bytes, reinterpret_cast<unsigned char*>(s) - sizeof(uint32_t), sizeof bytes);
  return bytes / sizeof(char16_t);
}

// CComBSTR: owns one BSTR; exactly one pointer wide, as records that embed it need.
class CComBSTR {
 public:
  // Owned and released with SysFreeString; a pointer stored here directly must come from the
  // allocation functions above, and the previous one must be freed first.
  BSTR m_str = nullptr;

  CComBSTR() = default;
  CComBSTR(const char16_t* s) : m_str(SysAllocString(s)) {}
  CComBSTR(std::u16string_view s) : m_str(SysAllocStringLen(s.data(), static_cast<uint32_t>(s.size()))) {}
  // A null pointer gives an allocated empty string here, whereas the char16_t* constructor leaves
  // m_str null.
  CComBSTR(const char* utf8) : CComBSTR(zem::utf8ToUtf16(utf8 ? utf8 : "")) {}
  CComBSTR(const std::string& utf8) : CComBSTR(zem::utf8ToUtf16(utf8)) {}
  CComBSTR(const CComBSTR& o) : m_str(o.m_str ? SysAllocStringLen(o.m_str, SysStringLen(o.m_str)) : nullptr) {}
  CComBSTR(CComBSTR&& o) noexcept : m_str(o.m_str) { o.m_str = nullptr; }
  ~CComBSTR() { SysFreeString(m_str); }
  CComBSTR& operator=(const CComBSTR& o) {
    if (this != &o) {
      // The copy is made before the old string is freed, so a throwing allocation leaves this
      // object unchanged.
      BSTR copy = o.m_str ? SysAllocStringLen(o.m_str, SysStringLen(o.m_str)) : nullptr;
      SysFreeString(m_str);
      m_str = copy;
    }
    return *this;
  }
  CComBSTR& operator=(CComBSTR&& o) noexcept {
    if (this != &o) {
      SysFreeString(m_str);
      m_str = o.m_str;
      o.m_str = nullptr;
    }
    return *this;
  }
  uint32_t Length() const { return SysStringLen(m_str); }
  // Lends the pointer without giving up ownership: the receiver must not free it, and it dies with
  // this object or its next assignment.
  operator BSTR() const { return m_str; }
  std::u16string_view view() const { return {m_str ? m_str : u"", Length()}; }
  std::string toUtf8() const { return zem::utf16ToUtf8(view()); }
  void Empty() { SysFreeString(m_str); m_str = nullptr; }
};
static_assert(sizeof(CComBSTR) == sizeof(void*), "CComBSTR is one pointer wide");

// CString: a value-type UTF-16 string with the few operations the library uses.
class CString {
 public:
  CString() = default;
  CString(const char16_t* s) : s_(s ? s : u"") {}
  CString(std::u16string s) : s_(std::move(s)) {}
  CString(std::u16string_view s) : s_(s) {}
  CString(const char* utf8) : s_(zem::utf8ToUtf16(utf8 ? utf8 : "")) {}
  CString(const std::string& utf8) : s_(zem::utf8ToUtf16(utf8)) {}

  int GetLength() const { return static_cast<int>(s_.size()); }
  bool IsEmpty() const { return s_.empty(); }
  void Empty() { s_.clear(); }
  const char16_t* c_str() const { return s_.c_str(); }
  operator const char16_t*() const { return s_.c_str(); }
  const std::u16string& str() const { return s_; }
  std::string toUtf8() const { return zem::utf16ToUtf8(s_); }

  // Out-of-range indexes, including the length itself, give a zero unit instead of undefined
  // access.
  char16_t GetAt(int i) const { return (i >= 0 && i < GetLength()) ? s_[size_t(i)] : u'\0'; }
  // Counts are clamped, so Left(ReverseFind(u'.')) turns "movie.vob" into "movie", and into an
  // empty string when there is no dot, as ReverseFind then returns -1.
  CString Left(int n) const { return CString(s_.substr(0, size_t(clampCount(n)))); }
  CString Right(int n) const { n = clampCount(n); return CString(s_.substr(s_.size() - size_t(n))); }
  CString Mid(int first, int n = -1) const {
    if (first < 0) first = 0;
    // substr throws for a start beyond the end, so that case returns early. A negative n means the
    // rest of the string: Mid(6) of "movie.vob" is "vob".
    if (first >= GetLength()) return CString();
    size_t count = n < 0 ? std::u16string::npos : size_t(n);
    return CString(s_.substr(size_t(first), count));
  }
  int Find(char16_t c, int start = 0) const {
    if (start < 0) start = 0;
    auto p = s_.find(c, size_t(start));
    return p == std::u16string::npos ? -1 : static_cast<int>(p);
  }
  int Find(std::u16string_view sub, int start = 0) const {
    if (start < 0) start = 0;
    auto p = s_.find(sub, size_t(start));
    return p == std::u16string::npos ? -1 : static_cast<int>(p);
  }
  int ReverseFind(char16_t c) const {
    auto p = s_.rfind(c);
    return p == std::u16string::npos ? -1 : static_cast<int>(p);
  }
  CString& operator+=(const CString& o) { s_ += o.s_; return *this; }
  CString& operator+=(const char16_t* o) { s_ += (o ? o : u""); return *this; }
  CString& operator+=(char16_t c) { s_ += c; return *this; }
  // The left operand is taken by value, so appending to it leaves the caller's string untouched.
  friend CString operator+(CString a, const CString& b) { a += b; return a; }
  friend CString operator+(CString a, const char16_t* b) { a += b; return a; }
  friend bool operator==(const CString& a, const CString& b) { return a.s_ == b.s_; }
  friend bool operator!=(const CString& a, const CString& b) { return a.s_ != b.s_; }
  // Case-insensitive comparison for ASCII letters (DVD file names are upper case).
  int CompareNoCase(const CString& o) const {
    size_t n = std::min(s_.size(), o.s_.size());
    for (size_t i = 0; i < n; ++i) {
      char16_t a = lower(s_[i]), b = lower(o.s_[i]);
      if (a != b) return a < b ? -1 : 1;
    }
    // When the common part matches, the shorter string sorts first: "VTS" against "vts_01" gives
    // -1.
    return s_.size() == o.s_.size() ? 0 : (s_.size() < o.s_.size() ? -1 : 1);
  }
  CString MakeLowerAscii() const { CString r(*this); for (auto& c : r.s_) c = lower(c); return r; }
  CString MakeUpperAscii() const {
    CString r(*this);
    for (auto& c : r.s_) if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
    return r;
  }

 private:
  static char16_t lower(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c; }
  // Limits n to 0..length, which keeps the subtraction in Right from wrapping below zero.
  int clampCount(int n) const { return n < 0 ? 0 : (n > GetLength() ? GetLength() : n); }
  std::u16string s_;
};
