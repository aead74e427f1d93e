/*
 * Exercises db::Pool over SQLite files: opening connections up front, lending them, timing out,
 * and replacing old ones in the background. The pool size is left at its default, which the tests
 * take to be 8. A connection goes back when its PooledConnection is destroyed, so the scopes and
 * vectors holding them decide when the pool has something to lend. SwitchableManager counts opens
 * and can refuse them, and eventually() polls until background maintenance has reached the
 * expected state.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "db/connection.h"
#include "db/pool.h"
#include "log_capture.h"
#include "support/temp_dir.h"

using namespace std::chrono_literals;
using testing_support::TempDir;
using testing_support::write_file;

namespace {

// The hour-long limits keep replacement out of tests that aren't about it; those that are shorten
// one of them. The 300 ms appears literally in the expected time-out messages.
db::PoolSettings quick() {
    db::PoolSettings s;
    s.connection_timeout = 300ms;
    s.max_lifetime = 1h;
    s.idle_timeout = 1h;
    s.maintenance_interval = 20ms;
    return s;
}

std::shared_ptr<const db::SqliteConnectionManager> manager_for(const std::filesystem::path& path) {
    return std::make_shared<const db::SqliteConnectionManager>(path, db::configure_connection);
}

// Opens through the real manager until told to fail.
class SwitchableManager : public db::ConnectionManager {
  public:
    explicit SwitchableManager(std::filesystem::path path)
        : real_(std::move(path), db::configure_connection) {}
    Result<db::Connection> connect() const override {
        // Counted before the switch is looked at, so refused attempts count too.
        ++connects;
        if (failing) return AppError::database(14, "unable to open database file");
        return real_.connect();
    }
    Result<void> is_valid(db::Connection& c) const override { return real_.is_valid(c); }
    bool has_broken(db::Connection&) const override { return false; }

    // Mutable because connect() is const, and atomic because the pool's maintenance may open
    // connections while the test reads the count.
    mutable std::atomic<int> connects{0};
    std::atomic<bool> failing{false};

  private:
    db::SqliteConnectionManager real_;
};

// Background maintenance runs on its own clock; under load a fixed sleep can
// look before it has run, so wait for the state itself (bounded).
template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = 10s) {
    // The state is tested before the clock, so pred runs at least once and a state reached during
    // the last sleep still counts. The steady clock is unaffected by changes to the system time.
    auto end = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

std::int64_t pragma(db::Connection& c, const char* name) {
    return **c.query_int64(std::string("PRAGMA ") + name);
}

}  // namespace

TEST(Pool, CreationOpensEveryConnection) {
    TempDir dir;
    auto pool = db::Pool::create(manager_for(dir / "p.db"), quick());
    ASSERT_TRUE(pool.ok()) << pool.error().to_string();
    // Read at once, without eventually(): create() returns only after all the connections are
    // open.
    auto state = (*pool)->state();
    EXPECT_EQ(state.connections, 8u);
    EXPECT_EQ(state.idle, 8u);
}

TEST(Pool, NinthCheckOutTimesOut) {
    TempDir dir;
    auto pool = *db::Pool::create(manager_for(dir / "p.db"), quick());
    std::vector<db::PooledConnection> held;
    for (int i = 0; i < 8; ++i) {
        auto c = pool->get();
        ASSERT_TRUE(c.ok());
        held.push_back(std::move(c).value());
    }
    auto start = std::chrono::steady_clock::now();
    auto ninth = pool->get();
    auto waited = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(ninth.ok());
    // Only a lower bound, since a loaded machine can stretch the wait.
    EXPECT_GE(waited, 300ms);
    EXPECT_EQ(ninth.error().code(), "database");
    EXPECT_EQ(ninth.error().to_string(),
              "データベース接続エラー: timed out after 300 ms waiting for a database connection");

    // A connection given back serves the next waiter.
    std::thread giver([&] {
        // Gives the get() below time to start waiting, yet stays well within its 300 ms.
        // Destroying the popped handle is what returns the connection.
        std::this_thread::sleep_for(50ms);
        held.pop_back();
    });
    auto later = pool->get();
    // Joined before anything else can leave the test, as destroying a joinable std::thread ends
    // the process.
    giver.join();
    EXPECT_TRUE(later.ok());
}

TEST(Pool, ReplacementsAfterTheirLifetimeGetTheSameSetUp) {
    TempDir dir;
    auto settings = quick();
    settings.max_lifetime = 60ms;
    auto manager = std::make_shared<SwitchableManager>(dir / "p.db");
    auto pool = *db::Pool::create(manager, settings);
    {
        // Mark the first generation: a temp table lives only on its connection.
        std::vector<db::PooledConnection> first;
        // All eight are held together so that each one gets the mark. The end of this block
        // returns them, which the wait for eight idle connections needs.
        for (int i = 0; i < 8; ++i) first.push_back(*pool->get());
        for (auto& c : first) ASSERT_TRUE(c->execute("CREATE TEMP TABLE first_generation (x)").ok());
    }
    // Eight opens at creation and eight replacements make 16; the idle count shows that the new
    // ones are ready.
    ASSERT_TRUE(eventually([&] { return manager->connects.load() >= 16 && pool->state().idle == 8u; }));
    std::vector<db::PooledConnection> later;
    // Holding all eight at once makes them distinct; returning each before the next get() could
    // check the same one repeatedly.
    for (int i = 0; i < 8; ++i) {
        auto c = pool->get();
        ASSERT_TRUE(c.ok()) << c.error().to_string();
        later.push_back(std::move(c).value());
    }
    for (auto& c : later) {
        EXPECT_EQ(**c->query_int64("SELECT count(*) FROM temp.sqlite_master WHERE name = 'first_generation'"),
                  0);
        // These settings belong to the connection, not the file, so a replacement has them only if
        // it went through configure_connection as well.
        EXPECT_EQ(pragma(*c, "foreign_keys"), 1);
        EXPECT_EQ(pragma(*c, "synchronous"), 2);
        EXPECT_EQ(pragma(*c, "busy_timeout"), 5000);
    }
}

TEST(Pool, IdleConnectionsAreClosedAndReplaced) {
    TempDir dir;
    auto settings = quick();
    settings.idle_timeout = 60ms;
    auto manager = std::make_shared<SwitchableManager>(dir / "p.db");
    auto pool = *db::Pool::create(manager, settings);
    // A count above the initial eight means that at least one connection was reopened.
    EXPECT_TRUE(eventually([&] { return manager->connects.load() > 8; }));
    // Waited for separately, because the count can dip below eight between a close and its
    // replacement.
    EXPECT_TRUE(eventually([&] { return pool->state().connections == 8u; }));
}

TEST(Pool, TimeOutReportsTheLastBackgroundError) {
    TempDir dir;
    auto settings = quick();
    settings.max_lifetime = 50ms;
    auto manager = std::make_shared<SwitchableManager>(dir / "p.db");
    auto pool = *db::Pool::create(manager, settings);
    LogCapture log;
    // Set only after create(), which needs working opens, and after the capture starts, so the
    // first failure is logged into it.
    manager->failing = true;
    // Every connection expires and reopening fails.
    ASSERT_TRUE(eventually([&] { return pool->state().connections == 0u; }));
    auto c = pool->get();
    ASSERT_FALSE(c.ok());
    EXPECT_EQ(c.error().to_string(),
              "データベース接続エラー: timed out after 300 ms waiting for a database connection; "
              "last error: unable to open database file");
    auto errors = log.lines_of("sorrelwick::db::pool");
    ASSERT_FALSE(errors.empty());
    // Only the first line is compared, as the number of retries depends on timing.
    EXPECT_EQ(
        errors.front(),
        "ERROR sorrelwick::db::pool: failed to open a database connection: unable to open database file");

    // The pool recovers once opening works again.
    manager->failing = false;
    // No polling needed: get() itself waits up to 300 ms for a reopened connection.
    auto again = pool->get();
    EXPECT_TRUE(again.ok());
}

TEST(Pool, CreationFailsWithTheOpenError) {
    TempDir dir;
    // A regular file where the path needs a directory makes every open fail.
    write_file(dir / "file", "not a folder");
    LogCapture log;
    auto start = std::chrono::steady_clock::now();
    // Default settings, not quick(), so the 5 s bound below is held against the ordinary time-out.
    auto pool = db::Pool::create(manager_for(dir / "file" / "p.db"), db::PoolSettings{});
    ASSERT_FALSE(pool.ok());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);  // no need to sit out the time-out
    EXPECT_EQ(pool.error().code(), "database");
    EXPECT_EQ(pool.error().to_string(),
              "データベース接続エラー: failed to open a database connection: unable to open database file");
}

TEST(Pool, ConnectionsAreSharedAcrossThreads) {
    TempDir dir;
    auto pool = *db::open_database(dir / "p.db", quick());
    {
        auto c = *pool->get();
        ASSERT_TRUE(c->execute("CREATE TABLE n (v INTEGER)").ok());
    }
    std::vector<std::thread> workers;
    std::atomic<int> failures{0};
    // Twice as many threads as connections, so some have to wait their turn. 16 threads with 20
    // inserts each give the 320 rows counted at the end.
    for (int t = 0; t < 16; ++t)
        workers.emplace_back([&] {
            for (int i = 0; i < 20; ++i) {
                auto c = pool->get();
                // A failed check-out is counted without touching the missing connection.
                if (!c || !(*c)->execute("INSERT INTO n VALUES (1)").ok()) ++failures;
            }
        });
    for (auto& w : workers) w.join();
    EXPECT_EQ(failures.load(), 0);
    auto c = *pool->get();
    EXPECT_EQ(**c->query_int64("SELECT count(*) FROM n"), 320);
}

TEST(Pool, ConnectionOutlivingThePoolIsClosedSafely) {
    TempDir dir;
    // The optional lets the handle outlive the block that owns the pool and be destroyed at a
    // chosen point, when there is no pool left to return to.
    std::optional<db::PooledConnection> kept;
    {
        auto pool = *db::Pool::create(manager_for(dir / "p.db"), quick());
        kept.emplace(*pool->get());
    }
    EXPECT_TRUE((*kept)->execute("SELECT 1").ok());
    kept.reset();
}
