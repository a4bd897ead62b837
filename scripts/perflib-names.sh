#!/usr/bin/env bash
# Writes a counter name table into the settings store of $TWRV_ROOT: the
# multi-string value "Counter" of
# HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Windows NT\CurrentVersion\Perflib\<lang>,
# pairs of texts (an index, then its name), from a table file of lines
# "INDEX NAME" ("#" starts a comment). The file's name without ".txt" is the
# language: share/perflib/009.txt is English, the table the built-in checks
# translate their object and counter names with. Writing the same table
# again changes nothing.
#   TWRV_ROOT=/path scripts/perflib-names.sh [BUILD_DIR] [TABLE_FILE]
# The store tool is $TWRVREG, or BUILD_DIR/src/twRVREG/twrvreg.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-${BUILD_DIR:-$root/build}}"
table="${2:-$root/share/perflib/009.txt}"
reg="${TWRVREG:-$build/src/twRVREG/twrvreg}"
: "${TWRV_ROOT:?TWRV_ROOT must name the instance root}"

lang="$(basename "$table" .txt)"
case "$lang" in
  [0-9a-f][0-9a-f][0-9a-f]) ;;
  *) echo "perflib-names: $table: the file name must be the language in three hex digits" >&2
     exit 1 ;;
esac

texts=()
lineno=0
while IFS= read -r line || [ -n "$line" ]; do
  lineno=$((lineno + 1))
  line="${line%%$'\r'}"
  case "$line" in ''|'#'*) continue ;; esac
  index="${line%% *}"
  name="${line#* }"
  if ! [[ "$index" =~ ^[0-9]+$ ]] || [ "$name" = "$line" ] || [ -z "$name" ]; then
    echo "perflib-names: $table:$lineno: expected \"INDEX NAME\"" >&2
    exit 1
  fi
  texts+=("$index" "$name")
done < "$table"

key="HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Perflib\\$lang"
"$reg" --create set "$key" Counter multi "${texts[@]}" >/dev/null
