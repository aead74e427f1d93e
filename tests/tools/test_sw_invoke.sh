#!/usr/bin/env bash
# sw-invoke end to end: real setup step in temporary folders, answers and
# exit statuses of each answer form.
set -uo pipefail
tool=$1
# The one throwaway profile: HOME, the XDG folders and TMPDIR.
. "$(dirname "$0")/../e2e/lib/profile.sh"
home=$work
failures=0
expect() {  # expected-status expected-output args...
    local status=$1 want=$2; shift 2
    local got rc
    got=$("$tool" "$@"); rc=$?
    if [ "$rc" != "$status" ] || [ "$got" != "$want" ]; then
        echo "FAIL: sw-invoke $*"; echo "  want $status: $want"; echo "  got  $rc: $got"
        failures=$((failures + 1))
    fi
}
expect 0 '[]' ocr_languages
expect 0 '[false,false,false]' --json '{"files":["HGRSMP.TTF","../x",""]}' fonts_present
expect 0 'null' --json '{"paths":[]}' desk_trash
expect 2 '{"code":"general","message":"使えないパスです：rel/a.pdf","messageKey":"native.command.invalidPath","messageParams":{"path":"rel/a.pdf"}}' \
    --json '{"paths":["rel/a.pdf"]}' desk_trash
expect 2 '{"code":"general","message":"未対応","messageKey":"native.desk.unsupported","messageParams":{}}' \
    --json '{"paths":["/tmp/a.pdf"]}' desk_trash
expect 2 '{"code":"general","message":"保存データはバイナリで送ってください","messageKey":"native.command.saveBinaryRequired","messageParams":{}}' \
    --json '{}' save_pdf
expect 0 'null' --json '{"path":"/a.pdf"}' mark_opened
expect 3 'Command Ocr_languages not found' Ocr_languages
expect 3 'invalid argument `pageCount` of command mark_opened: member `pageCount`: expected an unsigned 32-bit integer' \
    --json '{"path":"/a.pdf","pageCount":-1}' mark_opened
expect 3 'invalid argument `window` of command ocr_document: the request did not come from the only web view of a window' \
    --body-file /dev/null ocr_document
printf 'leftover' > "$home/f"
expect 0 '0 e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855' --out "$home/f" clipboard_image
[ -s "$home/f" ] && { echo "FAIL: --out file not emptied"; failures=$((failures + 1)); }
grep -q 'sw-invoke clipboard_image' "$home/state/com.sorrelwick.desktop/sorrelwick.log" ||
    { echo "FAIL: the run is not in the app's log"; failures=$((failures + 1)); }
exit $((failures > 0))
