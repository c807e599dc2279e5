#include "DataBaseReaders.h"

#include <utility>

DataBaseReaders::DataBaseReaders(Opener open) : open_(std::move(open)) {}

DataBaseReaders::~DataBaseReaders() = default;

std::shared_ptr<SQLite::Database> DataBaseReaders::Borrow()
{
    std::unique_ptr<SQLite::Database> connection;
    {
        std::lock_guard lock(mutex_);
        if (!idle_.empty()) {
            connection = std::move(idle_.back());
            idle_.pop_back();
        }
    }
    // Opened outside the lock: the key derivation must not hold up others.
    if (!connection) connection = std::make_unique<SQLite::Database>(open_());
    return {connection.release(), [this](SQLite::Database* lent) { GiveBack(lent); }};
}

std::size_t DataBaseReaders::Idle() const
{
    std::lock_guard lock(mutex_);
    return idle_.size();
}

void DataBaseReaders::GiveBack(SQLite::Database* connection)
{
    std::unique_ptr<SQLite::Database> returned(connection);
    std::lock_guard lock(mutex_);
    if (idle_.size() < kMaxIdle) idle_.push_back(std::move(returned));
    // else closed here: more readers ran at once than are worth keeping
}
