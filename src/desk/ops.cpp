/*
 * Creates folders and renames, moves and imports entries. `create_folder`, `move_into` and
 * `import_into` loop: `unique_path` proposes a target, a system call tries to take it, and EEXIST
 * sends them round again for a new number, while `rename` reports the clash. `place` is the direct
 * move that renaming, moving and importing share. When it fails across volumes, `copy_entry` or
 * `copy_file` first makes a flushed copy, and the source is deleted after that. Calls that tests
 * need to fail go through the table behind `file_ops`.
 */
#include "desk/ops.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

#include "desk/names.h"
#include "files/fsutil.h"
#include "text/unicode.h"

namespace desk {

namespace fs = std::filesystem;
using files::fsutil::Fd;

base::json::Json to_json(const ImportedFile& file) {
    base::json::Json out = base::json::Json::object();
    out["path"] = file.path;
    out["removed"] = file.removed;
    return out;
}

FileOps default_file_ops() {
    FileOps ops{};
    ops.rename_noreplace = [](const char* from, const char* to) {
        return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
    };
    ops.rename = ::rename;
    ops.link = ::link;
    ops.unlink = ::unlink;
    ops.rmdir = ::rmdir;
    ops.read = ::read;
    ops.write = ::write;
    ops.fsync = ::fsync;
    return ops;
}

// One table serves the whole process, built on the first call. The reference is writable and has
// no lock, so members may be replaced only while no operation is running.
FileOps& file_ops() {
    static FileOps ops = default_file_ops();
    return ops;
}

namespace {

// Takes `to` only when nothing is there: EEXIST otherwise. Where the file
// system has no RENAME_NOREPLACE, a file is linked and unlinked (the link
// fails on an existing name) and a folder is renamed after an lstat, the
// closest a folder can get.
int place(const fs::path& from, const fs::path& to) {
    const FileOps& ops = file_ops();
    if (ops.rename_noreplace(from.c_str(), to.c_str()) == 0) return 0;
    // EINVAL and ENOSYS mean the flag or the call is not supported, and only these lead to the
    // fallback. EINVAL also comes from moving a folder into its own subfolder; the plain rename
    // below then fails with EINVAL again, so that case is still refused.
    if (errno != EINVAL && errno != ENOSYS) return errno;
    struct stat st {};
    if (::lstat(from.c_str(), &st) != 0) return errno;
    if (S_ISDIR(st.st_mode)) {
        struct stat there {};
        if (::lstat(to.c_str(), &there) == 0) return EEXIST;
        return ops.rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
    }
    if (ops.link(from.c_str(), to.c_str()) != 0) return errno;
    // Between link and unlink the file has both names. If the old name cannot be removed, the new
    // one is taken back so that the entry is not left in two places; errno is saved first because
    // the second unlink may change it.
    if (ops.unlink(from.c_str()) != 0) {
        int err = errno;
        ops.unlink(to.c_str());
        return err;
    }
    return 0;
}

std::string text_of(const fs::path& path) {
    return path.string();
}

// Compares device and inode after following links, so "/a/b", "/a/./b" and a link to that folder
// all count as the same. A path that cannot be examined gives false.
bool same_folder(const fs::path& a, const fs::path& b) {
    struct stat sa {};
    struct stat sb {};
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

// Unlike `same_folder`, this does not follow links: a link and its target are two different
// entries.
bool same_entry(const fs::path& a, const fs::path& b) {
    struct stat sa {};
    struct stat sb {};
    return ::lstat(a.c_str(), &sa) == 0 && ::lstat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

bool is_folder(std::string_view path) {
    struct stat st {};
    return ::stat(std::string(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Gives 0 or the errno, and repeats the call when a signal interrupts it.
int sync(int fd) {
    int done;
    do {
        done = file_ops().fsync(fd);
    } while (done != 0 && errno == EINTR);
    return done == 0 ? 0 : errno;
}

// Makes a new or removed name in the folder durable, as far as possible: a folder that cannot be
// opened or flushed is passed over, since the operation itself has already succeeded.
void sync_folder(const fs::path& folder) {
    Fd dir;
    if (!files::fsutil::open_dir(folder, dir)) (void)sync(dir.get());
}

void sync_folder_of(const fs::path& path) {
    sync_folder(path.parent_path());
}

// Removes what a failed copy left; a folder with everything in it.
void remove_copy(const fs::path& path) {
    std::error_code ignored;
    fs::remove_all(path, ignored);
}

// This is a general error, not an Io one, so the EEXIST test in the callers' loops does not match
// it and the operation ends.
AppError short_copy(std::string_view source) {
    return AppError::general("コピーが途中で終わりました：" + std::string(source));
}

struct Copied {
    std::uint64_t bytes = 0;
};

// Copies one regular file's bytes into a new file (O_EXCL: EEXIST when the
// name was taken meanwhile), keeps its mode and times and flushes file and
// folder. A failed copy is deleted; the caller compares the byte count
// with the size it expected.
Result<Copied> copy_file(const fs::path& from, const fs::path& to, int open_flags) {
    auto source = files::fsutil::open_regular(from, O_RDONLY | open_flags);
    if (!source) return std::move(source).error();
    // O_EXCL makes this open the moment the name is taken. Mode 0600 keeps the unfinished copy to
    // its owner until the source's mode is set at the end.
    Fd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out) return AppError::io_at(errno, "open", to.native());
    // Closes and deletes the partial target. The errno arrives as an argument, so the unlink
    // cannot overwrite it; `what` also selects the path to report, the source for "read" and the
    // target for the rest.
    auto fail = [&](int err, std::string_view what) -> Result<Copied> {
        out.reset();
        ::unlink(to.c_str());
        return AppError::io_at(err, what, what == "read" ? from.native() : to.native());
    };
    const FileOps& ops = file_ops();
    std::vector<char> buffer(1 << 20);
    Copied copied;
    for (;;) {
        ssize_t got = ops.read(source->fd.get(), buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return fail(errno, "read");
        if (got == 0) break;
        std::size_t done = 0;
        // A write may take less than it was given: if 1048576 bytes were read and 400000 written,
        // the next round starts at offset 400000 with 648576 left.
        while (done < static_cast<std::size_t>(got)) {
            ssize_t put = ops.write(out.get(), buffer.data() + done, static_cast<std::size_t>(got) - done);
            if (put < 0 && errno == EINTR) continue;
            // A write of 0 bytes sets no errno and would keep this loop turning for ever, so it is
            // reported as EIO.
            if (put <= 0) return fail(put < 0 ? errno : EIO, "write");
            done += static_cast<std::size_t>(put);
        }
        copied.bytes += static_cast<std::uint64_t>(got);
    }
    // Mode and times come after the last write, because writing changes the modification time and
    // can clear the set-user-ID bits. The mask 07777 drops the file type from st_mode.
    if (::fchmod(out.get(), source->st.st_mode & 07777) != 0) return fail(errno, "chmod");
    const timespec times[2] = {source->st.st_atim, source->st.st_mtim};
    if (::futimens(out.get(), times) != 0) return fail(errno, "utimens");
    // The bytes must be on disk before success is reported, because the callers delete the source
    // on the strength of it.
    if (int err = sync(out.get())) return fail(err, "fsync");
    // A close can still report a lost write. The descriptor is already closed here, so the target
    // is unlinked directly instead of through `fail`.
    if (auto err = out.close()) {
        ::unlink(to.c_str());
        return AppError::io_at(err, "close", to.native());
    }
    sync_folder_of(to);
    return copied;
}

// Copies a link as a link, a folder with all it holds, a file with its bytes
// checked against its size. What was made is deleted again on failure.
Result<void> copy_entry(const fs::path& from, const fs::path& to) {
    struct stat st {};
    if (::lstat(from.c_str(), &st) != 0) return AppError::io_at(errno, "stat", from.native());
    if (S_ISLNK(st.st_mode)) {
        std::error_code ec;
        fs::path target = fs::read_symlink(from, ec);
        if (ec) return AppError::io_at(ec, "readlink", from.native());
        // The target text is copied as it stands, so a relative link may point elsewhere from its
        // new folder. An existing name fails with EEXIST, which `move_into` answers with another
        // number.
        if (::symlink(target.c_str(), to.c_str()) != 0) return AppError::io_at(errno, "symlink", to.native());
        sync_folder_of(to);
        return {};
    }
    if (S_ISDIR(st.st_mode)) {
        // The folder starts as 0700 so that it can be filled even when the source is read-only;
        // the real mode follows once the children are in.
        if (::mkdir(to.c_str(), 0700) != 0) return AppError::io_at(errno, "mkdir", to.native());
        std::error_code ec;
        for (fs::directory_iterator it(from, ec), end; !ec && it != end; it.increment(ec)) {
            auto copied = copy_entry(it->path(), to / it->path().filename());
            if (!copied) {
                remove_copy(to);
                return copied;
            }
        }
        // A failed listing also ends the loop, so without this test a half-read folder would pass
        // for a complete copy and its source would be deleted.
        if (ec) {
            remove_copy(to);
            return AppError::io_at(ec, "readdir", from.native());
        }
        // Set after the children, since adding entries changes the folder's modification time.
        const timespec times[2] = {st.st_atim, st.st_mtim};
        if (::chmod(to.c_str(), st.st_mode & 07777) != 0 ||
            ::utimensat(AT_FDCWD, to.c_str(), times, 0) != 0) {
            int err = errno;
            remove_copy(to);
            return AppError::io_at(err, "chmod", to.native());
        }
        sync_folder(to);
        sync_folder_of(to);
        return {};
    }
    if (!S_ISREG(st.st_mode)) return files::fsutil::not_regular(from);
    auto copied = copy_file(from, to, O_NOFOLLOW);
    if (!copied) return std::move(copied).error();
    // Guards against a source that changed while it was read: if lstat gave 100 bytes and 90 were
    // copied, the copy is dropped and the source stays.
    if (copied->bytes != static_cast<std::uint64_t>(st.st_size)) {
        ::unlink(to.c_str());
        return short_copy(from.native());
    }
    return {};
}

// Deletes the source of a copied move: a folder from the bottom up.
// `removed_any` tells whether the source is still whole after a failure.
int remove_entry(const fs::path& path, bool& removed_any) {
    const FileOps& ops = file_ops();
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return errno;
    if (S_ISDIR(st.st_mode)) {
        std::error_code ec;
        // The children are listed in full before the first deletion, because removing entries
        // while the folder is being read can make the listing skip some.
        std::vector<fs::path> children;
        for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec))
            children.push_back(it->path());
        if (ec) return ec.value();
        for (const auto& child : children) {
            if (int err = remove_entry(child, removed_any)) return err;
        }
        if (ops.rmdir(path.c_str()) != 0) return errno;
    } else if (ops.unlink(path.c_str()) != 0) {
        return errno;
    }
    // Set after a successful deletion at any depth. If a folder's first child goes and the second
    // fails, this is already true although the folder itself still stands.
    removed_any = true;
    return 0;
}

}  // namespace

Result<std::string> create_folder(std::string_view parent, std::string_view name) {
    if (auto checked = check_name(name); !checked) return std::move(checked).error();
    const fs::path wished = fs::path(std::string(parent)) / std::string(name);
    for (;;) {
        fs::path target = unique_path(wished);
        // mkdir both tests and takes the name. When someone else took it after `unique_path`
        // looked, EEXIST starts a new search from the wished name.
        if (::mkdir(target.c_str(), 0777) == 0) return text_of(target);
        if (errno != EEXIST) return AppError::io_at(errno, "mkdir", target.native());
    }
}

Result<std::string> rename(std::string_view path, std::string_view new_name) {
    if (auto checked = check_name(new_name); !checked) return std::move(checked).error();
    auto name = entry_name(path);
    if (!name) return std::move(name).error();
    const fs::path source{std::string(strip_trailing_separators(path))};
    const fs::path target = source.parent_path() / std::string(new_name);
    // Checked before `place`, which would find the entry itself at the target and answer EEXIST.
    if (*name == new_name) return text_of(target);
    int err = place(source, target);
    // On a volume that ignores case, a case-only rename meets its own entry.
    if (err == EEXIST && text::lower(*name) == text::lower(new_name) && same_entry(source, target))
        err = file_ops().rename(source.c_str(), target.c_str()) == 0 ? 0 : errno;
    if (err == EEXIST) return name_exists(new_name);
    if (err != 0) return AppError::io_at(err, "rename", source.native());
    return text_of(target);
}

Result<std::string> move_into(std::string_view source_text, std::string_view folder_text) {
    if (!is_folder(folder_text)) return AppError::not_found(std::string(folder_text));
    auto name = entry_name(source_text);
    if (!name) return std::move(name).error();
    const fs::path source{std::string(strip_trailing_separators(source_text))};
    const fs::path folder{std::string(folder_text)};
    // Without this the entry would meet its own name in the folder and be renumbered, "a.pdf"
    // becoming "a (2).pdf".
    if (same_folder(source.parent_path(), folder)) return std::string(source_text);
    for (;;) {
        const fs::path target = unique_path(folder / *name);
        int err = place(source, target);
        if (err == 0) return text_of(target);
        if (err == EEXIST) continue;
        // Only a move between volumes is worth copying; other errors, such as a missing
        // permission, are reported with the source untouched.
        if (err != EXDEV) return AppError::io_at(err, "rename", source.native());
        auto copied = copy_entry(source, target);
        if (!copied) {
            // The name was taken between the test and the copy: try the next.
            if (const auto* io = std::get_if<AppError::Io>(&copied.error().kind());
                io && io->errnum == EEXIST)
                continue;
            return std::move(copied).error();
        }
        bool removed_any = false;
        if (int err = remove_entry(source, removed_any)) {
            // A folder removed in part keeps its copy: the removed half
            // exists nowhere else.
            if (!removed_any) remove_copy(target);
            return AppError::io_at(err, "unlink", source.native());
        }
        sync_folder_of(source);
        return text_of(target);
    }
}

Result<ImportedFile> import_into(std::string_view source_text, std::string_view folder_text) {
    if (!is_folder(folder_text)) return AppError::not_found(std::string(folder_text));
    const std::string source_string(source_text);
    struct stat st {};
    // This stat follows links, so a link to a regular file is accepted, while folders, devices and
    // dangling links are answered as not found.
    if (::stat(source_string.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return AppError::not_found(source_string);
    auto name = entry_name(source_text);
    if (!name) return AppError::general("名前が不正です");
    const fs::path source{std::string(strip_trailing_separators(source_text))};
    const fs::path folder{std::string(folder_text)};
    // Nothing is moved, yet `removed` is true: no second copy is left behind.
    if (same_folder(source.parent_path(), folder)) return ImportedFile{source_string, true};
    for (;;) {
        const fs::path target = unique_path(folder / *name);
        int err = place(source, target);
        if (err == 0) return ImportedFile{text_of(target), true};
        if (err == EEXIST) continue;
        // Any other failure (another volume, a source folder we may not
        // change): copy instead.
        auto copied = copy_file(source, target, 0);
        if (!copied) {
            if (const auto* io = std::get_if<AppError::Io>(&copied.error().kind());
                io && io->errnum == EEXIST)
                continue;
            return std::move(copied).error();
        }
        if (copied->bytes != static_cast<std::uint64_t>(st.st_size)) {
            ::unlink(target.c_str());
            return short_copy(source_text);
        }
        // A source that cannot be deleted is not an error here, unlike in `move_into`: the copy
        // stays and the caller learns of it through `removed`. For a link, the link is deleted and
        // not its target.
        bool removed = file_ops().unlink(source.c_str()) == 0;
        if (removed) sync_folder_of(source);
        return ImportedFile{text_of(target), removed};
    }
}

}  // namespace desk
