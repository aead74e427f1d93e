#!/usr/bin/env bash
# The page commands end to end through sw-invoke: the real setup step in
# temporary folders, real qpdf and PDFium, poppler's tools as judges.
set -uo pipefail
tool=$1
fixtures=$2
# The one throwaway profile: HOME, the XDG folders and TMPDIR.
. "$(dirname "$0")/../e2e/lib/profile.sh"
home=$work
R=$XDG_DATA_HOME/com.sorrelwick.desktop
d=$home/docs
"$fixtures" "$d" || exit 1
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
no_work_folder() {  # what
    if compgen -G "$R/jobs/pages-*" >/dev/null; then fail "$1: a pages-* folder is left"; fi
}
expect_rejection() {  # what header code message-part key
    local got rc
    got=$("$tool" --header "x-page-ops:$2" --body-file "$d/A.pdf" apply_page_ops); rc=$?
    [ "$rc" = 2 ] || fail "$1: exit $rc, want 2 ($got)"
    case "$got" in *"\"code\":\"$3\""*"$4"*"\"messageKey\":\"$5\""*) ;; *) fail "$1: $got" ;; esac
    no_work_folder "$1"
}

# 1. A3, A1, B2 and an A4 blank turned by -90.
header='{"pages":[{"source":{"kind":"current"},"index":2},{"source":{"kind":"current"}},'
header+='{"source":{"kind":"file","path":"'$d/B.pdf'"},"index":1},'
header+='{"source":{"kind":"blank","width":595.28,"height":841.89},"rotate":-90}]}'
got=$("$tool" --header "x-page-ops:$header" --body-file "$d/A.pdf" --out "$home/o.pdf" apply_page_ops)
[ "$got" = "$(stat -c %s "$home/o.pdf") $(sha256sum "$home/o.pdf" | cut -d' ' -f1)" ] || fail "answer line: $got"
for page in 1:A3 2:A1 3:B2 4:; do
    text=$(pdftotext -f "${page%%:*}" -l "${page%%:*}" "$home/o.pdf" - | tr -d '[:space:]')
    [ "$text" = "${page#*:}" ] || fail "page ${page%%:*} reads '$text'"
done
info=$(pdfinfo -f 4 -l 4 "$home/o.pdf")
grep -Eq 'Page +4 size: +595.28 x 841.89 pts' <<<"$info" || fail "page 4 size: $info"
grep -Eq 'Page +4 rot: +270$' <<<"$info" || fail "page 4 rotation: $info"
no_work_folder "the composition"

# 2. Refusals.
cur='{"source":{"kind":"current"}'
expect_rejection "no pages" '{"pages":[]}' general "ページが1枚もありません" native.pdf.noPages
expect_rejection "rotate 45" '{"pages":['"$cur"',"rotate":45}]}' general "" native.pdf.rotationInvalid
got=$("$tool" --header "x-page-ops:{\"pages\":[$cur,\"rotate\":45}]}" --body-file "$d/A.pdf" apply_page_ops)
case "$got" in *'"messageParams":{"rotation":45}'*) ;; *) fail "rotation parameter: $got" ;; esac
expect_rejection "kind foo" '{"pages":[{"source":{"kind":"foo"}}]}' general "" native.command.headerInvalid
got=$("$tool" --header 'x-page-ops:{"pages":[{"source":{"kind":"foo"}}]}' --body-file "$d/A.pdf" apply_page_ops)
case "$got" in *'"messageParams":{"name":"x-page-ops"}'*) ;; *) fail "header name parameter: $got" ;; esac
expect_rejection "index 5" '{"pages":['"$cur"',"index":5}]}' sidecar "(code 2)" native.error.sidecar
expect_rejection "width 0.999" '{"pages":[{"source":{"kind":"blank","width":0.999,"height":100}}]}' general "" \
    native.pdf.invalidBlankSize
expect_rejection "relative path" '{"pages":[{"source":{"kind":"file","path":"B.pdf"}}]}' general "" \
    native.command.invalidPath
expect_rejection "absent file" '{"pages":[{"source":{"kind":"file","path":"/x/none.pdf"}}]}' not_found \
    "見つかりません: /x/none.pdf" native.error.notFound

# 3. An encrypted document keeps its password.
qpdf --encrypt u o 256 -- "$d/A.pdf" "$d/locked.pdf" || fail "encrypting"
"$tool" --header 'x-page-ops:{"pages":['"$cur"',"rotate":90},'"$cur"',"index":2}],"password":"u"}' \
    --body-file "$d/locked.pdf" --out "$home/locked-out.pdf" apply_page_ops >/dev/null || fail "encrypted run"
qpdf --requires-password "$home/locked-out.pdf" || fail "the answer needs no password"
[ "$(qpdf --password=u --show-npages "$home/locked-out.pdf")" = 2 ] || fail "encrypted page count"
no_work_folder "the encrypted run"

# 4. Without the bundled qpdf beside it.
mkdir "$home/lonely" && cp "$tool" "$home/lonely/sw-invoke"
got=$("$home/lonely/sw-invoke" --header "x-page-ops:{\"pages\":[$cur}]}" --body-file "$d/A.pdf" apply_page_ops)
case "$got" in *'"code":"sidecar"'*'"messageKey":"native.pdf.qpdfNotFound"'*) ;; *) fail "no qpdf: $got" ;; esac

# 5. Document information.
got=$("$tool" --json '{"path":"'"$d/Reports/May.pdf"'"}' pdf_info)
[ "$got" = '{"pageCount":12,"name":"May.pdf"}' ] || fail "pdf_info May.pdf: $got"
cp "$d/A.pdf" "$d/X.PDF"
got=$("$tool" --json '{"path":"'"$d/X.PDF"'"}' pdf_info)
[ "$got" = '{"pageCount":3,"name":"X.PDF"}' ] || fail "pdf_info X.PDF: $got"
printf '%%PDF-1.7\ngarbage\n' >"$d/damaged.pdf"
got=$("$tool" --json '{"path":"'"$d/damaged.pdf"'"}' pdf_info); rc=$?
[ "$rc" = 2 ] || fail "damaged: exit $rc"
case "$got" in *'"code":"sidecar","message":"外部ツールエラー：qpdfが失敗しました (code 2): '*) ;; *) fail "damaged: $got" ;; esac

# 6. Page clips.
got=$("$tool" --body-file "$d/A.pdf" store_page_clip)
clip=${got//\"/}
[[ "$clip" =~ ^$R/jobs/page-clip-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\.pdf$ ]] ||
    fail "clip path: $got"
cmp -s "$clip" "$d/A.pdf" || fail "the clip differs"
[ "$(stat -c %a "$clip")" = 600 ] || fail "clip mode $(stat -c %a "$clip")"
printf '%%PD' >"$home/three"
got=$("$tool" --body-file "$home/three" store_page_clip)
[ "$got" = '{"code":"general","message":"コピーしたページがPDFではありません","messageKey":"native.error.general","messageParams":{}}' ] ||
    fail "three bytes: $got"
exit $((failures > 0))
