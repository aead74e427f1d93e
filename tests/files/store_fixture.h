// A real application database in a temporary data root, for the tests of the
// document-file tables.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "db/connection.h"
#include "files/sql.h"
#include "support/temp_dir.h"

namespace files_testing {

// Opens a database in its own temporary directory and offers short ways to query it. The
// constructor throws if the database can't be opened, so a test never runs with a null pool. The
// count and text helpers go through sql, which records a test failure when a statement fails and
// then answers no rows, so the test can go on.
class Store {
  public:
    Store() {
        std::filesystem::create_directories(root() / "jobs");
        std::filesystem::create_directories(root() / "history");
        auto opened = db::open_database(root() / "sorrelwick.db");
        if (!opened) throw std::runtime_error(opened.error().to_string());
        pool_ = std::move(*opened);
    }

    const std::filesystem::path& root() const { return dir_.path(); }
    std::filesystem::path jobs() const { return root() / "jobs"; }
    std::filesystem::path history() const { return root() / "history"; }
    db::Pool& pool() { return *pool_; }

    // Runs one statement and answers its rows; a failure fails the test.
    std::vector<files::sql::Row> sql(const std::string& statement,
                                     const std::vector<files::sql::Value>& params = {}) {
        auto rows = files::sql::query(*pool_, statement, params);
        EXPECT_TRUE(rows.ok()) << statement << ": " << (rows ? "" : rows.error().to_string());
        return rows ? *rows : std::vector<files::sql::Row>{};
    }
    std::int64_t count(const std::string& statement, const std::vector<files::sql::Value>& params = {}) {
        auto rows = sql(statement, params);
        // Only the first column of the first row counts. No row, or a value that isn't an integer,
        // gives -1, which no COUNT(*) can return.
        return rows.empty() ? -1 : files::sql::integer(rows[0][0]).value_or(-1);
    }
    std::string text(const std::string& statement, const std::vector<files::sql::Value>& params = {}) {
        auto rows = sql(statement, params);
        // The two markers keep a missing row apart from a value that isn't text, such as null.
        return rows.empty() ? "<no row>" : files::sql::text(rows[0][0]).value_or("<null>");
    }

  private:
    // Declared before pool_ so that it is destroyed after it: the store lets go of the pool before
    // the directory object goes.
    testing_support::TempDir dir_;
    std::shared_ptr<db::Pool> pool_;
};

}  // namespace files_testing
