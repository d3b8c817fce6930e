/*
 * Looks up one setting in an INI file and converts it to text or a number. readProfileValue scans
 * line by line, tracking whether the current section is the wanted one, and returns at the first
 * matching key. Both typed readers build on it and fall back to the caller's default when it finds
 * nothing.
 */
#include "platform/PrivateProfile.h"

#include <cctype>
#include <climits>
#include <fstream>

#include "api/ZemString.h"

namespace zem {
namespace {

std::string trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r' || s[b] == '\n')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r' || s[e - 1] == '\n')) --e;
  return s.substr(b, e - b);
}

bool equalsNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

}  // namespace

std::optional<std::string> readProfileValue(const std::string& path, const std::string& section,
                                            const std::string& key) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string line;
  bool inSection = false;
  bool first = true;
  while (std::getline(in, line)) {
    if (first) {
      // A UTF-8 byte-order mark in front of the first line is not part of it.
      if (line.size() >= 3 && static_cast<unsigned char>(line[0]) == 0xEF &&
          static_cast<unsigned char>(line[1]) == 0xBB && static_cast<unsigned char>(line[2]) == 0xBF)
        line.erase(0, 3);
      first = false;
    }
    std::string t = trim(line);
    if (t.empty()) continue;
    if (t[0] == '[') {
      auto close = t.find(']');
      // For "[video]" close is 6, so five characters are taken; without a closing bracket the rest
      // of the line is the name.
      std::string name = trim(t.substr(1, close == std::string::npos ? std::string::npos : close - 1));
      // Decided afresh at each header, so a section that appears twice is searched in both places.
      inSection = equalsNoCase(name, section);
      continue;
    }
    if (!inSection) continue;
    auto eq = t.find('=');
    if (eq == std::string::npos) continue;
    if (!equalsNoCase(trim(t.substr(0, eq)), key)) continue;
    std::string value = trim(t.substr(eq + 1));
    // Trimming came first, so blanks inside the quotes survive; the length check leaves a lone
    // quote as it is.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
      value = value.substr(1, value.size() - 2);
    return value;
  }
  return std::nullopt;
}

std::u16string getProfileString(const std::string& path, const std::string& section, const std::string& key,
                                const std::u16string& def, size_t maxChars) {
  auto v = readProfileValue(path, section, key);
  std::u16string out = v ? utf8ToUtf16(*v) : def;
  // The limit counts UTF-16 units and cuts def as well.
  if (out.size() > maxChars) out.resize(maxChars);
  return out;
}

int getProfileInt(const std::string& path, const std::string& section, const std::string& key, int def) {
  auto v = readProfileValue(path, section, key);
  if (!v) return def;
  const std::string& s = *v;
  size_t i = 0;
  bool neg = false;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) neg = s[i++] == '-';
  long long value = 0;
  while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) {
    // value is at most INT_MAX before this step, so the product fits long long. The clamp precedes
    // the sign: "-9999999999" gives -2147483647.
    value = value * 10 + (s[i++] - '0');
    if (value > INT_MAX) value = INT_MAX;  // saturate rather than overflow
  }
  return static_cast<int>(neg ? -value : value);
}

}  // namespace zem
