#!/usr/bin/env bash
# The desk commands end to end through sw-invoke: the real setup step in
# temporary folders, real qpdf and PDFium, a recorder as the file manager.
set -uo pipefail
tool=$1
fixtures=$2
# The one throwaway profile: HOME, the XDG folders and TMPDIR.
. "$(dirname "$0")/../e2e/lib/profile.sh"
home=$HOME
mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME/applications"
R=$XDG_DATA_HOME/com.sorrelwick.desktop
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
call() {  # command json
    "$tool" --json "$2" "$1"
}
expect() {  # what got pattern
    case "$2" in $3) ;; *) fail "$1: $2" ;; esac
}
equal() {  # what got want
    [ "$2" = "$3" ] || fail "$1: $2"
}

# 1. A listing.
d=$home/list
mkdir -p "$d/sub" "$d/archive.pdf"
for f in b.pdf A.pdf Zeta あ.pdf z.pdf .hidden.pdf IMG_0001.JPG scan.tif .pdf '~$sw-1a2b-x.pdf'; do
    printf x >"$d/$f"
done
ln -s sub "$d/link"
got=$(call desk_list "{\"path\":\"$d\"}" | jq -r '.[] | "\(.name):\(.kind):\(.size)"' | tr '\n' ' ')
want="archive.pdf:folder:0 sub:folder:0 .hidden.pdf:pdf:1 .pdf:other:1 A.pdf:pdf:1 b.pdf:pdf:1 "
want+="IMG_0001.JPG:image:1 link:other:3 scan.tif:other:1 z.pdf:pdf:1 Zeta:other:1 あ.pdf:pdf:1 "
[ "$got" = "$want" ] || fail "listing: $got"
expect "server root" "$(call desk_list '{"path":"\\\\filesrv\\"}')" \
    '*"deskNav.error.sharesWindowsOnly","messageParams":{"server":"filesrv"}}'
expect "relative" "$(call desk_list '{"path":"Documents"}')" '*"native.command.invalidPath"*'
expect "a file" "$(call desk_list "{\"path\":\"$d/b.pdf\"}")" '{"code":"not_found"*'

# 2. Names and moves.
equal "Scans" "$(call desk_create_folder "{\"parent\":\"$d\",\"name\":\"Scans\"}")" "\"$d/Scans\""
equal "Scans (2)" "$(call desk_create_folder "{\"parent\":\"$d\",\"name\":\"Scans\"}")" "\"$d/Scans (2)\""
printf memo >"$d/memo.pdf"
printf Memo >"$d/Memo.pdf"
expect "case clash" "$(call desk_rename "{\"path\":\"$d/memo.pdf\",\"newName\":\"Memo.pdf\"}")" \
    '*"native.desk.nameExists","messageParams":{"name":"Memo.pdf"}}'
[ "$(cat "$d/memo.pdf")/$(cat "$d/Memo.pdf")" = memo/Memo ] || fail "case clash changed a file"
printf x >"$d/sub/x.pdf"
printf y >"$d/Scans/x.pdf"
equal "x (2)" "$(call desk_move "{\"paths\":[\"$d/sub/x.pdf\"],\"folder\":\"$d/Scans\"}")" "[\"$d/Scans/x (2).pdf\"]"
equal "own folder" "$(call desk_move "{\"paths\":[\"$d/Scans/x.pdf\"],\"folder\":\"$d/Scans/./\"}")" \
    "[\"$d/Scans/x.pdf\"]"
mkdir -p "$home/scan"
printf s >"$home/scan/s.pdf"
equal "import" "$(call desk_import "{\"paths\":[\"$home/scan/s.pdf\"],\"folder\":\"$d/Scans\"}")" \
    "[{\"path\":\"$d/Scans/s.pdf\",\"removed\":true}]"
expect "trash" "$(call desk_trash "{\"paths\":[\"$d/b.pdf\"]}")" '*"native.desk.unsupported"*'

# 3. Thumbnails.
t=$home/thumbs-src
mkdir -p "$t"
"$fixtures" pdf 100 200 "$t/tall.pdf" && "$fixtures" pdf 100 300 "$t/taller.pdf" || exit 1
"$fixtures" jpeg 64 48 6 "$t/photo.png.jpg" && mv "$t/photo.png.jpg" "$t/photo.jpg" || exit 1
ihdr() {  # png → "W H colourtype"
    python3 - "$1" <<'PY'
import struct, sys
b = open(sys.argv[1], 'rb').read()
w, h = struct.unpack('>II', b[16:24])
print(w, h, b[25])
PY
}
thumb() {  # path width out
    "$tool" --json "{\"path\":\"$1\",\"width\":$2}" --out "$3" desk_thumbnail >/dev/null
}
thumb "$t/tall.pdf" 240 "$home/a.png" || fail "thumbnail of tall.pdf"
[ "$(ihdr "$home/a.png")" = "240 480 6" ] || fail "1:2 page: $(ihdr "$home/a.png")"
thumb "$t/taller.pdf" 240 "$home/b.png" || fail "thumbnail of taller.pdf"
[ "$(ihdr "$home/b.png")" = "160 480 6" ] || fail "1:3 page: $(ihdr "$home/b.png")"
thumb "$t/tall.pdf" 5000 "$home/c.png" || fail "thumbnail at 5000"
[ "$(ihdr "$home/c.png" | cut -d' ' -f1)" = 1200 ] || fail "5000 wide: $(ihdr "$home/c.png")"
thumb "$t/photo.jpg" 240 "$home/d.png" || fail "thumbnail of photo.jpg"
[ "$(ihdr "$home/d.png")" = "48 64 6" ] || fail "oriented photo: $(ihdr "$home/d.png")"
stamp=$(stat -c '%s' "$t/tall.pdf")"|"$(( $(stat -c '%Y' "$t/tall.pdf") * 1000 + 10#$(stat -c '%y' "$t/tall.pdf" | sed -E 's/.*\.([0-9]{3}).*/\1/') ))
name=$(printf '%s' "$t/tall.pdf|$stamp|240" | sha256sum | cut -c1-24).png
[ -f "$R/thumbs/$name" ] || fail "cache file $name missing: $(ls "$R/thumbs")"
printf '\x89PNG by hand' >"$R/thumbs/$name"
thumb "$t/tall.pdf" 240 "$home/e.png"
[ "$(cat "$home/e.png")" = "$(printf '\x89PNG by hand')" ] || fail "the cache file is not answered"
expect "notes.txt" "$(call desk_thumbnail "{\"path\":\"$t/notes.txt\",\"width\":240}")" \
    '*"native.command.pdfPathRequired"*'

# Without resources/: no engine, no qpdf.
bare=$home/bare
mkdir -p "$bare"
cp "$tool" "$bare/sw-invoke"
expect "no engine" "$("$bare/sw-invoke" --json "{\"path\":\"$t/photo.png\",\"width\":240}" desk_thumbnail)" \
    '{"code":"pdf",*"native.pdf.engineMissing"*'
"$fixtures" pdf 100 100 "$t/one.pdf"
expect "no qpdf" "$("$bare/sw-invoke" --json "{\"paths\":[\"$t/one.pdf\",\"$t/tall.pdf\"],\"target\":\"$t/m.pdf\"}" desk_merge)" \
    '{"code":"sidecar",*"native.pdf.qpdfMissing"*'
if compgen -G "$R/jobs/merge-*" >/dev/null; then fail "a merge-* folder is left"; fi

# 4. Known folders and the file manager.
mkdir -p "$home/書類" "$home/Desktop" "$home/Downloads" "$home/Docs"
printf 'XDG_DOCUMENTS_DIR="$HOME/書類"\n' >"$XDG_CONFIG_HOME/user-dirs.dirs"
got=$(call desk_known_folders '{}' | jq -r '.[] | "\(.path)=\(.labelKey)"' | tr '\n' ' ')
want="$home/書類=native.folder.macDocuments $home/Desktop=native.folder.macDesktop "
want+="$home/Downloads=native.folder.downloads "
[ "$got" = "$want" ] || fail "known folders: $got"
record=$home/opened.txt
printf '#!/bin/sh\nprintf "%%s\\n" "$1" >> "%s"\n' "$record" >"$XDG_DATA_HOME/recorder.sh"
chmod 700 "$XDG_DATA_HOME/recorder.sh"
printf '[Desktop Entry]\nType=Application\nName=Recorder\nExec=%s %%u\nMimeType=inode/directory;\n' \
    "$XDG_DATA_HOME/recorder.sh" >"$XDG_DATA_HOME/applications/sw-recorder.desktop"
printf '[Default Applications]\ninode/directory=sw-recorder.desktop\n' >"$XDG_CONFIG_HOME/mimeapps.list"
equal "open folder" "$(call desk_open_folder "{\"path\":\"$home/Docs\"}")" null
for _ in $(seq 50); do [ -s "$record" ] && break; sleep 0.1; done
# GIO hands a local folder's URI to a %u handler as its path.
case "$(cat "$record" 2>/dev/null)" in "file://$home/Docs" | "$home/Docs") ;;
*) fail "the recorder got: $(cat "$record" 2>/dev/null)" ;; esac
expect "open a file" "$(call desk_open_folder "{\"path\":\"$t/tall.pdf\"}")" '{"code":"not_found"*'
expect "open a server" "$(call desk_open_folder '{"path":"\\\\filesrv\\"}')" '*"deskNav.error.openFolder"*'

# 5. Merge.
m=$home/merge
mkdir -p "$m"
"$fixtures" pdf 200 100 "$m/p.pdf"
qpdf --empty --pages "$m/p.pdf" "$m/p.pdf" -- "$m/a.pdf" && qpdf --empty --pages "$m/p.pdf" "$m/p.pdf" "$m/p.pdf" -- "$m/B.PDF" || exit 1
got=$(call desk_merge "{\"paths\":[\"$m/a.pdf\",\"$m/B.PDF\"],\"target\":\"$m/a_ほか1件.pdf\"}")
[ "$(jq -r '.pageCount' <<<"$got")" = 5 ] || fail "merge: $got"
[ "$(jq -r '.snapshot.name' <<<"$got")" = "a_ほか1件.pdf" ] || fail "merge name: $got"
[ "$(qpdf --show-npages "$m/a_ほか1件.pdf")" = 5 ] || fail "merged pages"
got=$(call desk_merge "{\"paths\":[\"$m/a.pdf\",\"$m/B.PDF\"],\"target\":\"$m/a_ほか1件.pdf\"}")
[ "$(jq -r '.snapshot.name' <<<"$got")" = "a_ほか1件 (2).pdf" ] || fail "second merge: $got"
expect "one source" "$(call desk_merge "{\"paths\":[\"$m/a.pdf\"],\"target\":\"$m/x.pdf\"}")" \
    '*"native.pdf.mergeNeedsTwo"*'
expect "docx" "$(call desk_merge "{\"paths\":[\"$m/a.pdf\",\"$m/b.docx\"],\"target\":\"$m/x.pdf\"}")" \
    '*"native.command.pdfPathRequired"*'
expect "relative target" "$(call desk_merge "{\"paths\":[\"$m/a.pdf\",\"$m/B.PDF\"],\"target\":\"x.pdf\"}")" \
    '*"native.command.invalidPath"*'
mkdir -p "$m/Docs"
expect "folder target" "$(call desk_merge "{\"paths\":[\"$m/a.pdf\",\"$m/B.PDF\"],\"target\":\"$m/Docs/\"}")" \
    '*"native.desk.invalidName"*'
[ ! -e "$m/Docs (2)" ] || fail "a folder target was saved beside the folder"
if compgen -G "$R/jobs/merge-*" >/dev/null; then fail "a merge-* folder is left"; fi

[ "$failures" = 0 ] && echo "all desk checks passed"
exit $((failures > 0))
