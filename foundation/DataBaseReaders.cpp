#include "DataBaseReaders.h"

#include <utility>

DataBaseReaders::DataBaseReaders(Opener open, std::function<void()> onIdle)
    : open_(std::move(open)),
      onIdle_(std::move(onIdle))
{
}

DataBaseReaders::~DataBaseReaders() = default;

std::shared_ptr<SQLite::Database> DataBaseReaders::Borrow()
{
    std::unique_ptr<SQLite::Database> connection;
    {
        std::lock_guard lock(mutex_);
        ++lent_;
        if (!idle_.empty()) {
            connection = std::move(idle_.back());
            idle_.pop_back();
        }
    }
    // Opened outside the lock: the key derivation must not hold up others.
    if (!connection) {
        try {
            connection = std::make_unique<SQLite::Database>(open_());
        } catch (...) {
            GiveBack(nullptr);
            throw;
        }
    }
    return {connection.release(), [this](SQLite::Database* lent) { GiveBack(lent); }};
}

std::size_t DataBaseReaders::Idle() const
{
    std::lock_guard lock(mutex_);
    return idle_.size();
}

std::unique_lock<std::mutex> DataBaseReaders::TryHoldStill()
{
    std::unique_lock lock(mutex_);
    if (lent_ > 0) lock.unlock();
    return lock;
}

void DataBaseReaders::GiveBack(SQLite::Database* connection)
{
    std::unique_ptr<SQLite::Database> returned(connection);
    bool idle = false;
    {
        std::lock_guard lock(mutex_);
        if (returned && idle_.size() < kMaxIdle) idle_.push_back(std::move(returned));
        // else closed below: more readers ran at once than are worth keeping
        idle = --lent_ == 0;
    }
    if (idle && onIdle_) onIdle_();
}
