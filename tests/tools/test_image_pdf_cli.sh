#!/usr/bin/env bash
# images_to_pdf end to end through sw-invoke: the real setup step in
# temporary folders, images written at test time and by cjpeg, poppler's
# tools as judges, the token redeemed with take_job_output.
set -uo pipefail
tool=$1
fixtures=$2
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME=$home XDG_DATA_HOME=$home/data XDG_STATE_HOME=$home/state XDG_CONFIG_HOME=$home/config \
    XDG_CACHE_HOME=$home/cache XDG_RUNTIME_DIR=$home/run TMPDIR=$home/tmp
mkdir -p "$TMPDIR"
R=$XDG_DATA_HOME/com.sorrelwick.desktop
d=$home/img
"$fixtures" "$d" || exit 1
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
convert() {  # paths-json [keep]
    "$tool" --json "{\"paths\":$1${2:+,\"keep\":$2}}" images_to_pdf
}
take() {  # token out
    "$tool" --json "{\"token\":\"$1\"}" --out "$2" take_job_output
}
uuid='[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}'

# 1. A JPEG and a transparent PNG.
got=$(convert "[\"$d/b.jpg\",\"$d/a.png\"]")
[[ "$got" =~ ^\{\"token\":\"($uuid)\",\"report\":\{\"images\":2,\"pages\":2,\"skipped\":\[\]\},\"path\":null\}$ ]] ||
    fail "reply: $got"
token=$(jq -r .token <<<"$got")
take "$token" "$home/1.pdf" >/dev/null || fail "take_job_output"
list=$(pdfimages -list "$home/1.pdf" | tail -n +3 | awk '{print $1, $3}' | tr '\n' ' ')
[ "$list" = "1 image 2 image 2 smask " ] || fail "images: $list"
[ "$(pdfimages -list "$home/1.pdf" | awk 'NR==3 {print $9}')" = jpeg ] || fail "page 1 is not DCT"
# The token is taken once.
case "$(take "$token" "$home/again.pdf")" in *'"code":"not_found"'*) ;; *) fail "second take" ;; esac
[ -z "$(ls "$R/jobs" | grep '\.pdf$')" ] || fail "output left in jobs"

# 2. Orientation 6: the page is turned, the bytes are the file's.
token=$(convert "[\"$d/r6.jpg\"]" | jq -r .token)
take "$token" "$home/2.pdf" >/dev/null
pdfinfo "$home/2.pdf" | grep -Eq '^Page size: +595 x 793.333 pts' || fail "page size: $(pdfinfo "$home/2.pdf" | grep size)"
qpdf --qdf --object-streams=disable "$home/2.pdf" "$home/2q.pdf"
grep -aq '^q 0.0000 -793.3333 595.0000 0.0000 0.0000 793.3333 cm /Im0 Do Q' "$home/2q.pdf" || fail "content"
(cd "$home" && pdfimages -all 2.pdf out)
cmp -s "$home/out-000.jpg" "$d/r6.jpg" || fail "the JPEG's bytes changed"
pdfinfo "$home/2.pdf" | grep -Eq '^PDF version: +1.7' || fail "not PDF 1.7"

# 3. Skipped files, refusals.
got=$(convert "[\"$d/bad.png\",\"$d/a.png\"]")
jq -e '.report.images == 1 and .report.pages == 1 and (.report.skipped | length) == 1' <<<"$got" >/dev/null ||
    fail "bad and good: $got"
[[ "$(jq -r '.report.skipped[0]' <<<"$got")" == "bad.png："?* ]] || fail "skipped entry: $got"
got=$(convert "[\"$d/g.png\",\"$d/a.png\"]")
[ "$(jq -r '.report.skipped[0]' <<<"$got")" = "g.png：Linux版ではJPEG・PNG画像を開けます。ほかの画像はPDFに変換してから開いてください。" ] ||
    fail "GIF: $got"
before=$(ls "$R/jobs" | wc -l)
got=$(convert "[\"$d/a.png\",\"$d/x.txt\"]")
case "$got" in *'"code":"general","message":"画像のファイルではありません：'"$d/x.txt"'"'*) ;; *) fail "txt: $got" ;; esac
[ "$(ls "$R/jobs" | wc -l)" = "$before" ] || fail "something was converted before the .txt refusal"
case "$(convert '[]')" in *'"message":"画像がありません"'*) ;; *) fail "empty list" ;; esac
case "$(convert '["relative.png"]')" in *'"native.command.invalidPath"'*) ;; *) fail "relative path" ;; esac
got=$(convert "[\"$d/a.png\"]" true)
path=$(jq -r .path <<<"$got")
[[ "$path" == "$R/jobs/"*.pdf && -f "$path" ]] || fail "keep: $got"
[ "$(stat -c %a "$path")" = 600 ] || fail "keep: mode $(stat -c %a "$path")"
[ "$path" = "$R/jobs/$(jq -r .token <<<"$got").pdf" ] || fail "keep: path and token differ"

# 4. An arithmetic-coded JPEG (cjpeg) is decoded, not passed through; a
# CMYK one (ImageMagick) comes out as RGB samples.
if command -v cjpeg >/dev/null; then
    /usr/bin/convert -size 40x30 xc:red "$home/red.ppm"
    cjpeg -arithmetic "$home/red.ppm" >"$d/arith.jpg"
    token=$(convert "[\"$d/arith.jpg\"]" | jq -r .token)
    take "$token" "$home/4.pdf" >/dev/null
    enc=$(pdfimages -list "$home/4.pdf" | awk 'NR==3 {print $9}')
    [ "$enc" != jpeg ] || fail "arithmetic JPEG passed through"
else
    fail "cjpeg is missing (libjpeg-turbo-progs)"
fi
/usr/bin/convert -size 40x30 xc:'rgb(200,40,40)' -colorspace CMYK "$d/cmyk.jpg"
token=$(convert "[\"$d/cmyk.jpg\"]" | jq -r .token)
take "$token" "$home/5.pdf" >/dev/null
set -- $(pdfimages -list "$home/5.pdf" | awk 'NR==3 {print $6, $9}')
[ "$1 $2" = "rgb image" ] || fail "CMYK: $1 $2"
(cd "$home" && pdfimages -png 5.pdf cm)
px=$(/usr/bin/convert "$home/cm-000.png" -format '%[fx:int(255*p{20,15}.r)] %[fx:int(255*p{20,15}.g)]' info:)
set -- $px
[ $(( ($1 - 200) * ($1 - 200) + ($2 - 40) * ($2 - 40) )) -lt 400 ] || fail "CMYK colour: $px"

# 5. DocuWorks stays a fixed refusal.
got=$("$tool" --json "{\"path\":\"$d/X.XDW\"}" docuworks_convert)
case "$got" in *'"code":"general"'*'"messageKey":"native.docuworks.windowsOnly","messageParams":{}}') ;; *) fail "docuworks: $got" ;; esac

[ "$failures" = 0 ] && echo "all image-pdf checks passed"
[ "$failures" = 0 ]
