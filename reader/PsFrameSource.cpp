// The coded frames of a program stream through its ".idx" file and the index reader.
#include "reader/CodedFrameSource.h"

namespace zem {

std::unique_ptr<CCodedFrameSource> openPsFrameSource(const CString& path, std::string* error) {
  if (error) *error = "program streams are not served yet: " + path.toUtf8();
  return nullptr;
}

}  // namespace zem
