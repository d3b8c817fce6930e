// A small XML document writer: elements with ordered attributes and child elements,
// written one tag per line (CR LF), no indentation, with the five predefined entities
// in attribute values, as UTF-16 text or UTF-8 bytes without a byte-order mark.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class CXmlElement {
 public:
  explicit CXmlElement(std::u16string name) : name_(std::move(name)) {}

  CXmlElement& SetAttribute(std::u16string_view name, std::u16string_view value);
  // Signed decimal, as "%d" writes it.
  CXmlElement& SetAttribute(std::u16string_view name, int value);
  CXmlElement& AddChild(std::u16string name);

  // Appends this element: an empty element is "<name .../>", otherwise the start tag,
  // the children and the end tag, each line followed by CR LF.
  void Write(std::u16string& out) const;

 private:
  std::u16string name_;
  std::vector<std::pair<std::u16string, std::u16string>> attributes_;
  std::vector<std::unique_ptr<CXmlElement>> children_;
};

class CXmlDocument {
 public:
  CXmlElement& SetRoot(std::u16string name);
  // The declaration '<?xml version="1.0" encoding="UTF-8"?>' and the root element,
  // every line ended by CR LF.
  std::u16string ToText() const;
  std::string ToUtf8() const;

  // &, <, >, " and ' as &amp; &lt; &gt; &quot; &apos;.
  static std::u16string Escape(std::u16string_view value);

 private:
  std::unique_ptr<CXmlElement> root_;
};
