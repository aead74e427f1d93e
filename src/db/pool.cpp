/*
 * Keeps up to a set number of database connections open and lends each to one borrower at a time.
 * A single maintenance thread opens connections and closes idle ones that are too old, while get
 * only takes from the idle queue and waits when it is empty. Both sides meet in Shared, under one
 * mutex. A lent connection holds a share of that state, so it can be given back even after the
 * Pool is gone. Destroying the Pool stops and joins the thread before the idle connections are
 * closed.
 */
#include "db/pool.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

#include "log/log.h"

namespace db {

namespace {

constexpr std::string_view kTarget = "sorrelwick::db::pool";

using Clock = std::chrono::steady_clock;

// 30000 ms reads "30 s", while 1500 ms is no whole number of seconds and stays "1500 ms".
std::string describe(std::chrono::milliseconds d) {
    if (d.count() % 1000 == 0) return std::to_string(d.count() / 1000) + " s";
    return std::to_string(d.count()) + " ms";
}

std::string timed_out(std::chrono::milliseconds after, const std::optional<std::string>& last_error) {
    std::string text = "timed out after " + describe(after) + " waiting for a database connection";
    if (last_error) text += "; last error: " + *last_error;
    return text;
}

// SQLite's own message, without the display prefix the error adds for the page.
std::string plain_text(const AppError& e) {
    if (auto* d = e.get_if<AppError::Database>()) return d->message;
    return e.to_string();
}

}  // namespace

// `manager` and `settings` never change and are read without the lock; the counters, flags and
// queue need `mutex`.
struct PooledConnection::Shared {
    Shared(std::shared_ptr<const ConnectionManager> m, PoolSettings s) : manager(std::move(m)), settings(s) {}

    struct Idle {
        std::unique_ptr<Connection> conn;
        // The opening time travels with the connection through each loan, while `idle_since`
        // starts afresh at each return.
        Clock::time_point created;
        Clock::time_point idle_since;
    };

    const std::shared_ptr<const ConnectionManager> manager;
    const PoolSettings settings;

    mutable std::mutex mutex;
    std::condition_variable available;    // an idle connection, or a new error
    std::condition_variable maintenance;  // work for the maintenance thread
    std::deque<Idle> idle;
    // A connection still being opened is not counted. The limit holds because only the maintenance
    // thread opens any, one at a time.
    std::size_t open = 0;  // idle plus handed out
    bool opening = false;  // the maintenance thread is opening one
    bool stopping = false;
    // Only grows, unlike `last_error`, which a successful open clears. Pool::create uses it to
    // notice a failure during the first filling.
    std::uint64_t failures = 0;
    std::optional<std::string> last_error;

    bool expired(Clock::time_point created, Clock::time_point now) const {
        return now - created >= settings.max_lifetime;
    }

    void run_maintenance();
    void give_back(std::unique_ptr<Connection> conn, Clock::time_point created);
};

void PooledConnection::Shared::run_maintenance() {
    std::unique_lock lock(mutex);
    // The delay starts at 200 ms and doubles after each failure, 400 then 800, up to the
    // maintenance interval. A success resets it.
    auto retry_delay =
        std::min<std::chrono::milliseconds>(std::chrono::milliseconds(200), settings.maintenance_interval);
    auto next_reap = Clock::now() + settings.maintenance_interval;
    while (!stopping) {
        auto now = Clock::now();
        if (now >= next_reap) {
            std::vector<Idle> closing;
            for (auto it = idle.begin(); it != idle.end();) {
                if (expired(it->created, now) || now - it->idle_since >= settings.idle_timeout) {
                    closing.push_back(std::move(*it));
                    it = idle.erase(it);
                    --open;
                } else {
                    ++it;
                }
            }
            next_reap = now + settings.maintenance_interval;
            if (!closing.empty()) {
                lock.unlock();
                closing.clear();  // sqlite3_close outside the lock
                lock.lock();
                // The lock was released meanwhile, so `stopping` and `open` have to be read again.
                continue;
            }
        }
        if (open < settings.max_size) {
            opening = true;
            lock.unlock();
            // Done without the lock, so that borrowers can take and return connections during a
            // slow open.
            auto conn = manager->connect();
            auto created = Clock::now();
            if (!conn)
                logging::error(kTarget, "failed to open a database connection: " + plain_text(conn.error()));
            lock.lock();
            opening = false;
            if (conn) {
                idle.push_back(Idle{std::make_unique<Connection>(std::move(conn).value()), created, created});
                ++open;
                last_error.reset();
                retry_delay = std::min<std::chrono::milliseconds>(std::chrono::milliseconds(200),
                                                                  settings.maintenance_interval);
                available.notify_all();
                continue;
            }
            ++failures;
            last_error = plain_text(conn.error());
            // Lets Pool::create report the failure at once. A caller in get finds the queue still
            // empty and goes on waiting until its deadline.
            available.notify_all();
            // The predicate looks at `stopping` alone, so a returned connection's wake-up does not
            // cut the delay short, but shutdown does.
            maintenance.wait_for(lock, retry_delay, [&] { return stopping; });
            retry_delay = std::min(retry_delay * 2, settings.maintenance_interval);
            continue;
        }
        // The pool is full here, so the thread sleeps until the next clean-up, a freed place or
        // shutdown.
        maintenance.wait_until(lock, next_reap, [&] { return stopping || open < settings.max_size; });
    }
}

void PooledConnection::Shared::give_back(std::unique_ptr<Connection> conn, Clock::time_point created) {
    auto now = Clock::now();
    bool keep = !manager->has_broken(*conn);
    std::unique_lock lock(mutex);
    // After shutdown nothing would empty the queue again, so a late return is closed instead of
    // queued.
    if (keep && !stopping && !expired(created, now)) {
        idle.push_back(Idle{std::move(conn), created, now});
        available.notify_one();
        return;
    }
    --open;
    maintenance.notify_one();
    lock.unlock();
    conn.reset();
}

PooledConnection::PooledConnection(std::shared_ptr<Shared> pool, std::unique_ptr<Connection> conn,
                                   Clock::time_point created)
    : pool_(std::move(pool)), conn_(std::move(conn)), created_(created) {}

PooledConnection::PooledConnection(PooledConnection&& other) noexcept
    : pool_(std::move(other.pool_)), conn_(std::move(other.conn_)), created_(other.created_) {}

PooledConnection& PooledConnection::operator=(PooledConnection&& other) noexcept {
    if (this != &other) {
        // The connection held so far goes back first; merely overwriting it would close it while
        // its place stayed counted in `open`.
        give_back();
        pool_ = std::move(other.pool_);
        conn_ = std::move(other.conn_);
        created_ = other.created_;
    }
    return *this;
}

PooledConnection::~PooledConnection() {
    give_back();
}

void PooledConnection::give_back() {
    // A moved-from object has null pointers and returns nothing, so each loan is given back once.
    if (pool_ && conn_) pool_->give_back(std::move(conn_), created_);
    pool_.reset();
    conn_.reset();
}

Pool::Pool(std::shared_ptr<PooledConnection::Shared> shared) : shared_(std::move(shared)) {
    // The plain pointer stays valid because the Pool holds `shared_` and its destructor joins the
    // thread.
    maintenance_ = std::thread([s = shared_.get()] { s->run_maintenance(); });
}

Pool::~Pool() {
    {
        std::lock_guard lock(shared_->mutex);
        // Set under the mutex, so the thread cannot miss it between testing its condition and
        // going to sleep.
        shared_->stopping = true;
    }
    shared_->maintenance.notify_all();
    shared_->available.notify_all();
    // Joined before the queue is emptied, since a connect in progress may still add one last
    // connection.
    if (maintenance_.joinable()) maintenance_.join();
    // Declared outside the block so that the connections close after the lock is released.
    std::deque<PooledConnection::Shared::Idle> closing;
    {
        std::lock_guard lock(shared_->mutex);
        shared_->open -= shared_->idle.size();
        closing.swap(shared_->idle);
    }
}

Result<std::shared_ptr<Pool>> Pool::create(std::shared_ptr<const ConnectionManager> manager,
                                           PoolSettings settings) {
    // With a limit of 0, create would succeed at once and get could never be served.
    if (settings.max_size == 0) return AppError::pool("a pool needs at least one connection");
    auto shared = std::make_shared<PooledConnection::Shared>(std::move(manager), settings);
    std::shared_ptr<Pool> pool(new Pool(shared));
    auto deadline = Clock::now() + settings.connection_timeout;
    std::unique_lock lock(shared->mutex);
    bool filled = shared->available.wait_until(
        lock, deadline, [&] { return shared->open >= settings.max_size || shared->failures > 0; });
    if (filled && shared->failures == 0) return pool;
    std::string text = shared->failures > 0
                           ? "failed to open a database connection: " + shared->last_error.value_or("")
                           : timed_out(settings.connection_timeout, shared->last_error);
    // The Pool's destructor locks this same mutex, so holding it here would deadlock.
    lock.unlock();
    pool.reset();  // stops the maintenance thread before the error is returned
    return AppError::pool(std::move(text));
}

Result<PooledConnection> Pool::get() {
    auto& s = *shared_;
    auto deadline = Clock::now() + s.settings.connection_timeout;
    std::unique_lock lock(s.mutex);
    for (;;) {
        if (!s.idle.empty()) {
            // Taken from the front and returned at the back, so the connections are used in turn.
            auto item = std::move(s.idle.front());
            s.idle.pop_front();
            lock.unlock();
            auto valid = s.manager->is_valid(*item.conn);
            if (valid) return PooledConnection(shared_, std::move(item.conn), item.created);
            logging::error(kTarget, "database connection failed its check: " + plain_text(valid.error()));
            item.conn.reset();
            lock.lock();
            // A connection that failed its check gives up its place, and the thread opens a
            // replacement. The deadline was set once, so another round does not extend it.
            --s.open;
            s.maintenance.notify_one();
            continue;
        }
        if (s.open < s.settings.max_size) s.maintenance.notify_one();
        // A connection that arrives just as the time runs out is still taken, because the queue is
        // looked at again before giving up.
        if (s.available.wait_until(lock, deadline) == std::cv_status::timeout && s.idle.empty()) {
            return AppError::pool(timed_out(s.settings.connection_timeout, s.last_error));
        }
    }
}

Pool::State Pool::state() const {
    std::lock_guard lock(shared_->mutex);
    return {shared_->open, shared_->idle.size()};
}

}  // namespace db
