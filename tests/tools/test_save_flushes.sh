#!/usr/bin/env bash
# The flushes and renames of a real save as the kernel sees them (strace),
# with no hook in the way: a new file, then one over it that keeps a
# version. Each file is flushed before the step that relies on it, and the
# folder after the rename that lives in it.
set -uo pipefail
tool=$1
child=$2
command -v strace >/dev/null || { echo "strace is missing"; exit 1; }
. "$(dirname "$0")/../e2e/lib/profile.sh"
unset SORRELWICK_HISTORY_KEEP
docs=$work/docs
data=$XDG_DATA_HOME/com.sorrelwick.desktop
mkdir -p "$docs"
failures=0
check() {  # description, then a command that must succeed
    local what=$1; shift
    if ! "$@"; then echo "FAIL: $what"; failures=$((failures + 1)); fi
}
same() { [ "$1" = "$2" ] || { printf '  want:\n%s\n  got:\n%s\n' "$2" "$1"; return 1; }; }

# One save of $1 over docs/a.pdf under strace: its flushes and renames, one a
# line, with the paths named by their role. The database's own are left out.
traced_save() {
    strace -f -qq -y -e trace=fsync,fdatasync,sync_file_range,syncfs,rename,renameat,renameat2 \
        -e signal=none -o "$work/trace" \
        "$tool" --header "x-save-options:{\"targetPath\":\"$docs/a.pdf\"}" --body-file "$1" save_pdf \
        >"$work/answer" || return 1
    sed -E -e 's/^[0-9]+ +//' -e 's/ = 0$//' "$work/trace" |
        grep -v -e 'sorrelwick\.db' -e "<$data>)" |
        sed -E -e 's/^(f|fdata)sync\([0-9]+<(.*)>\)$/\1sync \2/' \
            -e 's/^renameat2?\(AT_FDCWD<[^>]*>, "([^"]*)", AT_FDCWD<[^>]*>, "([^"]*)".*$/rename \1 \2/' \
            -e 's/^rename\("([^"]*)", "([^"]*)"\)$/rename \1 \2/' |
        sed -E -e "s#$data/jobs/[^/ ]+/out\.pdf#out.pdf#g" \
            -e "s#$data/history/[0-9a-f]+/tmp-[^/ ]+\.part#version.part#g" \
            -e "s#$data/history/[0-9a-f]+/[^/ ]+\.pdf#version.pdf#g" \
            -e "s#$data/history/[0-9a-f]+( |$)#version-folder\1#g" \
            -e "s#$data/history( |$)#history-folder\1#g" \
            -e "s#$docs/~\\\$sw-[0-9a-f]{8}-a\.pdf#temp#g" \
            -e "s#$docs/a\.pdf#target#g" \
            -e "s#$docs( |$)#target-folder\1#g"
}

"$child" --make-pdf 4000 1 "$work/one.pdf" && "$child" --make-pdf 4000 2 "$work/two.pdf" || exit 1

check "a new file is saved" same "$(traced_save "$work/one.pdf")" "fsync out.pdf
fsync temp
rename temp target
fsync target-folder"
check "it holds the new bytes" cmp -s "$work/one.pdf" "$docs/a.pdf"

# Over an existing file: the old contents become a version first, flushed
# with their folder before the temporary file is even written.
check "a save over it keeps a version" same "$(traced_save "$work/two.pdf")" "fsync out.pdf
fsync version.part
rename version.part version.pdf
fsync version-folder
fsync history-folder
fsync temp
rename temp target
fsync target-folder"
check "it holds the newer bytes" cmp -s "$work/two.pdf" "$docs/a.pdf"
check "the version holds the old bytes" cmp -s "$work/one.pdf" "$(ls "$data"/history/*/*.pdf)"
exit $((failures > 0))
