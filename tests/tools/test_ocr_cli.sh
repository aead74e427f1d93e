#!/usr/bin/env bash
# The OCR text layer end to end through sw-invoke: framed requests built here,
# PDFs made with qpdf, and qpdf and pdftotext as judges of the output.
set -uo pipefail
tool=$1
qpdf=$(dirname "$tool")/resources/linux/qpdf/bin/qpdf
# The one throwaway profile: HOME, the XDG folders and TMPDIR.
. "$(dirname "$0")/../e2e/lib/profile.sh"
home=$work
cd "$home" || exit 1
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# frame JSON PDF OUT: the 32-bit little-endian length, the JSON, the PDF.
frame() { { perl -e 'print pack("V", length $ARGV[0]), $ARGV[0]' "$1"; cat "$2"; } > "$3"; }
# A one-page PDF from a page dictionary's extra entries and a content stream,
# written raw and then repaired into a clean file by qpdf.
make_pdf() {  # out page-entries content
    local content=$3
    printf '%%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n2 0 obj << /Type /Pages /Kids [3 0 R] /Count 1 >> endobj\n3 0 obj << /Type /Page /Parent 2 0 R %s /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >> endobj\n4 0 obj << /Length %d >> stream\n%s\nendstream endobj\n5 0 obj << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> endobj\ntrailer << /Root 1 0 R /Size 6 >>\n%%%%EOF\n' \
        "$2" "${#content}" "$content" > raw.pdf
    "$qpdf" raw.pdf "$1" 2>/dev/null
    [ -s "$1" ] || fail "fixture $1 not made"
}
# run EXPECTED-STATUS args...: the answer goes to $answer.
run() {
    local want=$1; shift
    answer=$("$tool" "$@"); local rc=$?
    [ "$rc" = "$want" ] || fail "sw-invoke $* exited $rc, not $want: $answer"
}
invalid='{"code":"general","message":"Invalid OCR text layer","messageKey":"native.error.general","messageParams":{}}'
expect_invalid() {  # name json pdf
    frame "$2" "$3" f.bin
    run 2 --body-file f.bin --out x.pdf append_ocr_text
    [ "$answer" = "$invalid" ] || fail "$1: $answer"
}
# word-box NAME: "xMin yMin xMax yMax" of the first word pdftotext finds.
word_box() {
    pdftotext -bbox "$1" - | perl -ne 'if (/<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">(.*)<\/word>/) { print "$1 $2 $3 $4 $5\n"; exit }'
}
near() {  # got want
    perl -e 'exit(abs($ARGV[0] - $ARGV[1]) <= 3 ? 0 : 1)' "$1" "$2"
}

run 0 ocr_languages
[ "$answer" = "[]" ] || fail "ocr_languages: $answer"

# Without the resources folder there is no PDFium: refused before the frame.
mkdir bare && cp "$tool" bare/sw-invoke
printf 'any bytes' > any.bin
answer=$(bare/sw-invoke --body-file any.bin append_ocr_text); rc=$?
[ "$rc" = 2 ] && [[ "$answer" == *'"messageKey":"native.pdf.engineUnavailable"'* ]] ||
    fail "without PDFium: $rc $answer"

# The word Hello on a textless Letter page.
make_pdf plain.pdf '/MediaBox [0 0 612 792]' '0 0 1 rg 72 72 100 100 re f'
hello='[{"pageIndex":0,"rotation":0,"words":[{"text":"Hello","x":10,"y":100,"width":50,"height":20}]}]'
frame "$hello" plain.pdf f.bin
run 0 --body-file f.bin --out out.pdf append_ocr_text
cmp -s -n "$(stat -c %s plain.pdf)" plain.pdf out.pdf || fail "the input is not an unchanged prefix"
"$qpdf" --check out.pdf >/dev/null 2>&1 || fail "qpdf --check out.pdf"
grep -aqF '/SWOCR 17.00 Tf 117.6 Tz 1 0 0 1 10.00 102.40 Tm <00480065006C006C006F0020> Tj' out.pdf ||
    fail "the Hello line is not in out.pdf"
contents=$("$qpdf" --json --json-key=pages out.pdf | perl -MJSON::PP -0777 -ne 'print scalar @{decode_json($_)->{pages}[0]{contents}}')
[ "$contents" = 3 ] || fail "the page has $contents contents, not 3"
read -r x0 y0 x1 y1 w <<< "$(word_box out.pdf)"
[ "$w" = Hello ] && near "$x0" 10 && near "$x1" 60 && near "$y1" 694 ||
    fail "pdftotext finds '$w' at $x0 $y0 $x1 $y1"

# Turned a quarter: the box is given in the page as displayed.
make_pdf turned.pdf '/MediaBox [0 0 595 842] /Rotate 90' '0 0 1 rg 72 72 50 50 re f'
frame '[{"pageIndex":0,"rotation":90,"words":[{"text":"Hello","x":100,"y":50,"width":40,"height":10}]}]' turned.pdf f.bin
run 0 --body-file f.bin --out turned-out.pdf append_ocr_text
grep -aqF '0 1 -1 0 543.80 100.00 Tm' turned-out.pdf || fail "the rotation-90 matrix is not in the output"
read -r x0 y0 x1 y1 w <<< "$(word_box turned-out.pdf)"
[ "$w" = Hello ] && near "$x0" 100 && near "$y1" 546 || fail "turned: pdftotext finds '$w' at $x0 $y0 $x1 $y1"

# Refusals.
frame "$hello" out.pdf f.bin
run 2 --body-file f.bin --out x.pdf append_ocr_text
[[ "$answer" == *'"messageKey":"native.ocr.existingText"'* ]] || fail "second run: $answer"
"$qpdf" --encrypt "" o 256 -- plain.pdf encrypted.pdf
frame "$hello" encrypted.pdf f.bin
run 2 --body-file f.bin --out x.pdf append_ocr_text
[[ "$answer" == *'"messageKey":"native.pdf.encryptedTextLayer"'* ]] || fail "encrypted: $answer"
run 2 --json '{}' append_ocr_text
[ "$answer" = '{"code":"general","message":"Expected OCR binary payload","messageKey":"native.error.general","messageParams":{}}' ] ||
    fail "JSON body: $answer"
{ printf '\0\0\0\0'; cat plain.pdf; } > f.bin
run 2 --body-file f.bin --out x.pdf append_ocr_text
[ "$answer" = "$invalid" ] || fail "n = 0: $answer"
box='"x":10,"y":100,"width":50,"height":20'
expect_invalid "rotation 45" '[{"pageIndex":0,"rotation":45,"words":[]}]' plain.pdf
expect_invalid "rotation -90" '[{"pageIndex":0,"rotation":-90,"words":[]}]' plain.pdf
expect_invalid "repeated pageIndex" '[{"pageIndex":0,"rotation":0,"words":[]},{"pageIndex":0,"rotation":0,"words":[]}]' plain.pdf
expect_invalid "index = page count" '[{"pageIndex":1,"rotation":0,"words":[]}]' plain.pdf
expect_invalid "width 0" '[{"pageIndex":0,"rotation":0,"words":[{"text":"a","x":1,"y":1,"width":0,"height":1}]}]' plain.pdf
expect_invalid "x 1,000,000" '[{"pageIndex":0,"rotation":0,"words":[{"text":"a","x":1000000,"y":1,"width":1,"height":1}]}]' plain.pdf
printf '%%PDF1.4\n' > nohyphen.pdf; cat plain.pdf >> nohyphen.pdf
expect_invalid "%PDF without the hyphen" '[]' nohyphen.pdf

# An empty list adds the five shared objects only.
frame '[]' plain.pdf f.bin
run 0 --body-file f.bin --out empty-out.pdf append_ocr_text
added=$(tail -c +"$(( $(stat -c %s plain.pdf) + 1 ))" empty-out.pdf | grep -ac ' 0 obj$')
[ "$added" = 5 ] || fail "an empty list added $added objects"
"$qpdf" --check empty-out.pdf >/dev/null 2>&1 || fail "qpdf --check empty-out.pdf"

exit $((failures > 0))
