#!/usr/bin/env bash
# Checks the library's floors: a source of one floor may include headers of its own floor
# and of the floors below it, never of a floor above. The order is the one in the
# README's Layout section. Each folder of the library is a unit, and each folder under
# outside/ is one of its own (outside/ holds both the lowest adapters, file access and
# logging, and the codec adapters above the MPEG floor). Prints every upward include and
# fails when there is one; an unplaced folder fails too, so that a new folder gets its
# floor. Usage: check-layers.sh [source folder]
set -euo pipefail
cd "${1:-$(dirname "$0")/..}"

# Lowest first; units on one line share a floor.
floors=(
  "api"
  "platform outside/log outside/fileaccess outside/esanalyzer"
  "io"
  "mpeg"
  "outside/avlib outside/avpcm outside/ac3dec outside/mpga outside/lpcm outside/dvbs outside/mediainfo outside/audbufdec outside/mpeg2dec outside/linearaudio outside/modules xml"
  "subtitle"
  "dvd"
  "esindex index"
  "audio"
  "reader"
  "plugin"
)

# Upward includes that are on their way out, as "from-file -> included header". Each is
# removed here once the change that removes it has landed (the check says so), so that
# the check tightens.
known=(
)

declare -A floorOf
for i in "${!floors[@]}"; do
  for unit in ${floors[$i]}; do floorOf[$unit]=$i; done
done

fail=0
declare -A isKnown
for k in "${known[@]}"; do isKnown[$k]=1; done
declare -A seenKnown

# The library's folders: every unit placed above, as found in the tree.
dirs=()
for unit in "${!floorOf[@]}"; do [ -d "$unit" ] && dirs+=("$unit"); done
for d in */ outside/*/; do
  d=${d%/}
  case $d in
    outside|tests|tools|bench|python|gst|examples|scripts|cmake|build*) continue ;;
  esac
  if [ -z "$(find "$d" -name '*.cpp' -o -name '*.h' -o -name '*.cxx' | head -1)" ]; then continue; fi
  if [ -z "${floorOf[$d]+x}" ]; then
    echo "check-layers: folder $d has no floor (add it to scripts/check-layers.sh and the README's Layout)" >&2
    fail=1
  fi
done

unitOf() {  # the unit of a path, into $unit: its first folder, or outside/<folder>
  case $1 in
    outside/*/*) unit=${1#outside/}; unit="outside/${unit%%/*}" ;;
    */*) unit=${1%%/*} ;;
    *) unit="" ;;
  esac
}

while read -r file header; do
  unitOf "$file"; from=$unit
  unitOf "$header"; to=$unit
  [ -n "$to" ] && [ -n "${floorOf[$to]+x}" ] || continue
  [ "${floorOf[$from]}" -lt "${floorOf[$to]}" ] || continue
  if [ -n "${isKnown["$file -> $header"]+x}" ]; then
    seenKnown["$file -> $header"]=1
    continue
  fi
  echo "check-layers: $file includes $header: $from (floor ${floorOf[$from]}) is below $to (floor ${floorOf[$to]})" >&2
  fail=1
done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' --include='*.h' --include='*.cpp' --include='*.cxx' "${dirs[@]}" |
         sed -E 's/^([^:]*):[0-9]*:[[:space:]]*#[[:space:]]*include[[:space:]]*"([^"]*)".*/\1 \2/')

for k in "${known[@]}"; do
  if [ -z "${seenKnown[$k]+x}" ]; then
    # Not a failure: the change that removed it lands separately from this list.
    echo "check-layers: the known exception \"$k\" is gone: remove it from scripts/check-layers.sh"
  fi
done

if [ $fail -eq 0 ]; then echo "check-layers: every include goes to its own floor or one below"; fi
exit $fail
