#include "zemidx/ReaderCommon.h"

#include "index/IndexLocation.h"
#include "outside/fileaccess/FileAccess.h"
#include "zemidx/Command.h"

namespace zemidx {

void openIndexedStream(QeMpgIdxFileReader& reader, const std::string& media) {
  requireReadableFile(media);
  const std::string idx = zem::indexPathForReader(CString(media)).toUtf8();
  if (idx.empty() || !ZMCT_FileExists(CComBSTR(idx)))
    throw Failure("no index of " + media + (idx.empty() ? "" : " (looked for " + idx + ")") + ": run zemidx index " +
                  media + " first");
  reader.Initialize();
  if (reader.SetInputFile(CString(media)) <= 0) {
    if (!reader.indexError().empty()) throw Failure(reader.indexError());
    throw Failure("cannot open " + media + " with its index " + idx + ": the index cannot be read");
  }
}

}  // namespace zemidx
