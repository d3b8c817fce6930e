#!/usr/bin/env bash
# zemidx-man.sh ZEMIDX OUTPUT: the zemidx(1) man page, made by help2man from the tool's
# own --help, with one subsection per subcommand (from its --help) and the files and
# environment the library reads. New subcommands appear without editing anything.
set -euo pipefail
zemidx=$1
out=$2
inc=$(mktemp)
trap 'rm -f "$inc"' EXIT
roff() { sed -e 's/\\/\\e/g' -e 's/^\([.'"'"']\)/\\\&\1/'; }
{
  echo "[COMMANDS]"
  "$zemidx" --help | sed -n '/^Subcommands:/,/^$/{s/^  \([a-z][a-z0-9-]*\) .*/\1/p}' | while read -r sub; do
    echo ".SS $sub"
    echo ".nf"
    "$zemidx" "$sub" --help | roff
    echo ".fi"
  done
  cat <<'TEXT'
[FILES]
.TP
.I /etc/zemmpgidx/zemfsdk.ini
Settings of libzemmpgidx, read by hosts and by zemidx alike (<prefix>/etc/zemmpgidx/zemfsdk.ini
for another install prefix). A file zemfsdk.ini in the folder of the library itself
(/usr/lib/<arch>/ for the package) is read instead when it is there. Section [FILERW]:
MPG_IdxPathMode (0: an index goes beside its media file when possible; other values: always
into the index folder) and MPG_IdxPath (the index folder).
.TP
.I $XDG_CACHE_HOME/zemmpgidx/ \fR(else\fP ~/.cache/zemmpgidx/\fR)\fP
The index folder when the settings name none: the index of media in a folder that cannot
take it (a mounted disc, a read-only share) goes there as <name>_<H>_<L>.idx, and the
reading subcommands find it there.
.TP
.I /usr/lib/<arch>/zemmpgidx/lib<name>.so
Run-time modules of the library (the MPEG-2 video analyser, the audio buffer decoder),
opened by absolute path from the library's private folder only.
[ENVIRONMENT]
.TP
.B ZEM_LOG
The library's log: "stderr" or a file path; silent when unset.
.TP
.B ZEM_NO_MMAP
When 1, index scans read their input through page-aligned buffers instead of a read-only
memory mapping.
.TP
.B XDG_CACHE_HOME\fR, \fPHOME
Where the default index folder lies (see FILES).
[EXIT STATUS]
.TP
.B 0
Success.
.TP
.B 1
The command failed; one line on standard error says why (with the system's reason where a
file could not be opened, created or written).
.TP
.B 2
The command line is wrong.
.TP
.B 130
Interrupted (Ctrl-C) during index or es-index: the index of what was scanned is written.
A signal during another output removes that output's unfinished file.
[EXAMPLES]
.TP
.B zemidx index movie.vob
Build the index movie.idx beside the VOB (in the cache folder when that folder is read-only).
.TP
.B zemidx info /media/dvd/VIDEO_TS/VTS_01_1.VOB --json
Media information of a VOB on a disc, read through its index in the cache folder.
.TP
.B zemidx index movie.vob -o /tmp/m.idx && zemidx frame movie.vob 100 --index /tmp/m.idx -o f.m2v
An index of the user's choice, and a reading command that takes it.
.TP
.B zemidx decode movie.vob 0 --count ALL -o - --format y4m | ffmpeg -i - out.mkv
Every picture in display order as YUV4MPEG2 on a pipe.
.TP
.B zemidx audio movie.vob --stream 1 -o - | ffmpeg -i - out.flac
Decoded audio of stream 1 as a WAVE stream on a pipe.
.TP
.B zemidx -y decode movie.vob 12 -o p.png
Replace an existing p.png (without -y an existing output file is never replaced).
TEXT
} >"$inc"
help2man --no-info --no-discard-stderr --section=1 \
  --name="frame-accurate indexing and reading of MPEG-2 streams and DVD-Video" \
  --include="$inc" --output="$out" "$zemidx"
