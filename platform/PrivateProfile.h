// Private-profile (INI) settings reading with the semantics hosts know from their
// platform: "[section]" lines open a section, "key=value" lines give values, section
// and key names compare without regard to ASCII case, blanks around names and values
// are dropped, a value wholly enclosed in matching quotes loses them, the file is read
// anew on every call and a missing file is not an error.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace zem {

// The raw value text of key in section of the file at path (UTF-8 path), or nothing
// when the file, the section or the key is missing.
std::optional<std::string> readProfileValue(const std::string& path, const std::string& section,
                                            const std::string& key);

// The value as text, cut to at most maxChars characters; def when missing.
std::u16string getProfileString(const std::string& path, const std::string& section, const std::string& key,
                                const std::u16string& def, size_t maxChars);

// The value read as a decimal integer (optional sign, leading digits; text that does
// not start with a number reads as 0); def when missing.
int getProfileInt(const std::string& path, const std::string& section, const std::string& key, int def);

}  // namespace zem
