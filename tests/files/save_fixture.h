// What the save tests share: the real validator (qpdf and PDFium from the
// build's resources), a real data root, a folder of documents, and the checks
// that a save left nothing behind.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "files/history.h"
#include "files/save.h"
#include "files/snapshot.h"
#include "paths.h"
#include "pdf/pdfium_backend.h"
#include "pdf/qpdf.h"
#include "pdf/validate.h"
#include "store_fixture.h"
#include "support/temp_dir.h"

namespace save_testing {

namespace fs = std::filesystem;
using Bytes = files::save::Bytes;

// Gives save tests a complete setting for files::save::save_pdf: a database and data root from
// Store, a separate folder of documents, and one validator shared by the process. SaveFixture
// passes these to a save and then reads the results back through the history, the jobs table and
// the folders. The free functions read bytes, digests, modes and names straight from disk, so a
// test can compare what a save reported with what is there.
inline fs::path build_dir() {
    return fs::path(SW_BUILD_DIR);
}

// One engine per process: PDFium is loaded once and shared.
inline std::shared_ptr<const pdf::validate::NativeValidator> real_validator() {
    // The static is initialised on the first call only, and C++ makes that initialisation
    // thread-safe. Later calls share the same validator.
    static auto validator = [] {
        auto load = pdf::pdfium_backend::init_pdfium(pdf::pdfium_backend::library_path(build_dir()));
        return std::make_shared<const pdf::validate::NativeValidator>(std::move(load.engine),
                                                                      pdf::qpdf::Qpdf::bundled(build_dir()));
    }();
    return validator;
}

inline Bytes bytes_of(const fs::path& path) {
    std::string text = testing_support::read_file(path);
    return Bytes(text.begin(), text.end());
}
inline std::string digest(const Bytes& bytes) {
    return files::snapshot::sha256_bytes(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}
inline std::string file_digest(const fs::path& path) {
    auto d = files::snapshot::sha256_file(path);
    // The marker can't equal a hex digest, so comparing an unreadable file with an expected digest
    // fails instead of passing by chance.
    return d ? *d : std::string("<unreadable>");
}
inline unsigned mode_of(const fs::path& path) {
    struct stat st {};
    // The mask keeps the permission bits together with setuid, setgid and sticky. A file that
    // can't be examined gives 0, which a file of mode 0000 also gives.
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Names beginning with "~$sw-" in `folder`.
inline std::vector<std::string> temp_files(const fs::path& folder) {
    std::vector<std::string> out;
    std::error_code ec;
    // With an error code the iterator doesn't throw when the folder can't be opened, so a missing
    // folder gives an empty list.
    for (const auto& entry : fs::directory_iterator(folder, ec))
        if (entry.path().filename().string().starts_with("~$sw-"))
            out.push_back(entry.path().filename().string());
    return out;
}
inline std::vector<std::string> entries(const fs::path& folder) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec))
        out.push_back(entry.path().filename().string());
    return out;
}

class SaveFixture {
  public:
    // data_paths is built from store.root(), so store must stay declared before it: members are
    // initialised in declaration order.
    SaveFixture() : data_paths(paths::AppPaths::under(store.root())) { fs::create_directories(docs); }

    Result<files::save::SaveResult> save(const fs::path& target, Bytes bytes,
                                         files::save::SaveOptions options = {},
                                         const files::save::SaveHooks& hooks = {}) {
        // The target argument replaces any targetPath the caller set in options. Options is a
        // copy, so the caller's own object stays unchanged.
        options.targetPath = target.string();
        return files::save::save_pdf(store.pool(), data_paths, *real_validator(), std::move(bytes), options,
                                     hooks);
    }
    // A save that must succeed.
    files::save::SaveResult saved(const fs::path& target, const Bytes& bytes) {
        // Passing the const bytes by value copies them, so the caller can still compare its bytes
        // with the saved file.
        auto result = save(target, bytes);
        EXPECT_TRUE(result.ok()) << (result ? "" : result.error().to_string());
        // On failure the test is already marked failed, and an empty result lets it run on without
        // reading a missing value.
        return result ? *result : files::save::SaveResult{};
    }

    std::vector<files::history::FileVersion> versions(const fs::path& target) {
        auto listed = files::history::list_versions(store.pool(), target);
        EXPECT_TRUE(listed.ok());
        return listed ? *listed : std::vector<files::history::FileVersion>{};
    }
    // The newest job row's status and error.
    std::string last_job() {
        // The highest rowid stands for the newest job. A null error becomes empty text, so a job
        // without an error gives its status followed by one space.
        auto rows = store.sql("SELECT status, coalesce(error, '') FROM jobs ORDER BY rowid DESC LIMIT 1");
        if (rows.empty()) return "<no job>";
        return files::sql::text_or_empty(rows[0][0]) + " " + files::sql::text_or_empty(rows[0][1]);
    }
    std::int64_t jobs() { return store.count("SELECT COUNT(*) FROM jobs"); }

    // No temporary file beside the documents and no work folder.
    void expect_nothing_left(const std::string& what = {}) {
        EXPECT_EQ(temp_files(docs), std::vector<std::string>{}) << what;
        EXPECT_EQ(entries(store.jobs()), std::vector<std::string>{}) << what;
    }

    files_testing::Store store;
    paths::AppPaths data_paths;
    testing_support::TempDir doc_dir;
    // Built from doc_dir, which must therefore be declared first.
    fs::path docs = doc_dir.path() / "Docs";
};

}  // namespace save_testing
