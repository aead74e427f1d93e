#include "files/save.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "base/local_path.h"
#include "base/utf8.h"
#include "files/fsutil.h"
#include "files/history.h"
#include "files/jobs.h"
#include "log/log.h"
#include "paths.h"
#include "pdf/shape_ap.h"
#include "pdf/validate.h"

namespace files::save {
namespace {

namespace fs = std::filesystem;
namespace json = base::json;
using fsutil::Fd;

constexpr std::string_view kLog = "sorrelwick::files::save";
constexpr std::string_view kTempPrefix = "~$sw-";
constexpr std::size_t kChunk = 1 << 20;
constexpr int kAttempts = 8;
constexpr std::chrono::milliseconds kPauseStep{150};

// ---- The real file operations behind the hooks.

std::error_code write_all(int fd, std::span<const std::uint8_t> data) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return fsutil::last_error();
        }
        data = data.subspan(static_cast<std::size_t>(n));
    }
    return {};
}

Result<void> flush_fd(int fd, const fs::path& path) {
    if (auto ec = fsutil::sync_fd(fd)) return AppError::io_at(ec, "fsync", path.native());
    return {};
}

// Where the kernel cannot copy between these two files (another file
// system, an old kernel), the bytes go through one buffer per thread.
Result<std::size_t> copy_through_buffer(int from, int to, std::size_t length) {
    thread_local std::vector<std::uint8_t> buffer(kChunk);
    for (;;) {
        ssize_t n = ::read(from, buffer.data(), std::min(length, buffer.size()));
        if (n < 0) {
            if (errno == EINTR) continue;
            return AppError::io(errno);
        }
        if (auto ec = write_all(to, std::span(buffer.data(), static_cast<std::size_t>(n))))
            return AppError::io(ec);
        return static_cast<std::size_t>(n);
    }
}

Result<std::size_t> copy_range(int from, int to, std::size_t length) {
    for (;;) {
        ssize_t n = ::copy_file_range(from, nullptr, to, nullptr, length, 0);
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno == EINTR) continue;
        if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)
            return copy_through_buffer(from, to, length);
        return AppError::io(errno);
    }
}

std::error_code plain_rename(const fs::path& from, const fs::path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) return fsutil::last_error();
    return {};
}

SaveHooks with_defaults(const SaveHooks& given) {
    SaveHooks h = given;
    if (!h.write) h.write = write_all;
    if (!h.flush) h.flush = flush_fd;
    if (!h.copy) h.copy = copy_range;
    if (!h.rename) h.rename = plain_rename;
    if (!h.hash) h.hash = [](const fs::path& p) { return snapshot::sha256_file(p); };
    if (!h.flush_folder) h.flush_folder = flush_fd;
    if (!h.pause) h.pause = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
    if (!h.probe) h.probe = [](std::string_view) {};
    return h;
}

// ---- One save per target at a time.

// Keyed by the resolved folder and the name as given (no case folding), so
// two windows, a restore and the desk's merge on one file queue up instead
// of racing for the rename.
class TargetLock {
  public:
    explicit TargetLock(std::string key) : key_(std::move(key)) {
        {
            std::lock_guard guard(registry_mutex());
            slot_ = &registry()[key_];
            ++slot_->users;
        }
        slot_->mutex.lock();
    }
    ~TargetLock() {
        slot_->mutex.unlock();
        std::lock_guard guard(registry_mutex());
        if (--slot_->users == 0) registry().erase(key_);
    }
    TargetLock(const TargetLock&) = delete;
    TargetLock& operator=(const TargetLock&) = delete;

  private:
    struct Slot {
        std::mutex mutex;
        std::size_t users = 0;
    };
    static std::mutex& registry_mutex() {
        static std::mutex m;
        return m;
    }
    static std::map<std::string, Slot>& registry() {
        static std::map<std::string, Slot> slots;
        return slots;
    }

    std::string key_;
    Slot* slot_ = nullptr;
};

std::string lock_key(const fs::path& parent, const fs::path& name) {
    std::string folder = parent.native();
    if (char* resolved = ::realpath(parent.c_str(), nullptr)) {
        folder = resolved;
        ::free(resolved);
    }
    return folder + "/" + name.native();
}

// ---- Errors of the steps.

AppError keyed(AppError error, std::string_view key) {
    return error.with_message(key);
}

AppError content_mismatch() {
    return keyed(AppError::validation(
                     "保存後のファイル内容が一致しません（他のソフトがファイルを使用中の可能性があります）。"
                     "もう一度保存してください"),
                 "native.save.contentMismatch");
}

// What the target check saw, for the second look before the rename.
struct Before {
    bool exists = false;
    snapshot::FileStamp stamp;
    mode_t mode = 0;
    std::string key;
};

Result<std::optional<snapshot::FileStamp>> current_stamp(const fs::path& target) {
    struct stat st {};
    if (::stat(target.c_str(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return std::optional<snapshot::FileStamp>();
        return AppError::io(errno);
    }
    auto stamp = snapshot::stamp_of(target);
    if (!stamp) return std::move(stamp).error();
    return std::optional<snapshot::FileStamp>(*stamp);
}

// Flushes through the hooks, telling folders from files by the descriptor.
Result<void> flush_any(const SaveHooks& h, int fd, const fs::path& path) {
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) return h.flush_folder(fd, path);
    return h.flush(fd, path);
}

Result<void> flush_folder(const SaveHooks& h, const fs::path& dir) {
    Fd fd;
    if (auto ec = fsutil::open_dir(dir, fd)) return AppError::io(ec);
    return h.flush_folder(fd.get(), dir);
}

// The bytes into out.pdf, hashed on another thread meanwhile.
Result<std::string> write_out(const fs::path& out, std::span<const std::uint8_t> bytes, const SaveHooks& h) {
    auto digest = std::async(std::launch::async, [bytes] {
        return snapshot::sha256_bytes(
            std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    });
    Fd fd(::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!fd) return AppError::io_at(errno, "open", out.native());
    for (std::size_t done = 0; done < bytes.size();) {
        auto chunk = bytes.subspan(done, std::min(kChunk, bytes.size() - done));
        if (auto ec = h.write(fd.get(), chunk)) return AppError::io_at(ec, "write", out.native());
        if (done == 0) h.probe(point::kOutPartial);
        done += chunk.size();
    }
    if (auto flushed = h.flush(fd.get(), out); !flushed) return std::move(flushed).error();
    if (auto ec = fd.close()) return AppError::io_at(ec, "close", out.native());
    return digest.get();
}

// The validated file, copied (never written again from memory)
// beside the target under its temporary name. An existing target's
// permission bits carry over; a new file gets the usual 0666 less the mask.
Result<void> copy_to_temp(const fs::path& out, const fs::path& temp, const Before& before, const SaveHooks& h,
                          bool& created) {
    Fd from(::open(out.c_str(), O_RDONLY | O_CLOEXEC));
    if (!from) return AppError::io_at(errno, "open", out.native());
    Fd to(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                 before.exists ? 0600 : 0666));
    if (!to) return AppError::io_at(errno, "open", temp.native());
    created = true;
    for (bool first = true;; first = false) {
        auto n = h.copy(from.get(), to.get(), kChunk);
        if (!n) {
            // The copy hooks know no names; a full disk should say where.
            const auto* io = n.error().get_if<AppError::Io>();
            if (io && io->errnum != 0) return AppError::io_at(io->errnum, "copy to", temp.native());
            return std::move(n).error();
        }
        if (*n == 0) break;
        if (first) h.probe(point::kTempPartial);
    }
    struct stat src {
    }, dst{};
    if (::fstat(from.get(), &src) != 0 || ::fstat(to.get(), &dst) != 0) return AppError::io(errno);
    if (dst.st_size != src.st_size) return AppError::io_other("the copy beside the target is incomplete");
    if (before.exists && (dst.st_mode & 07777) != (before.mode & 07777)) {
        if (::fchmod(to.get(), before.mode & 07777) != 0) return AppError::io(errno);
    }
    if (auto flushed = h.flush(to.get(), temp); !flushed) return std::move(flushed).error();
    if (auto ec = to.close()) return AppError::io_at(ec, "close", temp.native());
    return {};
}

// The job's files and the error path that removes them.
class Job {
  public:
    Job(db::Pool& pool, std::string id, fs::path target)
        : pool_(pool), id_(std::move(id)), target_(std::move(target)) {}

    const std::string& id() const { return id_; }
    fs::path work;
    fs::path temp;
    bool temp_created = false;

    // Only the temporary file this save made is deleted, and only under its
    // own name: never the target, never another program's file.
    AppError fail(AppError error) {
        if (temp_created && temp.filename().native().starts_with(kTempPrefix) &&
            temp.lexically_normal() != target_.lexically_normal())
            ::unlink(temp.c_str());
        (void)jobs::fail(pool_, id_, error.to_string());
        if (!work.empty()) {
            std::error_code ec;
            fs::remove_all(work, ec);
        }
        return error;
    }

  private:
    db::Pool& pool_;
    std::string id_;
    fs::path target_;
};

}  // namespace

Result<SaveOptions> read_options(const json::Json& value) {
    if (auto object = json::expect_object(value); !object) return std::move(object).error();
    SaveOptions options;
    auto target = json::text(value, "targetPath");
    if (!target) return std::move(target).error();
    options.targetPath = std::move(*target);
    if (const auto* stamp = json::find_member(value, "expectedStamp")) {
        auto read = snapshot::stamp_from_json(*stamp);
        if (!read) return json::member_error("expectedStamp", read.error().to_string());
        options.expectedStamp = *read;
    }
    // Absent means false; null is not a choice the page can mean.
    if (auto it = value.find("force"); it != value.end()) {
        auto force = json::as_flag(*it, "force");
        if (!force) return std::move(force).error();
        options.force = *force;
    }
    auto count = json::optional_u32(value, "expectedPageCount");
    if (!count) return std::move(count).error();
    options.expectedPageCount = *count;
    auto reason = json::optional_text(value, "reason");
    if (!reason) return std::move(reason).error();
    options.reason = std::move(*reason);
    auto password = json::optional_text(value, "password");
    if (!password) return std::move(password).error();
    options.password = std::move(*password);
    return options;
}

json::Json to_json(const SaveResult& r) {
    json::Json out = json::Json::object();
    out["snapshot"] = snapshot::to_json(r.snapshot);
    out["pageCount"] = r.pageCount;
    out["sha256"] = r.sha256;
    out["backupVersionId"] = r.backupVersionId ? json::Json(*r.backupVersionId) : json::Json(nullptr);
    out["warnings"] = r.warnings;
    out["annotationsFixed"] = r.annotationsFixed;
    return out;
}

fs::path temp_path_for(const fs::path& target, std::string_view job_id) {
    std::string name = std::string(kTempPrefix) + std::string(job_id.substr(0, 8)) + "-" +
                       base::to_valid_utf8(target.filename().native());
    return target.parent_path() / name;
}

Result<void> sync_file(const fs::path& path) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return AppError::io(errno);
    if (auto ec = fsutil::sync_fd(fd.get())) return AppError::io(ec);
    return {};
}

Result<void> replace_verified(const fs::path& target, const fs::path& temp, std::string_view digest,
                              const SaveHooks& given) {
    const SaveHooks h = with_defaults(given);
    const std::string shown = snapshot::display_form(target);
    std::optional<AppError> last_error;
    for (int k = 0; k < kAttempts; ++k) {
        if (k > 0) h.pause(k * kPauseStep);
        if (fsutil::exists_no_follow(temp)) {
            if (auto ec = h.rename(temp, target)) {
                last_error = AppError::io_at(ec, "rename", temp.native());
                logging::warn(kLog,
                              "replace attempt " + std::to_string(k) + " failed: " + last_error->to_string());
            } else {
                h.probe(point::kRenamed);
            }
        }
        if (fsutil::exists_following(target)) {
            auto actual = h.hash(target);
            if (!actual) return std::move(actual).error();
            if (*actual == digest) {
                if (k > 0)
                    logging::warn(kLog,
                                  "replace succeeded after " + std::to_string(k) + " retries: " + shown);
                if (fsutil::exists_no_follow(temp)) ::unlink(temp.c_str());
                return {};
            }
        }
        logging::warn(kLog, "replace attempt " + std::to_string(k) + " not reflected yet: " + shown);
    }
    if (last_error) return *last_error;
    return content_mismatch();
}

namespace {

// The user reads the validator's refusal once: a validation-kind error
// brings its own text without its prefix, and the work file is named as the
// target it stands for. The log keeps the text as it came.
AppError refused_by_validator(const AppError& error, const fs::path& out, const fs::path& target) {
    const auto* inner = error.innermost().get_if<AppError::Validation>();
    std::string text = inner ? inner->text : error.to_string();
    logging::warn(kLog, "Validation of " + snapshot::display_form(out) + " for " +
                            snapshot::display_form(target) + " failed: " + error.to_string());
    const std::string work = snapshot::display_form(out);
    const std::string name = base::to_valid_utf8(target.filename().native());
    for (std::size_t at = text.find(work); at != std::string::npos; at = text.find(work, at + name.size()))
        text.replace(at, work.size(), name);
    return AppError::validation(std::move(text));
}

// One save, phase by phase. Each phase returns its error as it is; the
// caller sends errors after the journal row through `Job::fail`.
class Saving {
  public:
    Saving(db::Pool& pool, const paths::AppPaths& paths, const pdf::validate::PdfValidator& validator,
           const SaveOptions& options, const SaveHooks& hooks)
        : pool_(pool),
          paths_(paths),
          validator_(validator),
          options_(options),
          h_(hooks),
          target_(options.targetPath),
          parent_(target_.parent_path()),
          name_(target_.filename()),
          shown_(snapshot::display_form(target_)) {}

    // A PDF name in an existing folder.
    Result<void> check_name() const {
        if (!base::has_pdf_extension(options_.targetPath))
            return keyed(AppError::general("保存先の拡張子は .pdf にしてください"),
                         "native.save.pdfExtension");
        if (parent_.empty() || name_.empty() || name_ == "." || name_ == "..")
            return keyed(AppError::general("保存先のフォルダが不正です"), "native.save.invalidFolder");
        struct stat st {};
        if (::stat(parent_.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            return AppError::not_found(snapshot::display_form(parent_));
        return {};
    }

    std::string lock() const { return lock_key(parent_, name_); }

    // A file that changed since it was opened, or cannot be written, is
    // refused before anything is journaled.
    Result<void> check_target() {
        struct stat st {};
        if (::stat(target_.c_str(), &st) != 0) return {};
        // A FIFO or device in the target's place would hold the backup's read
        // (or never end it); only a regular file is replaced.
        if (!S_ISREG(st.st_mode)) return fsutil::not_regular(target_);
        auto snap = snapshot::snapshot(target_);
        if (!snap) return std::move(snap).error();
        if (snap->readOnly) return AppError::read_only(shown_);
        if (options_.expectedStamp && *options_.expectedStamp != snap->stamp && !options_.force)
            return AppError::conflict(shown_);
        before_ = Before{true, snap->stamp, st.st_mode, snapshot::file_key(target_)};
        return {};
    }

    // The journal row, before anything outside our folders is touched.
    Result<Job> journal() {
        Job job(pool_, jobs::new_id(), target_);
        if (auto created = jobs::create(pool_, job.id(), options_.targetPath,
                                        snapshot::display_form(paths_.jobs / "pending"));
            !created)
            return std::move(created).error();
        h_.probe(point::kJobCreated);
        return job;
    }

    // The work folder and the temporary file's name, recorded in the row.
    Result<void> prepare(Job& job) const {
        job.work = paths_.jobs / job.id();
        job.temp = temp_path_for(target_, job.id());
        // A name too long for the folder would only fail when staging, after
        // the validation and the backup were done for nothing.
        long name_max = ::pathconf(parent_.c_str(), _PC_NAME_MAX);
        if (name_max <= 0) name_max = 255;
        if (job.temp.filename().native().size() > static_cast<std::size_t>(name_max))
            return AppError::io(ENAMETOOLONG);
        if (auto made = paths::create_dir_all(job.work); !made) return std::move(made).error();
        return jobs::record_work_files(pool_, job.id(), snapshot::display_form(job.work),
                                       snapshot::display_form(job.temp));
    }

    // The appearance rebuild never stops a save.
    std::uint32_t rebuild_appearances(Bytes& bytes) const {
        pdf::shape_ap::Fixed fixed;
        try {
            fixed = pdf::shape_ap::fix_appearances(bytes);
        } catch (const std::exception& e) {
            logging::warn(
                kLog, std::string("Appearance rebuild failed, saving the document as received: ") + e.what());
            return 0;
        } catch (...) {
            logging::warn(kLog, "Appearance rebuild failed, saving the document as received");
            return 0;
        }
        if (fixed.bytes) bytes = std::move(*fixed.bytes);
        return fixed.count;
    }

    // out.pdf written and flushed; the row says validating. Answers the
    // bytes' digest.
    Result<std::string> write(const Job& job, std::span<const std::uint8_t> bytes) const {
        auto digest = write_out(out_of(job), bytes, h_);
        if (!digest) return digest;
        if (auto set = jobs::set_status(pool_, job.id(), jobs::kValidating); !set)
            return std::move(set).error();
        h_.probe(point::kValidating);
        return digest;
    }

    Result<pdf::validate::Validation> validate(const Job& job) const {
        const fs::path out = out_of(job);
        auto checked = validator_.validate(out, options_.password);
        if (!checked) return refused_by_validator(checked.error(), out, target_);
        if (checked->pages == 0)
            return keyed(AppError::validation("ページがありません"), "native.save.noPages");
        if (options_.expectedPageCount && *options_.expectedPageCount != checked->pages) {
            std::uint32_t expected = *options_.expectedPageCount, actual = checked->pages;
            return AppError::validation("ページ数が一致しません（期待 " + std::to_string(expected) +
                                        "、実際 " + std::to_string(actual) + "）")
                .with_message("native.save.pageCountMismatch")
                .with_param("expected", expected)
                .with_param("actual", actual);
        }
        return checked;
    }

    // The previous contents as a version. Pruning waits for the commit, so a
    // failed save never costs a version.
    Result<std::optional<history::Backup>> keep_previous() {
        keep_ = history::keep_per_file();
        std::optional<history::Backup> backup;
        if (before_.exists && keep_ > 0) {
            history::FileOps ops = history::FileOps::system();
            ops.sync = [this](int fd, const fs::path& path) { return flush_any(h_, fd, path); };
            auto made = history::backup_current(pool_, paths_.history, target_,
                                                options_.reason.value_or("before_save"), ops);
            if (!made) return std::move(made).error();
            backup = std::move(*made);
        }
        h_.probe(point::kBackedUp);
        return backup;
    }

    // The validated file copied (never written again from memory) beside the
    // target; the row says replacing.
    Result<void> stage(Job& job) const {
        if (auto copied = copy_to_temp(out_of(job), job.temp, before_, h_, job.temp_created); !copied)
            return copied;
        if (auto set = jobs::set_status(pool_, job.id(), jobs::kReplacing); !set) return set;
        h_.probe(point::kReplacing);
        return {};
    }

    // A second look just before the rename: another program may have written
    // the file while we validated. Its change stays, and so does the backup.
    // Then the rename, proven by the digest, and the folder flushed: without
    // that a power cut could bring the old entry back after a reported success.
    Result<void> replace(const Job& job, std::string_view digest) const {
        if (!options_.force) {
            auto now = current_stamp(target_);
            if (!now) return std::move(now).error();
            bool same = before_.exists ? (*now && **now == before_.stamp) : !*now;
            if (!same) return AppError::conflict(shown_);
        }
        if (auto replaced = replace_verified(target_, job.temp, digest, h_); !replaced) return replaced;
        return flush_folder(h_, parent_);
    }

    Result<void> commit(const Job& job) const {
        if (auto set = jobs::set_status(pool_, job.id(), jobs::kCommitted); !set) return set;
        h_.probe(point::kCommitted);
        return {};
    }

    // After the commit: the history down to its size, the work folder gone.
    // Neither can fail the save any more.
    void tidy(const Job& job, const std::optional<history::Backup>& backup) const {
        Result<void> pruned;
        if (backup)
            pruned = history::prune_to(pool_, paths_.history, backup->key, keep_);
        else if (before_.exists && keep_ == 0)
            pruned = history::prune_to(pool_, paths_.history, before_.key, 0);
        if (!pruned) logging::warn(kLog, "History prune failed: " + pruned.error().to_string());
        h_.probe(point::kPruned);
        std::error_code ec;
        fs::remove_all(job.work, ec);
    }

    const fs::path& target() const { return target_; }

  private:
    static fs::path out_of(const Job& job) { return job.work / "out.pdf"; }

    db::Pool& pool_;
    const paths::AppPaths& paths_;
    const pdf::validate::PdfValidator& validator_;
    const SaveOptions& options_;
    const SaveHooks& h_;
    const fs::path target_, parent_, name_;
    const std::string shown_;
    Before before_;
    std::uint32_t keep_ = 0;
};

}  // namespace

Result<SaveResult> save_pdf(db::Pool& pool, const paths::AppPaths& paths,
                            const pdf::validate::PdfValidator& validator, Bytes bytes,
                            const SaveOptions& options, const SaveHooks& given) {
    const SaveHooks h = with_defaults(given);
    Saving save(pool, paths, validator, options, h);

    if (auto named = save.check_name(); !named) return std::move(named).error();
    // Held to the end: the second look before the rename is only worth
    // something if no save of ours can slip in between.
    TargetLock lock(save.lock());
    if (auto checked = save.check_target(); !checked) return std::move(checked).error();
    auto journaled = save.journal();
    if (!journaled) return std::move(journaled).error();
    Job& job = *journaled;

    // Whatever fails or throws from here on still leaves the journal and the
    // files in order: the job is marked failed and its files go.
    bool committed = false;
    auto phases = [&]() -> Result<SaveResult> {
        if (auto prepared = save.prepare(job); !prepared) return job.fail(std::move(prepared).error());
        const std::uint32_t fixed = save.rebuild_appearances(bytes);
        auto digest = save.write(job, bytes);
        if (!digest) return job.fail(std::move(digest).error());
        auto valid = save.validate(job);
        if (!valid) return job.fail(std::move(valid).error());
        auto backup = save.keep_previous();
        if (!backup) return job.fail(std::move(backup).error());
        if (auto staged = save.stage(job); !staged) return job.fail(std::move(staged).error());
        if (auto replaced = save.replace(job, *digest); !replaced)
            return job.fail(std::move(replaced).error());

        auto snap = snapshot::snapshot(save.target());
        if (!snap) return job.fail(std::move(snap).error());
        SaveResult result{
            std::move(*snap),   valid->pages,
            std::move(*digest), *backup ? std::optional<std::string>((*backup)->id) : std::nullopt,
            valid->warnings,    fixed};
        // From here the target holds the new contents whatever fails; a failed
        // commit leaves the work folder for the start-up sweep.
        if (auto done = save.commit(job); !done) return std::move(done).error();
        committed = true;
        save.tidy(job, *backup);
        return result;
    };
    try {
        return phases();
    } catch (const std::exception& e) {
        AppError error = AppError::general(std::string("the save stopped: ") + e.what());
        return committed ? error : job.fail(std::move(error));
    } catch (...) {
        AppError error = AppError::general("the save stopped");
        return committed ? error : job.fail(std::move(error));
    }
}

}  // namespace files::save
