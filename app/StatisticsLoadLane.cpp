#include "StatisticsLoadLane.h"

#include "Logger.h"

#include <boost/asio/post.hpp>

#include <exception>
#include <utility>

StatisticsLoadLane::StatisticsLoadLane() = default;

StatisticsLoadLane::~StatisticsLoadLane()
{
    threads_.stop();
    threads_.join();
}

void StatisticsLoadLane::Post(int slot, std::function<void(std::uint64_t ticket)> run, std::function<void()> dropped)
{
    std::uint64_t ticket = 0;
    {
        std::lock_guard lock(mutex_);
        ticket = ++newest_[slot];
    }
    boost::asio::post(threads_, [this, slot, ticket, run = std::move(run), dropped = std::move(dropped)] {
        try {
            if (IsNewest(slot, ticket))
                run(ticket);
            else
                dropped();
        } catch (const std::exception& e) {
            LOG_ERROR("Statistics load failed: {}", e.what());
        } catch (...) {
            LOG_ERROR("Statistics load failed: unknown exception");
        }
    });
}

bool StatisticsLoadLane::IsNewest(int slot, std::uint64_t ticket)
{
    std::lock_guard lock(mutex_);
    return newest_[slot] == ticket;
}
