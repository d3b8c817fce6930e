// Where the ".idx" file of a program stream lies: beside its media file, or in the
// index folder of the settings file (section "FILERW": "MPG_IdxPathMode",
// "MPG_IdxPath"). One rule gives the candidates; the writer, the readers and the
// existence check choose among them.
#pragma once

#include <cstdint>

#include "api/ZemString.h"

namespace zem {

// The two settings of the rule.
struct IndexSettings {
  int mode = 0;     // 0: beside the media file when possible; else always the folder
  CString folder;   // the index folder (comment removed), or empty
};

// Reads "MPG_IdxPathMode" and "MPG_IdxPath" from the library's settings file.
IndexSettings readIndexSettings();

// The index folder of a "MPG_IdxPath" value: a ';' at a position above 0 starts a
// comment, so the folder is the text before the last ';' without trailing blanks.
CString indexFolderFromSetting(const CString& value);

// True when the text before the first "://" is HTTP, FTP or OSS in any case.
bool isRemoteMediaPath(const CString& mediaPath);
// The index of remote media: the media path followed by ".idx".
CString remoteIndexPath(const CString& mediaPath);

// The beside candidate: the media path with its file name's extension replaced by
// ".idx" (".idx" appended when the file name has no extension).
CString besideIndexPath(const CString& mediaPath);

// The folder candidate: <folder>/<name without extension>_H_L.idx, H and L the high
// and low 32 bits of creationTime as signed decimal numbers. Empty when the media path
// or the folder is empty.
CString folderIndexPath(const CString& mediaPath, const CString& folder, uint64_t creationTime);
// The same with the media file's creation time.
CString folderIndexPath(const CString& mediaPath, const CString& folder);

// True when a new file can be made in the folder of path: a file of a fresh unique
// name beside it is created exclusively (never replacing or following anything that
// is there) and removed again.
bool canCreateFileBeside(const CString& path);

// A fixed index path for one media path, taking the place of the rule for it in the
// writer, the readers and the existence check of this process (the command-line tool
// names a DVD title's index after the title this way). An empty index path removes it.
void setIndexPathOverride(const CString& mediaPath, const CString& indexPath);

// The path the index writer writes to; empty when there is none.
CString indexPathForWriter(const CString& mediaPath, const IndexSettings& settings);
CString indexPathForWriter(const CString& mediaPath);

// The path the readers open (the caller checks that it exists); empty when none.
CString indexPathForReader(const CString& mediaPath, const IndexSettings& settings);
CString indexPathForReader(const CString& mediaPath);

// Whether an index of the media file exists (the mode is not consulted): the beside
// candidate exists, or the folder candidate exists and is not empty.
bool indexExists(const CString& mediaPath, const IndexSettings& settings);
bool indexExists(const CString& mediaPath);

}  // namespace zem
