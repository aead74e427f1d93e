// Our own connection pool: a fixed number of configured connections, opened
// and renewed by one maintenance thread, handed out one user at a time.
//
// Nothing here waits without a bound: creating the pool and every check-out
// stop at the connection time-out and report the last background error.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <thread>

#include "db/sqlite.h"
#include "error.h"

namespace db {

struct PoolSettings {
    std::size_t max_size = 8;
    std::chrono::milliseconds connection_timeout = std::chrono::seconds(30);
    std::chrono::milliseconds max_lifetime = std::chrono::seconds(1800);
    std::chrono::milliseconds idle_timeout = std::chrono::seconds(600);
    std::chrono::milliseconds maintenance_interval = std::chrono::seconds(30);
};

// Makes and tests connections for the pool; called on the pool's threads.
class ConnectionManager {
  public:
    virtual ~ConnectionManager() = default;
    virtual Result<Connection> connect() const = 0;
    // Run on every check-out; a failing connection is discarded.
    virtual Result<void> is_valid(Connection& conn) const = 0;
    // Run when a connection is given back; a broken one is not reused.
    virtual bool has_broken(Connection& conn) const = 0;
};

class Pool;

// A checked-out connection; going out of scope gives it back.
class PooledConnection {
  public:
    PooledConnection(PooledConnection&&) noexcept;
    PooledConnection& operator=(PooledConnection&&) noexcept;
    PooledConnection(const PooledConnection&) = delete;
    PooledConnection& operator=(const PooledConnection&) = delete;
    ~PooledConnection();

    Connection& operator*() { return *conn_; }
    Connection* operator->() { return conn_.get(); }

    struct Shared;

  private:
    friend class Pool;
    PooledConnection(std::shared_ptr<Shared> pool, std::unique_ptr<Connection> conn,
                     std::chrono::steady_clock::time_point created);
    void give_back();

    std::shared_ptr<Shared> pool_;
    std::unique_ptr<Connection> conn_;
    std::chrono::steady_clock::time_point created_;
};

class Pool {
  public:
    // Opens `max_size` connections before answering. The first failed open,
    // or the time-out, ends creation with a Pool error.
    static Result<std::shared_ptr<Pool>> create(std::shared_ptr<const ConnectionManager> manager,
                                                PoolSettings settings = {});
    ~Pool();
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;

    // Waits up to the connection time-out for an idle connection.
    Result<PooledConnection> get();

    struct State {
        std::size_t connections;  // open, idle or handed out
        std::size_t idle;
    };
    State state() const;

  private:
    explicit Pool(std::shared_ptr<PooledConnection::Shared> shared);
    std::shared_ptr<PooledConnection::Shared> shared_;
    std::thread maintenance_;
};

}  // namespace db
