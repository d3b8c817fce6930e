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
  // The folder is the user's cache folder because the settings name none: it is made
  // when an index goes there, and a reader looks there only for an index that exists.
  bool defaultFolder = false;
};

// Reads "MPG_IdxPathMode" and "MPG_IdxPath" from the library's settings file. Without
// an index folder there, the folder is the default one (defaultIndexFolder()).
IndexSettings readIndexSettings();

// The index folder when the settings file names none: $XDG_CACHE_HOME/zemmpgidx (an
// absolute XDG_CACHE_HOME only), else $HOME/.cache/zemmpgidx; empty without either.
// This is where the index of media in a folder that cannot take it (a mounted disc,
// a read-only share) goes.
CString defaultIndexFolder();

// An index path given for one media file in this process (the tool's --index PATH, or
// the index it names after a DVD title): the writer's and the readers' rule and the
// existence check then give that path for that media path. An empty index path
// removes the entry.
void setIndexPathForMedia(const CString& mediaPath, const CString& indexPath);
// The index path given for mediaPath, or empty.
CString givenIndexPathForMedia(const CString& mediaPath);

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

// False when path holds something that is not an index of this library: a non-empty
// regular file whose first bytes are not the index header (a VobSub subtitle index
// "movie.idx" beside "movie.sub", for one). A missing or empty file counts as ours.
bool mayHoldIndex(const std::string& path);

// The path the index writer writes to; empty when there is none. A beside candidate
// that holds a file of another kind is passed over for the folder candidate, so that
// the file is never replaced; the readers pass it over the same way.
CString indexPathForWriter(const CString& mediaPath, const IndexSettings& settings);
CString indexPathForWriter(const CString& mediaPath);

// The path the readers open (the caller checks that it exists); empty when none.
CString indexPathForReader(const CString& mediaPath, const IndexSettings& settings);
CString indexPathForReader(const CString& mediaPath);

// Whether an index of the media file exists (the mode is not consulted): the beside
// candidate exists, or the folder candidate exists and is not empty.
bool indexExists(const CString& mediaPath, const IndexSettings& settings);
bool indexExists(const CString& mediaPath);

// ---- The index of an MPEG video elementary stream ----
//
// It is the media path with ".idx" appended, beside the stream. When that folder cannot
// take it (a mounted disc, a read-only share) or a file of another kind holds that name,
// it goes to the index folder as <folder>/<file name with its extension>.es_H_L.idx (H
// and L as for a program stream), apart from the names of program streams' indexes there.

// False when path holds something that is not an elementary-stream index: a non-empty
// regular file whose length is not 256 + 16 x its first field or whose chroma field is
// above 3. A missing or empty file counts as one.
bool mayHoldEsIndex(const std::string& path);
CString esBesideIndexPath(const CString& mediaPath);
CString esFolderIndexPath(const CString& mediaPath, const CString& folder);
// The path the writer writes to: beside when a file can be made there and no file of
// another kind holds the name; else the folder candidate (the default folder made on
// demand); else beside.
CString esIndexPathForWriter(const CString& mediaPath);
// The path the readers open: the one given for the media (setIndexPathForMedia), the
// beside one when it exists and is an elementary-stream index, the folder one when it
// exists; else the beside one (which the caller finds missing).
CString esIndexPathForReader(const CString& mediaPath);

}  // namespace zem
