#!/usr/bin/env bash
# The application-core commands end to end through sw-invoke: the real setup
# step, the command table and the app's own log, in temporary folders.
set -uo pipefail
tool=$1
# The one throwaway profile: HOME, the XDG folders and TMPDIR.
. "$(dirname "$0")/../e2e/lib/profile.sh"
home=$work
unset USERPROFILE SORRELWICK_DISABLE_UPDATE
log=$XDG_STATE_HOME/com.sorrelwick.desktop/sorrelwick.log
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
expect() {  # expected-status expected-output args...
    local status=$1 want=$2; shift 2
    local got rc
    got=$("$tool" "$@"); rc=$?
    [ "$rc" = "$status" ] && [ "$got" = "$want" ] ||
        fail "sw-invoke $*"$'\n'"  want $status: $want"$'\n'"  got  $rc: $got"
}
rejection() {  # key message
    printf '{"code":"general","message":"%s","messageKey":"%s","messageParams":{}}' "$2" "$1"
}

expect 0 '{"appName":"Sorrelwick","version":"0.3.9","databaseReady":true,"pdfiumReady":true,"qpdfReady":true}' health_check
USER=taro expect 0 '"taro"' current_user
(unset USER; expect 0 '""' current_user) || failures=$((failures + 1))
expect 0 '[]' startup_files

expect 0 'null' --json "{\"path\":\"$home/r.TXT\",\"contents\":\"abc\"}" write_report_file
[ "$(xxd -p "$home/r.TXT")" = efbbbf616263 ] || fail "report bytes: $(xxd -p "$home/r.TXT")"
expect 2 "$(rejection native.report.textRequired 'テキストファイル（.txt）を指定してください')" \
    --json "{\"path\":\"$home/r.md\",\"contents\":\"abc\"}" write_report_file

settings='{"theme":"dark","name":"日本\t"}'
json_settings=$(printf '%s' "$settings" | python3 -c 'import json,sys; print(json.dumps(sys.stdin.read(), ensure_ascii=False))')
expect 0 'null' --json "{\"path\":\"$home/s.tar.json\",\"contents\":$json_settings}" write_settings_file
[ "$(cat "$home/s.tar.json")" = "$settings" ] || fail "settings bytes changed: $(xxd -p "$home/s.tar.json")"
expect 0 "$json_settings" --json "{\"path\":\"$home/s.tar.json\"}" read_settings_file

truncate -s 52428801 "$home/big.json"
expect 2 "$(rejection native.settings.tooLarge '設定ファイルが大きすぎます')" --json "{\"path\":\"$home/big.json\"}" read_settings_file
printf '{"a":"caf\xe9"}' >"$home/latin1.json"
expect 2 "$(rejection native.settings.invalidFormat '設定ファイルの形式が違います')" \
    --json "{\"path\":\"$home/latin1.json\"}" read_settings_file
expect 2 '{"code":"general","message":"使えないパスです：s.json","messageKey":"native.command.invalidPath","messageParams":{"path":"s.json"}}' \
    --json '{"path":"s.json"}' read_settings_file
ln -s /dev/full "$home/full.json"
got=$("$tool" --json "{\"path\":\"$home/full.json\",\"contents\":\"{}\"}" write_settings_file)
[ $? = 2 ] && [[ $got == '{"code":"io",'* ]] || fail "a full disk gave: $got"

expect 0 '{"enabled":false,"reason":"dev"}' update_support
SORRELWICK_DISABLE_UPDATE=1 expect 0 '{"enabled":false,"reason":"dev"}' update_support

long=$(printf 'a\tb\nc%.0s' {1..200})  # 600 characters besides the tabs and line breaks
expect 0 'null' --json "{\"message\":$(printf '%s' "$long" | python3 -c 'import json,sys; print(json.dumps(sys.stdin.read(), ensure_ascii=False))'),\"error\":true}" update_log
want="ERROR sorrelwick::update: update: $(printf 'abc%.0s' {1..166})ab"
line=$(grep 'sorrelwick::update' "$log" | tail -1)
[ "${line#* }" = "$want" ] || fail "update log line: $line"
expect 0 'null' --json '{"message":"x","error":false}' update_log
grep -q ' INFO sorrelwick::update: update: x$' "$log" || fail "no INFO update line"
x500=$(printf 'x%.0s' {1..600})
expect 0 'null' --json "{\"message\":\"$x500\",\"error\":true}" update_log
line=$(grep 'sorrelwick::update' "$log" | tail -1)
[ "${line#* }" = "ERROR sorrelwick::update: update: $(printf 'x%.0s' {1..500})" ] || fail "600 characters: $line"

expect 0 'null' --json "{\"message\":\"opened $HOME/a.pdf\",\"error\":false}" update_log
tail=$("$tool" --json '{"lines":20}' read_log_tail)
[[ $tail == *'opened ~/a.pdf'* ]] || fail "HOME not masked in the tail: $tail"
[[ $tail == *"$HOME"* ]] && fail "the tail shows HOME: $tail"
expect 0 '""' --json '{"lines":0}' read_log_tail
exit $((failures > 0))
