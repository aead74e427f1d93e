#!/usr/bin/env bash
# Page overlays and text blocks end to end through sw-invoke, on PDFs made
# with qpdf, judged by qpdf, pdftotext and pdffonts.
set -uo pipefail
tool=$1
qpdf=$(dirname "$tool")/resources/linux/qpdf/bin/qpdf
# The one throwaway profile: HOME, the XDG folders and TMPDIR.
. "$(dirname "$0")/../e2e/lib/profile.sh"
home=$work
unset WINDIR LOCALAPPDATA
cd "$home" || exit 1
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# run EXPECTED-STATUS args...: the answer goes to $answer.
run() {
    local want=$1; shift
    answer=$("$tool" "$@"); local rc=$?
    [ "$rc" = "$want" ] || fail "sw-invoke $* exited $rc, not $want: $answer"
}
# The output keeps the input as its prefix and passes qpdf --check.
sound() {  # input output
    cmp -s -n "$(stat -c %s "$1")" "$1" "$2" || fail "$2 does not begin with $1"
    "$qpdf" --check "$2" >/dev/null 2>&1 || fail "qpdf --check $2"
}
# Whether the file, uncompressed and not normalised, holds a line matching
# the pattern (read from a file: grep -q ending early would fail the pipe).
has() {  # pdf pattern
    "$qpdf" --qdf --object-streams=disable --normalize-content=n "$1" qdf.txt 2>/dev/null
    grep -aq -- "$2" qdf.txt
}
# Percent-encodes the JSON's non-ASCII bytes.
enc() { perl -pe 's/([\x80-\xff])/sprintf("%%%02X", ord $1)/ge' <<<"$1" | tr -d '\n'; }

printf '%%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n2 0 obj << /Type /Pages /Kids [3 0 R] /Count 1 >> endobj\n3 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] %s /Contents 4 0 R >> endobj\n4 0 obj << /Length 8 >> stream\n0 0 m S\nendstream endobj\ntrailer << /Root 1 0 R /Size 5 >>\n%%%%EOF\n' "" > raw.pdf
"$qpdf" raw.pdf one.pdf 2>/dev/null
sed 's|/Contents|/Rotate 90 /Contents|' raw.pdf > raw90.pdf
"$qpdf" raw90.pdf r90.pdf 2>/dev/null
"$qpdf" --empty --pages one.pdf one.pdf one.pdf one.pdf one.pdf one.pdf one.pdf one.pdf one.pdf one.pdf -- ten.pdf
"$qpdf" --empty --pages one.pdf one.pdf one.pdf -- three.pdf
"$qpdf" --encrypt u o 256 -- one.pdf aes.pdf

numbers='x-overlay:{"texts":[{"text":"{page} / {total}","align":"center","top":false,"kind":"number"}],"startNumber":5}'
run 0 --header "$numbers" --body-file ten.pdf --out o.pdf apply_overlay
sound ten.pdf o.pdf
[ "$(pdftotext -f 10 -l 10 o.pdf - | tr -d '\f\n')" = "14 / 14" ] || fail "page 10: $(pdftotext -f 10 -l 10 o.pdf -)"
run 0 --header "$numbers" --body-file o.pdf --out oo.pdf apply_overlay
sound o.pdf oo.pdf
[ "$(pdftotext -f 1 -l 1 oo.pdf - | tr -d '\f\n')" = "5 / 14" ] || fail "numbers twice: $(pdftotext -f 1 -l 1 oo.pdf -)"

run 0 --header 'x-overlay:{"watermark":{"text":"COPY","fontSize":64}}' --body-file one.pdf --out w.pdf apply_overlay
sound one.pdf w.pdf
has w.pdf '0.7071 0.7071 -0.7071 0.7071 268.08 359.91 Tm' || fail "watermark matrix"
run 0 --header 'x-overlay:{"texts":[{"text":"x","align":"left","top":true}]}' --body-file r90.pdf --out r.pdf apply_overlay
sound r90.pdf r.pdf
has r.pdf '^q 0 1 -1 0 595 0 cm$' || fail "Rotate 90 frame"

run 0 --header "x-overlay:$(enc '{"texts":[{"text":"集合住宅新築工事","align":"left","top":true}]}')" \
    --body-file one.pdf --out j.pdf apply_overlay
sound one.pdf j.pdf
grep -q '集合住宅新築工事' <<<"$(pdftotext j.pdf -)" || fail "Japanese header: $(pdftotext j.pdf -)"

printf 'garbage' > garbage.bin
run 2 --header 'x-overlay:{"texts":[{"text":"  ","align":"left","top":true}]}' --body-file garbage.bin apply_overlay
[[ "$answer" == *'"messageKey":"native.pdf.emptyOverlay"'* ]] || fail "blank overlay: $answer"
run 2 --header 'x-overlay:{"texts":[{"text":"a","align":"left","top":true}]}' --body-file aes.pdf apply_overlay
[[ "$answer" == *'"messageKey":"native.pdf.encryptedOverlay"'* ]] || fail "encrypted overlay: $answer"
run 2 --header 'x-overlay:{"texts":[{"text":"a","align":"middle","top":true}]}' --body-file one.pdf apply_overlay
[[ "$answer" == *'"messageKey":"native.command.headerInvalid"'* ]] || fail "align middle: $answer"

block='x-text-block:{"pageIndex":0,"x":100,"y":100,"width":200,"height":20,"text":"Hello","fontSize":10,"baseline":100}'
run 0 --header "$block" --body-file one.pdf --out t.pdf add_text_block
sound one.pdf t.pdf
highest=$("$qpdf" --show-xref one.pdf | sed -n 's|^\([0-9]*\)/0:.*|\1|p' | sort -n | tail -1)
has t.pdf "^BT /SWTX$((highest + 1)) 10 Tf 0 0 0 rg$" || fail "text block font line"
has t.pdf '^1 0 0 1 100.00 742.00 Tm' || fail "text block line"
grep -q 'KozGoPr6N-Regular .* no  no  no' <<<"$(pdffonts t.pdf)" || fail "fallback font: $(pdffonts t.pdf)"
run 2 --header "$block" --body-file aes.pdf add_text_block
[[ "$answer" == *'"messageKey":"native.pdf.encryptedEdit"'* ]] || fail "encrypted block: $answer"
run 2 --header "${block/\"pageIndex\":0/\"pageIndex\":3}" --body-file three.pdf add_text_block
[[ "$answer" == *'"code":"not_found","message":"見つかりません: ページ 4"'* ]] || fail "page 4 of 3: $answer"
run 0 --header "${block/Hello/ }" --body-file garbage.bin --out same.bin add_text_block
cmp -s garbage.bin same.bin || fail "a blank text changed the bytes"

mkdir -p win/Fonts
cp /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf win/Fonts/msgothic.ttc
bold='x-text-block:{"pageIndex":0,"x":100,"y":100,"width":200,"height":20,"text":"ABA","fontSize":10,"font":"gothicBold"}'
answer=$(WINDIR=$home/win "$tool" --header "$bold" --body-file one.pdf --out b.pdf add_text_block) ||
    fail "embedded block: $answer"
sound one.pdf b.pdf
grep -q '^TWWGEV+SorrelwickFont *CID TrueType *Identity-H *yes yes yes' <<<"$(pdffonts b.pdf)" ||
    fail "embedded font: $(pdffonts b.pdf)"
[ "$(pdftotext b.pdf - | tr -d '\f\n')" = "ABA" ] || fail "embedded text: $(pdftotext b.pdf -)"
has b.pdf '^2 Tr 0.35 w 0 0 0 RG$' || fail "synthetic bold"

[ "$failures" = 0 ] || exit 1
echo "overlay and text block cli: all passed"
