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
.I <library folder>/zemfsdk.ini
Settings of libzemmpgidx, read by hosts and by zemidx alike from the folder of the installed
library (for the Debian package /usr/lib/<arch>/zemfsdk.ini). Section [FILERW]:
MPG_IdxPathMode (0: an index goes beside its media file when possible; other values: always
into the index folder) and MPG_IdxPath (the index folder).
.TP
.I <library folder>/lib<name>.so
Run-time modules of the library (the MPEG-2 video analyser, the audio buffer decoder),
opened by absolute path from the library's folder only.
[ENVIRONMENT]
.TP
.B ZEM_LOG
The library's log: "stderr" or a file path; silent when unset.
TEXT
} >"$inc"
help2man --no-info --no-discard-stderr --section=1 \
  --name="frame-accurate indexing and reading of MPEG-2 streams and DVD-Video" \
  --include="$inc" --output="$out" "$zemidx"
