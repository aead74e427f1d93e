#!/usr/bin/env bash
# The save journal's recovery, the history's start-up prune, version reads,
# recent files and job outputs, end to end through sw-invoke and a real
# database file changed behind its back with the sqlite3 program.
set -uo pipefail
tool=$1
# The one throwaway profile: HOME, the XDG folders and TMPDIR.
. "$(dirname "$0")/../e2e/lib/profile.sh"
top=$work
unset SORRELWICK_HISTORY_KEEP
root=$XDG_DATA_HOME/com.sorrelwick.desktop
db=$root/sorrelwick.db
log=$XDG_STATE_HOME/com.sorrelwick.desktop/sorrelwick.log
failures=0
check() {  # description, then a command that must succeed
    local what=$1; shift
    if ! "$@"; then echo "FAIL: $what"; failures=$((failures + 1)); fi
}
same() { [ "$1" = "$2" ] || { echo "  want: $2"; echo "  got:  $1"; return 1; }; }
q() { sqlite3 "$db" "$@"; }

"$tool" ocr_languages >/dev/null
check "first start creates the database" test -f "$db"

# 1. Unfinished jobs of every kind, and one that is done.
docs="$top/Users/MiXed Case/Docs"
mkdir -p "$docs" "$root/jobs/pending" "$top/outside"
u() { printf '%s1111111-1111-4111-8111-111111111111' "$1"; }
mkdir -p "$root/jobs/$(u 4)" && echo work >"$root/jobs/$(u 4)/out.pdf"
printf 'interrupted bytes' >"$docs/~\$sw-$(u 2 | cut -c1-8)-missing.pdf"
printf 'target bytes' >"$docs/present.pdf"
printf 'temporary bytes' >"$docs/~\$sw-$(u 3 | cut -c1-8)-present.pdf"
echo keep >"$top/outside/keep.txt"
echo mine >"$docs/misnamed.pdf"
q "INSERT INTO jobs (id,kind,status,target_path,work_path) VALUES ('$(u 1)','save','running','$docs/a.pdf','$root/jobs/pending');
   INSERT INTO jobs (id,kind,status,target_path,work_path,detail) VALUES
     ('$(u 2)','save','replacing','$docs/missing.pdf','$root/jobs/$(u 2)','$docs/~\$sw-$(u 2 | cut -c1-8)-missing.pdf'),
     ('$(u 3)','save','replacing','$docs/present.pdf','$root/jobs/$(u 3)','$docs/~\$sw-$(u 3 | cut -c1-8)-present.pdf'),
     ('$(u 5)','save','replacing','$docs/other.pdf','$top/outside','$docs/misnamed.pdf');
   INSERT INTO jobs (id,kind,status,target_path,work_path) VALUES ('$(u 4)','save','validating','$docs/v.pdf','$root/jobs/$(u 4)');
   INSERT INTO jobs (id,kind,status,target_path) VALUES ('$(u 6)','save','committed','$docs/c.pdf');"
"$tool" ocr_languages >/dev/null
check "recovery count logged" grep -q ' WARN sorrelwick: Recovered 5 unfinished job(s)' "$log"
check "rows failed with their status" same "$(q "SELECT status || ' ' || coalesce(error,'-') FROM jobs ORDER BY id")" \
"failed 中断されたジョブ（running）を回収しました
failed 中断されたジョブ（replacing）を回収しました
failed 中断されたジョブ（replacing）を回収しました
failed 中断されたジョブ（validating）を回収しました
failed 中断されたジョブ（replacing）を回収しました
committed -"
check "missing target finished" same "$(cat "$docs/missing.pdf")" "interrupted bytes"
check "present target unchanged" same "$(cat "$docs/present.pdf")" "target bytes"
check "its temporary file gone" test ! -e "$docs/~\$sw-$(u 3 | cut -c1-8)-present.pdf"
check "job folder gone" test ! -e "$root/jobs/$(u 4)"
check "outside folder kept" same "$(cat "$top/outside/keep.txt")" keep
check "misnamed file kept" same "$(cat "$docs/misnamed.pdf")" mine

# 2. Three versions, pruned to two at the next start.
printf '%%PDF-1.4' >"$docs/a.pdf"
key=$(printf '%s' "$(realpath "$docs/a.pdf")" | sha256sum | cut -c1-16)
mkdir -p "$root/history/$key"
for i in 1 2 3; do
    printf 'version %s' "$i" >"$root/history/$key/v$i.pdf"
    q "INSERT INTO file_versions (id,file_key,file_path,version_path,sha256,size,reason,created_at)
       VALUES ('v$i','$key','$docs/a.pdf','$root/history/$key/v$i.pdf','$i',9,'before_save','2025-01-0${i}T00:00:00.000Z')"
done
listed=$(SORRELWICK_HISTORY_KEEP=2 "$tool" --json "{\"path\":\"$docs/a.pdf\"}" list_versions)
check "two newest listed, newest first" same "$(jq -r 'map(.id) | join(",")' <<<"$listed")" "v3,v2"
check "member order" same "$(jq -r '.[0] | keys_unsorted | join(",")' <<<"$listed")" \
    "id,filePath,versionPath,sha256,size,reason,createdAt"
check "oldest row gone" same "$(q "SELECT COUNT(*) FROM file_versions WHERE id='v1'")" 0
check "oldest file gone" test ! -e "$root/history/$key/v1.pdf"
check "another case is another file" same "$("$tool" --json "{\"path\":\"$docs/A.pdf\"}" list_versions)" "[]"

# 3. Reading and deleting a version.
"$tool" --json '{"id":"v3"}' --out "$top/v3" read_version_file >/dev/null
check "stored bytes read" same "$(cat "$top/v3")" "version 3"
check "delete answers null" same "$("$tool" --json '{"id":"v3"}' delete_version)" null
check "row and file gone" same "$(q "SELECT COUNT(*) FROM file_versions WHERE id='v3'")$(test -e "$root/history/$key/v3.pdf" && echo left)" 0
answer=$("$tool" --json '{"id":"v3"}' read_version_file); rc=$?
check "read after delete exits 2" same "$rc" 2
check "with not_found" same "$answer" \
    '{"code":"not_found","message":"見つかりません: 履歴 v3","messageKey":"native.error.notFound","messageParams":{}}'

# 4. Recent files: 50 older rows, one path touched twice.
for i in $(seq 1 50); do
    printf "INSERT INTO recent_files (file_path,name,opened_at) VALUES ('/old/f%d.pdf','f%d.pdf','2020-01-01T00:00:%02d.000Z');\n" "$i" "$i" "$i"
done | q
"$tool" --json "{\"path\":\"$docs/a.pdf\",\"pageCount\":3}" mark_opened >/dev/null
check "mark_opened with null answers null" same "$("$tool" --json "{\"path\":\"$docs/a.pdf\",\"pageCount\":null}" mark_opened)" null
check "fifty rows" same "$(q 'SELECT COUNT(*) FROM recent_files')" 50
check "oldest pushed out" same "$(q "SELECT COUNT(*) FROM recent_files WHERE file_path='/old/f1.pdf'")" 0
check "the path on top" same "$("$tool" list_recent | jq -c '.[0] | [.filePath, .pageCount, .exists]')" \
    "$(jq -cn --arg p "$docs/a.pdf" '[$p, 3, true]')"

# 5. A job output is taken once.
token=0b5e7c1a-3f7d-4c2a-9e1b-2d4f6a8c0e12
printf 'output bytes' >"$root/jobs/$token.pdf"
"$tool" --json "{\"token\":\"$token\"}" --out "$top/out" take_job_output >/dev/null
check "output taken" same "$(cat "$top/out")" "output bytes"
check "and deleted" test ! -e "$root/jobs/$token.pdf"
check "second take not found" same "$("$tool" --json "{\"token\":\"$token\"}" take_job_output | jq -r .code)" not_found
check "../x refused" same "$("$tool" --json '{"token":"../x"}' take_job_output | jq -r .messageKey)" native.command.invalidId

# 6. A history row edited to name a file outside history/ loses only its row.
echo precious >"$top/outside/precious.pdf"
q "INSERT INTO file_versions (id,file_key,file_path,version_path,sha256,size,reason)
   VALUES ('evil','$key','$docs/a.pdf','$top/outside/precious.pdf','x',9,'before_save'),
          ('evil2','$key','$docs/a.pdf','$root/history/$key/../../../outside/precious.pdf','x',9,'before_save')"
check "delete of an outside row answers null" same "$("$tool" --json '{"id":"evil"}' delete_version)" null
check "a read of a dot-dot row is not found" same "$("$tool" --json '{"id":"evil2"}' read_version_file | jq -r .code)" not_found
check "both rows dropped" same "$(q "SELECT COUNT(*) FROM file_versions WHERE id LIKE 'evil%'")" 0
check "the outside file stays" same "$(cat "$top/outside/precious.pdf")" precious
check "a warning names it" grep -q "WARN sorrelwick::files::history: Dropped history row evil: its file lies outside" "$log"

# 7. A jobs folder that is a link: the folder it leads to keeps its old file.
mkdir -p "$top/linked"
echo old >"$top/linked/old.txt"
touch -d '3 days ago' "$top/linked/old.txt"
rm -rf "$root/jobs"
ln -s "$top/linked" "$root/jobs"
"$tool" ocr_languages >/dev/null
check "the linked folder's old file stays" test -e "$top/linked/old.txt"
check "the link is reported" grep -q "WARN sorrelwick::sweep: Skipped $root/jobs: it is a symbolic link" "$log"
rm "$root/jobs" && mkdir "$root/jobs"

# 8. A database from a newer version: refused with both versions, left as it was.
q "UPDATE schema_version SET version = 99"
before=$(sha256sum "$db" | cut -c1-64)
out=$("$tool" ocr_languages 2>&1); rc=$?
check "a newer database ends the start" same "$rc" 1
check "naming both versions" same "$out" \
    "Setup failed: $db: the database has schema version 99, newer than this program's 2; it was left unchanged"
check "and the file unchanged" same "$(sha256sum "$db" | cut -c1-64)" "$before"

[ "$failures" -eq 0 ] || { echo "$failures check(s) failed"; exit 1; }
echo "all checks passed"
