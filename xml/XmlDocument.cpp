/*
 * Builds a tree of elements in memory and turns it into text. SetRoot starts the tree, and the
 * references returned by it and by AddChild are used to fill it in. ToText then has the root write
 * itself and its descendants depth first into one string, which ToUtf8 converts.
 */
#include "xml/XmlDocument.h"

#include "api/ZemString.h"

CXmlElement& CXmlElement::SetAttribute(std::u16string_view name, std::u16string_view value) {
  attributes_.emplace_back(std::u16string(name), std::u16string(value));
  return *this;
}

CXmlElement& CXmlElement::SetAttribute(std::u16string_view name, int value) {
  std::string s = std::to_string(value);
  // Digits and the minus sign are ASCII, so widening each char is enough: -5 becomes u"-5".
  return SetAttribute(name, std::u16string(s.begin(), s.end()));
}

CXmlElement& CXmlElement::AddChild(std::u16string name) {
  // Each child has its own allocation, so the returned reference survives growth of the vector.
  children_.push_back(std::make_unique<CXmlElement>(std::move(name)));
  return *children_.back();
}

void CXmlElement::Write(std::u16string& out) const {
  out += u'<';
  out += name_;
  for (const auto& [k, v] : attributes_) {
    out += u' ';
    out += k;
    out += u"=\"";
    out += CXmlDocument::Escape(v);
    out += u'"';
  }
  if (children_.empty()) {
    out += u"/>\r\n";
    return;
  }
  out += u">\r\n";
  for (const auto& c : children_) c->Write(out);
  out += u"</";
  out += name_;
  out += u">\r\n";
}

CXmlElement& CXmlDocument::SetRoot(std::u16string name) {
  // Replaces and destroys any earlier tree, along with the elements callers still refer to.
  root_ = std::make_unique<CXmlElement>(std::move(name));
  return *root_;
}

std::u16string CXmlDocument::ToText() const {
  std::u16string out = u"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n";
  if (root_) root_->Write(out);
  return out;
}

std::string CXmlDocument::ToUtf8() const { return zem::utf16ToUtf8(ToText()); }

std::u16string CXmlDocument::Escape(std::u16string_view value) {
  std::u16string out;
  out.reserve(value.size());
  // One pass over the input, so the ampersand of an inserted entity is not escaped again.
  for (char16_t c : value) {
    switch (c) {
      case u'&': out += u"&amp;"; break;
      case u'<': out += u"&lt;"; break;
      case u'>': out += u"&gt;"; break;
      case u'"': out += u"&quot;"; break;
      case u'\'': out += u"&apos;"; break;
      default: out += c;
    }
  }
  return out;
}
