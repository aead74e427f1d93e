/*
 * Reads a file's size, modification time and mode bits with stat, and hashes files, buffers and
 * paths with SHA-256. A `struct stat` becomes a stamp through `stamp_from`, and both `stamp_of`
 * and `snapshot` use it, so their times are rounded and clamped alike. The hashing functions share
 * the `Sha256` wrapper, whose digest comes out through `hex`. Stamps go out through `to_json` and
 * come back through `stamp_from_json`, which must agree on the member names.
 */
#include "files/snapshot.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <memory>
#include <new>
#include <vector>

#include "base/local_path.h"
#include "base/utf8.h"
#include "files/fsutil.h"

namespace files::snapshot {
namespace {

constexpr std::size_t kChunk = 1'048'576;

// Whole milliseconds since 1970, cut off rather than rounded: 1700000000 s and 123456789 ns give
// 1700000000123. Times before 1970 become 0.
std::int64_t modified_ms(const struct stat& st) {
    const auto seconds = static_cast<std::int64_t>(st.st_mtim.tv_sec);
    if (seconds < 0) return 0;
    // The 1 taken off leaves room for the milliseconds added below: the limit is 9223372036854774
    // seconds, and that times 1000 plus 999 still fits in 64 bits.
    constexpr auto kMaxSeconds = std::numeric_limits<std::int64_t>::max() / 1000 - 1;
    if (seconds > kMaxSeconds) return std::numeric_limits<std::int64_t>::max();
    return seconds * 1000 + static_cast<std::int64_t>(st.st_mtim.tv_nsec) / 1'000'000;
}

FileStamp stamp_from(const struct stat& st) {
    return FileStamp{static_cast<std::uint64_t>(st.st_size), modified_ms(st)};
}

// OpenSSL fails here only when it cannot allocate.
class Sha256 {
  public:
    // The context is owned from the start, so it is freed even when the initialisation fails and
    // the constructor throws.
    Sha256() : ctx_(EVP_MD_CTX_new(), &EVP_MD_CTX_free) {
        if (!ctx_ || EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr) != 1) throw std::bad_alloc();
    }
    void update(const void* data, std::size_t size) {
        if (EVP_DigestUpdate(ctx_.get(), data, size) != 1) throw std::bad_alloc();
    }
    // Call it once, last: a finished context takes no further `update` without a new
    // initialisation.
    std::string finish() {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int size = 0;
        if (EVP_DigestFinal_ex(ctx_.get(), digest, &size) != 1) throw std::bad_alloc();
        // OpenSSL sets `size` to the digest's real length, 32 bytes for SHA-256, so the unused
        // rest of the array stays out of the text.
        return hex(std::string_view(reinterpret_cast<const char*>(digest), size));
    }

  private:
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx_;
};

AppError missing_member(std::string_view name) {
    return AppError::general("missing member `" + std::string(name) + "`");
}

Result<std::int64_t> as_i64(const base::json::Json& value, std::string_view name) {
    // An unsigned value is compared before the cast, which could otherwise turn it negative:
    // 9223372036854775807 passes, 9223372036854775808 falls through to the error. So does a
    // fraction such as 1.5.
    if (value.is_number_unsigned()) {
        auto v = value.get<std::uint64_t>();
        if (v <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return static_cast<std::int64_t>(v);
    } else if (value.is_number_integer()) {
        return value.get<std::int64_t>();
    }
    return base::json::member_error(name, "expected a signed 64-bit integer");
}

// Both members have been read by the time this runs; when both are bad, the error about the size
// is the one reported.
Result<FileStamp> combine(Result<std::uint64_t> size, Result<std::int64_t> modified) {
    if (!size) return std::move(size).error();
    if (!modified) return std::move(modified).error();
    return FileStamp{*size, *modified};
}

}  // namespace

Result<FileStamp> stamp_of(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return AppError::io(errno);
    return stamp_from(st);
}

Result<FileSnapshot> snapshot(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return AppError::not_found(display_form(path));
    // Read again for the values: a file gone in between is an I/O error.
    if (::stat(path.c_str(), &st) != 0) return AppError::io_at(errno, "stat", path.native());
    auto name = base::last_name(path.native());
    // `readOnly` looks at the mode bits alone: 0444 gives true, while 0464 gives false because the
    // group may write. It does not tell whether this process may write the file.
    return FileSnapshot{
        display_form(path),
        name ? base::to_valid_utf8(*name) : std::string(),
        stamp_from(st),
        (st.st_mode & 0222) == 0,
        false,
    };
}

Result<std::string> sha256_file(const std::filesystem::path& path) {
    auto opened = fsutil::open_regular(path, O_RDONLY);
    if (!opened) return std::move(opened).error();
    // A borrowed descriptor: `opened` keeps ownership and has to outlive the loop.
    const int fd = opened->fd.get();
    Sha256 digest;
    std::vector<char> buffer(kChunk);
    for (;;) {
        ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0) {
            // A signal that interrupts the read before any data arrives is no failure, so the read
            // is tried again.
            if (errno == EINTR) continue;
            return AppError::io_at(errno, "read", path.native());
        }
        if (n == 0) break;
        // A read may return less than a full buffer, so just the `n` bytes it filled are hashed;
        // the rest may hold data from an earlier round.
        digest.update(buffer.data(), static_cast<std::size_t>(n));
    }
    return digest.finish();
}

std::string sha256_bytes(std::string_view bytes) {
    Sha256 digest;
    digest.update(bytes.data(), bytes.size());
    return digest.finish();
}

std::string file_key(const std::filesystem::path& path) {
    std::string text;
    // With a null second argument `realpath` allocates the result itself, so it is released with
    // `free` once the text is copied.
    if (char* resolved = ::realpath(path.c_str(), nullptr)) {
        text = resolved;
        ::free(resolved);
    } else {
        text = path.native();
    }
    // Sixteen digits stand for the first 8 of the digest's 32 bytes. The text is made valid UTF-8
    // before it is hashed, so that step is part of the key too.
    return sha256_bytes(base::to_valid_utf8(text)).substr(0, 16);
}

std::string hex(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    // The bytes are taken as unsigned, since a negative `char` would give a negative index. 0xAF
    // gives 10 and 15, hence "af".
    for (unsigned char b : bytes) {
        out += kDigits[b >> 4];
        out += kDigits[b & 0xF];
    }
    return out;
}

std::string display_form(const std::filesystem::path& path) {
    return base::to_valid_utf8(path.native());
}

base::json::Json to_json(const FileStamp& stamp) {
    base::json::Json out = base::json::Json::object();
    out["size"] = stamp.size;
    out["modifiedMs"] = stamp.modifiedMs;
    return out;
}

base::json::Json to_json(const FileSnapshot& snapshot) {
    base::json::Json out = base::json::Json::object();
    out["path"] = snapshot.path;
    out["name"] = snapshot.name;
    out["stamp"] = to_json(snapshot.stamp);
    out["readOnly"] = snapshot.readOnly;
    out["cloudOnly"] = snapshot.cloudOnly;
    return out;
}

Result<FileStamp> stamp_from_json(const base::json::Json& value) {
    if (value.is_array()) {
        // The length is checked before the elements are indexed. [10, 1700000000123] reads as a
        // size of 10 and that time.
        if (value.size() != 2) return AppError::general("expected an object or a list of two integers");
        return combine(base::json::as_u64(value[0], "size"), as_i64(value[1], "modifiedMs"));
    }
    if (!value.is_object()) return AppError::general("expected an object or a list of two integers");
    const auto* size = base::json::find_member(value, "size");
    if (!size) return missing_member("size");
    const auto* modified = base::json::find_member(value, "modifiedMs");
    if (!modified) return missing_member("modifiedMs");
    return combine(base::json::as_u64(*size, "size"), as_i64(*modified, "modifiedMs"));
}

}  // namespace files::snapshot
