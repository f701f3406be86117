#!/bin/sh
# Stands in front of a tool, and makes it look as if the build was killed while the tool ran.
#
#   WATCHED=FOLDER KILLED=LOG killing_tool.sh TOOL ARGUMENT...
#
# A command that writes in FOLDER has those files emptied, is added to LOG and takes its whole
# process group down. A command that is in LOG already runs undisturbed.
set -eu

listing() {
    find "$WATCHED" -type f -printf '%T@ %p\n' 2>/dev/null || true
}

if grep -qxF -e "$*" "$KILLED"; then
    exec "$@"
fi
before=$(listing)
"$@"
written=$(listing | grep -vxF -e "$before") || exit 0
echo "$written" | while read -r _ file; do
    : >"$file"
done
printf '%s\n' "$*" >>"$KILLED"
kill -s KILL 0
