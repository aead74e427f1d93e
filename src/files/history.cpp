/*
 * Keeps earlier copies of a file as version files in one folder per file key, with a row in
 * file_versions for each finished backup. backup_current writes and syncs a copy under a temporary
 * name, renames it, syncs the folder and inserts the row last, so that a row does not point to a
 * file that has yet to reach the disk. Pruning and deleting go the other way, file first and row
 * second. Paths read back from the database are checked by is_own_version_path before a file is
 * opened or removed.
 */
#include "files/history.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <vector>

#include "base/utf8.h"
#include "files/fsutil.h"
#include "files/jobs.h"
#include "files/snapshot.h"
#include "files/sql.h"
#include "log/log.h"

namespace files::history {
namespace {

using fsutil::Fd;
namespace fs = std::filesystem;

constexpr std::string_view kLog = "sorrelwick::files::history";
// One mebibyte; copy_and_hash holds a buffer of this size on the heap.
constexpr std::size_t kCopyChunk = 1 << 20;
// A clock fixed at one instant still finds a free name within this many
// milliseconds; beyond that something else is wrong.
constexpr int kNameAttempts = 1000;

// Unicode White_Space, as a trim of both ends should see it.
bool is_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// Decodes valid UTF-8 (checked beforehand) one code point at a time.
std::vector<char32_t> code_points(std::string_view s) {
    // The lead byte gives the length and the top bits, and each following byte adds six more. The
    // bytes E3 80 80 start with 3, become 0xC0 and end as 0x3000. Nothing checks that i + k stays
    // inside the text, so a sequence cut short must have been ruled out before.
    std::vector<char32_t> out;
    for (std::size_t i = 0; i < s.size();) {
        auto b = static_cast<unsigned char>(s[i]);
        int len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        char32_t c = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
        for (int k = 1; k < len; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        out.push_back(c);
        i += static_cast<std::size_t>(len);
    }
    return out;
}

// Lets unique_ptr free the digest context on each early return of copy_and_hash.
struct DigestDeleter {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

std::string lower_hex(const unsigned char* bytes, std::size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(n * 2);
    for (std::size_t i = 0; i < n; ++i) {
        // The high half of the byte comes first: 0xAF becomes "af".
        out.push_back(digits[bytes[i] >> 4]);
        out.push_back(digits[bytes[i] & 0x0F]);
    }
    return out;
}

std::error_code write_all(int fd, const char* data, std::size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd, data, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return fsutil::last_error();
        }
        // write may take fewer bytes than it was given, so the loop goes on from where it stopped.
        data += w;
        n -= static_cast<std::size_t>(w);
    }
    return {};
}

struct Copied {
    std::string sha256;
    std::int64_t size = 0;
};

// Copies `from` into the new file `to_fd` with fixed buffers, hashing what
// passes, and gives the copy the source's permission bits. The copy stops at
// the size the source had when opened: a file still growing is refused.
Result<Copied> copy_and_hash(const fsutil::Opened& from, int to_fd, const fs::path& source,
                             const fs::path& copy_path) {
    const struct stat& st = from.st;
    std::unique_ptr<EVP_MD_CTX, DigestDeleter> ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1)
        return AppError::io_other("SHA-256 is unavailable");
    std::vector<char> buffer(kCopyChunk);
    // The size from fstat at opening is the limit. With a size of 10, a read that brings the total
    // to 12 is refused before that chunk is hashed or written.
    const auto limit = static_cast<std::uint64_t>(st.st_size);
    std::uint64_t total = 0;
    for (;;) {
        ssize_t n = ::read(from.fd.get(), buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return AppError::io_at(errno, "read", source.native());
        }
        if (n == 0) break;
        total += static_cast<std::uint64_t>(n);
        if (total > limit)
            return AppError::io_other("read " + base::to_valid_utf8(source.native()) +
                                      ": the file grew while it was read");
        // The same bytes go to the digest and to the copy, so the hash describes what was written
        // without a second read of a source that might have changed.
        EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<std::size_t>(n));
        if (auto ec = write_all(to_fd, buffer.data(), static_cast<std::size_t>(n)))
            return AppError::io_at(ec, "write", copy_path.native());
    }
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int md_len = 0;
    EVP_DigestFinal_ex(ctx.get(), md, &md_len);
    // The file was created 0600; only now, with the contents in place, does it
    // take the bits of the file it keeps.
    if (::fchmod(to_fd, st.st_mode & 0777) != 0) return AppError::io_at(errno, "chmod", copy_path.native());
    struct stat copy {};
    if (::fstat(to_fd, &copy) != 0) return AppError::io_at(errno, "stat", copy_path.native());
    return Copied{lower_hex(md, md_len), static_cast<std::int64_t>(copy.st_size)};
}

// A new name in a folder lasts through a crash once the folder itself is synced; syncing the file
// alone does not cover its name.
Result<void> sync_folder(const FileOps& ops, const fs::path& dir) {
    Fd fd;
    if (auto ec = fsutil::open_dir(dir, fd)) return AppError::io_at(ec, "open", dir.native());
    return ops.sync(fd.get(), dir);
}

// Creates `dir` when missing; true when this call made it.
Result<bool> make_folder(const fs::path& dir) {
    // Trying mkdir first, instead of looking and then creating, leaves no gap in which another
    // process could make the folder. EEXIST also comes back for a plain file, hence the stat. A
    // link to a folder is accepted, as stat follows it.
    if (::mkdir(dir.c_str(), 0777) == 0) return true;
    if (errno != EEXIST) return AppError::io_at(errno, "mkdir", dir.native());
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0) return AppError::io_at(errno, "stat", dir.native());
    if (!S_ISDIR(st.st_mode)) return AppError::io_at(ENOTDIR, "mkdir", dir.native());
    return false;
}

}  // namespace

// file_key is left out of the object. ordered_json keeps the keys in the order they are set here.
nlohmann::ordered_json to_json(const FileVersion& v) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["id"] = v.id;
    out["filePath"] = v.file_path;
    out["versionPath"] = v.version_path;
    out["sha256"] = v.sha256;
    out["size"] = v.size;
    out["reason"] = v.reason;
    out["createdAt"] = v.created_at;
    return out;
}

nlohmann::ordered_json to_json(const std::vector<FileVersion>& versions) {
    // Starting from array() makes an empty list [] instead of null.
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const auto& v : versions) out.push_back(to_json(v));
    return out;
}

// Reads a decimal count with optional white space around it and one optional plus sign: " +12 "
// gives 12. Missing, malformed or negative input gives kDefaultKeep, while a number that is merely
// too large is cut to kMaxKeep.
std::uint32_t parse_keep(std::optional<std::string_view> raw) {
    if (!raw || base::check_utf8(*raw)) return kDefaultKeep;
    auto cps = code_points(*raw);
    std::size_t begin = 0, end = cps.size();
    while (begin < end && is_space(cps[begin])) ++begin;
    while (end > begin && is_space(cps[end - 1])) --end;
    if (begin < end && cps[begin] == U'+') ++begin;
    if (begin == end) return kDefaultKeep;
    std::uint64_t value = 0;
    for (std::size_t i = begin; i < end; ++i) {
        char32_t c = cps[i];
        if (c < U'0' || c > U'9') return kDefaultKeep;
        std::uint64_t digit = c - U'0';
        // Tested before multiplying, because unsigned arithmetic would wrap silently. After
        // 1844674407370955161 a digit 5 just fits into 64 bits, and a digit 6 falls back to the
        // default.
        if (value > (UINT64_MAX - digit) / 10) return kDefaultKeep;
        value = value * 10 + digit;
    }
    return value > kMaxKeep ? kMaxKeep : static_cast<std::uint32_t>(value);
}

std::uint32_t keep_per_file() {
    const char* raw = std::getenv("SORRELWICK_HISTORY_KEEP");
    return parse_keep(raw ? std::optional<std::string_view>(raw) : std::nullopt);
}

// Builds a UTC name with fields of fixed width, so that names sort by time for four-digit years.
// The epoch with a hash starting "0123abcd" gives "19700101T000000000Z_0123abcd.pdf".
std::string version_file_name(std::chrono::system_clock::time_point when, std::string_view sha256) {
    using namespace std::chrono;
    auto ms = floor<milliseconds>(when.time_since_epoch()).count();
    // Division rounds toward zero, so times before 1970 are shifted to round down: -1 ms gives
    // second -1 and 999 ms, not second 0 and -1 ms.
    std::time_t secs = static_cast<std::time_t>(ms >= 0 ? ms / 1000 : (ms - 999) / 1000);
    int millis = static_cast<int>(ms - static_cast<long long>(secs) * 1000);
    std::tm tm{};
    ::gmtime_r(&secs, &tm);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d%02d%02dT%02d%02d%02d%03dZ_", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, millis);
    return std::string(buf) + std::string(sha256.substr(0, 8)) + ".pdf";
}

// The real clock and fsync. backup_current reaches both through FileOps, so a caller can pass
// other functions in their place.
FileOps FileOps::system() {
    FileOps ops;
    ops.now = [] { return std::chrono::system_clock::now(); };
    ops.sync = [](int fd, const fs::path& path) -> Result<void> {
        if (auto ec = fsutil::sync_fd(fd)) return AppError::io_at(ec, "fsync", path.native());
        return {};
    };
    return ops;
}

// Stores the present contents of `target` as a new version and returns the new row's id with the
// file key. It does not prune; that is a separate call.
Result<Backup> backup_current(db::Pool& pool, const fs::path& history_dir, const fs::path& target,
                              std::string_view reason, const FileOps& ops) {
    std::string key = snapshot::file_key(target);

    std::error_code ec;
    fs::create_directories(history_dir, ec);
    if (ec) return AppError::io_at(ec, "mkdir", history_dir.native());
    fs::path folder = history_dir / key;
    auto folder_new = make_folder(folder);
    // This tests whether the call succeeded. Whether the folder was made now is the value inside,
    // read further down as `*folder_new`.
    if (!folder_new) return std::move(folder_new).error();

    auto source = fsutil::open_regular(target, O_RDONLY);
    if (!source) return std::move(source).error();

    // The copy is written under a private name and only then given its final
    // one, which must not exist yet: two backups in one millisecond each keep
    // their own file, so pruning one never deletes the other's.
    fs::path work = folder / ("tmp-" + jobs::new_id() + ".part");
    // O_EXCL and O_NOFOLLOW refuse a name that is already there, links included, so existing data
    // is not written over. Mode 0600 keeps the contents private until copy_and_hash sets the final
    // bits.
    Fd copy(::open(work.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!copy) return AppError::io_at(errno, "open", work.native());
    // For errors up to the rename: removes the temporary file, then passes the error on. The
    // stated return type lets the AppError convert to a Result.
    auto fail = [&](AppError error) -> Result<Backup> {
        ::unlink(work.c_str());
        return error;
    };
    auto copied = copy_and_hash(*source, copy.get(), target, work);
    if (!copied) return fail(std::move(copied).error());
    // The contents must be on the disk before the file gets its final name; otherwise a crash
    // could leave a finished name on an incomplete file.
    if (auto synced = ops.sync(copy.get(), work); !synced) return fail(std::move(synced).error());
    // Closed by hand because a late write error can show up here, and the destructor would drop
    // it.
    if (auto ec = copy.close()) return fail(AppError::io_at(ec, "close", work.native()));

    auto when = ops.now();
    fs::path version_path;
    for (int attempt = 0;; ++attempt) {
        version_path = folder / version_file_name(when, copied->sha256);
        auto ec = fsutil::rename_noreplace(work, version_path);
        if (!ec) break;
        // Only a taken name is worth another try. The attempts run from 0 to 999, so the last name
        // lies 999 ms after the first; other errors end the loop at once.
        if (ec.value() != EEXIST || attempt + 1 >= kNameAttempts)
            return fail(AppError::io_at(ec, "rename", work.native()));
        when += std::chrono::milliseconds(1);
    }

    // The folder entries must reach the disk before a row refers to them.
    if (auto synced = sync_folder(ops, folder); !synced) return std::move(synced).error();
    // A folder made by this call is itself a new entry in history_dir, so the parent needs a sync
    // too. An older folder does not.
    if (*folder_new) {
        if (auto synced = sync_folder(ops, history_dir); !synced) return std::move(synced).error();
    }

    Backup backup{jobs::new_id(), key};
    auto inserted =
        sql::query(pool,
                   "INSERT INTO file_versions (id, file_key, file_path, version_path, sha256, size, reason) "
                   "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
                   {backup.id, key, snapshot::display_form(target), snapshot::display_form(version_path),
                    copied->sha256, copied->size, std::string(reason)});
    if (!inserted) return std::move(inserted).error();
    return backup;
}

// Compares the text of the paths and does not touch the disk. With history folder /h and key "ab",
// /h/ab/v.pdf passes, while /h/ab/sub/v.pdf and /h/ab/../v.pdf fail because their parent is not
// /h/ab.
bool is_own_version_path(const fs::path& version_path, const fs::path& history_dir, std::string_view key) {
    // A key with a slash or a dot name would move the expected folder itself; an absolute key
    // would even replace history_dir when joined.
    if (key.empty() || key == "." || key == ".." || key.find('/') != std::string_view::npos) return false;
    if (!version_path.is_absolute() || !history_dir.is_absolute()) return false;
    const fs::path name = version_path.filename();
    // The parent of /h/ab/.. is /h/ab, so without this test that path would pass and mean /h. A
    // path ending in a slash has an empty name.
    if (name.empty() || name == "." || name == "..") return false;
    return version_path.parent_path() == history_dir / fs::path(std::string(key));
}

namespace {

// Removes the row's file when it is ours; a row that names anything else
// keeps its file and is only dropped (the caller deletes the row).
void remove_version_file(const fs::path& history_dir, std::string_view key, const std::string& version_path,
                         std::string_view id) {
    const fs::path path(version_path);
    if (!is_own_version_path(path, history_dir, key)) {
        logging::warn(kLog, "Dropped history row " + std::string(id) +
                                ": its file lies outside the history folder: " + version_path);
        return;
    }
    struct stat st {};
    // lstat looks at a link itself, and unlink removes the link and not its target. A missing file
    // is no error, so the caller can still drop the row.
    if (::lstat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return;
    ::unlink(path.c_str());
}

// Deleting an id that has no row succeeds as well, since SQL does not treat zero matches as an
// error.
Result<void> delete_row(db::Pool& pool, const sql::Value& id) {
    auto deleted = sql::query(pool, "DELETE FROM file_versions WHERE id = ?1", {id});
    if (!deleted) return std::move(deleted).error();
    return {};
}

}  // namespace

// Deletes all but the newest `keep` versions of one key. The offset skips those to keep, so 5 rows
// with `keep` 3 yield the two oldest. SQLite accepts OFFSET only after a LIMIT, and -1 means no
// limit.
Result<void> prune_to(db::Pool& pool, const fs::path& history_dir, std::string_view key, std::uint32_t keep) {
    // Ties within one millisecond go by insertion order, so the newest stay.
    auto rows = sql::query(pool,
                           "SELECT id, version_path FROM file_versions WHERE file_key = ?1 "
                           "ORDER BY created_at DESC, rowid DESC LIMIT -1 OFFSET ?2",
                           {std::string(key), static_cast<std::int64_t>(keep)});
    if (!rows) return std::move(rows).error();
    for (const auto& row : *rows) {
        if (auto path = sql::text(row[1]))
            remove_version_file(history_dir, key, *path, sql::text_or_empty(row[0]));
        // The row goes after its file. If this fails, the row is still there for a later prune,
        // which passes over the missing file. The first failure ends the loop, and earlier
        // deletions stand.
        if (auto deleted = delete_row(pool, row[0]); !deleted) return deleted;
    }
    return {};
}

Result<void> clear_for(db::Pool& pool, const fs::path& history_dir, const fs::path& path) {
    // A `keep` of 0 skips no rows, so the whole history of this path goes.
    return prune_to(pool, history_dir, snapshot::file_key(path), 0);
}

Result<void> prune_all(db::Pool& pool, const fs::path& history_dir) {
    auto keys = sql::query(pool, "SELECT DISTINCT file_key FROM file_versions", {});
    if (!keys) return std::move(keys).error();
    // Read once, so one pass applies the same limit to each key.
    std::uint32_t keep = keep_per_file();
    for (const auto& row : *keys) {
        auto pruned = prune_to(pool, history_dir, sql::text_or_empty(row[0]), keep);
        if (!pruned) return pruned;
    }
    return {};
}

namespace {

// version_of reads these columns by position, so the order here and its indexes must change
// together. The closing space separates the table name from the WHERE that callers append.
constexpr std::string_view kColumns =
    "SELECT id, file_path, version_path, sha256, size, reason, created_at, file_key FROM file_versions ";

Result<FileVersion> version_of(const sql::Row& row) {
    auto id = sql::text(row[0]);
    auto file_path = sql::text(row[1]);
    auto version_path = sql::text(row[2]);
    auto sha256 = sql::text(row[3]);
    auto size = sql::integer(row[4]);
    auto reason = sql::text(row[5]);
    auto created_at = sql::text(row[6]);
    auto file_key = sql::text(row[7]);
    // Checked before the values are dereferenced: a NULL or a wrong type in a column becomes a
    // database error instead of undefined behaviour.
    if (!id || !file_path || !version_path || !sha256 || !size || !reason || !created_at || !file_key)
        return AppError::database(SQLITE_MISMATCH, "file_versions row has a column of the wrong type");
    return FileVersion{*id, *file_path, *version_path, *sha256, *size, *reason, *created_at, *file_key};
}

}  // namespace

Result<std::vector<FileVersion>> list_versions(db::Pool& pool, const fs::path& path) {
    auto rows =
        sql::query(pool, std::string(kColumns) + "WHERE file_key = ?1 ORDER BY created_at DESC, rowid DESC",
                   {snapshot::file_key(path)});
    if (!rows) return std::move(rows).error();
    std::vector<FileVersion> out;
    out.reserve(rows->size());
    for (const auto& row : *rows) {
        auto version = version_of(row);
        // One malformed row fails the whole list; it is not skipped.
        if (!version) return std::move(version).error();
        out.push_back(std::move(*version));
    }
    return out;
}

Result<FileVersion> get_version(db::Pool& pool, std::string_view id) {
    AppError missing = AppError::not_found("履歴 " + std::string(id));
    auto rows = sql::query(pool, std::string(kColumns) + "WHERE id = ?1", {std::string(id)});
    if (!rows) {
        // A pool failure says nothing about whether the version exists, so it keeps its own kind.
        // Other query errors, no match and a malformed row are reported as not found.
        if (rows.error().is<AppError::Pool>()) return std::move(rows).error();
        return missing;
    }
    if (rows->empty()) return missing;
    auto version = version_of(rows->front());
    if (!version) return missing;
    return version;
}

Result<void> delete_version(db::Pool& pool, const fs::path& history_dir, std::string_view id) {
    // The path and key come from the stored row, so the caller's id alone does not name a file.
    auto version = get_version(pool, id);
    if (!version) return std::move(version).error();
    remove_version_file(history_dir, version->file_key, version->version_path, id);
    return delete_row(pool, std::string(id));
}

Result<std::vector<std::uint8_t>> read_version(db::Pool& pool, const fs::path& history_dir,
                                               const FileVersion& version) {
    const fs::path path(version.version_path);
    if (!is_own_version_path(path, history_dir, version.file_key)) {
        // The ownership test fails again inside this call, so it just logs a warning and leaves
        // the file alone. With the row deleted as well, a later lookup of this id finds nothing,
        // in line with the not_found returned here.
        remove_version_file(history_dir, version.file_key, version.version_path, version.id);
        if (auto deleted = delete_row(pool, version.id); !deleted) return std::move(deleted).error();
        return AppError::not_found("履歴 " + version.id);
    }
    // Our own files are never links: one found here is not followed.
    auto opened = fsutil::open_regular(path, O_RDONLY | O_NOFOLLOW);
    if (!opened) return std::move(opened).error();
    return fsutil::read_opened(*opened, path);
}

}  // namespace files::history
