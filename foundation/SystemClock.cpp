#include "SystemClock.h"

#include "IoManager.h"
#include "Logger.h"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

namespace {

class TimerCall final : public ScheduledCall, public std::enable_shared_from_this<TimerCall> {
public:
    explicit TimerCall(boost::asio::io_context& io) : timer_(io) {}

    void Start(Clock::Duration delay, std::function<void()> call)
    {
        timer_.expires_after(delay);
        timer_.async_wait([self = shared_from_this(), call = std::move(call)](const boost::system::error_code& ec) {
            if (ec) return;  // cancelled
            call();
        });
    }

    // Cancelling from any thread: the timer belongs to the shared I/O thread.
    void Cancel() override
    {
        boost::asio::post(timer_.get_executor(), [self = shared_from_this()] { self->timer_.cancel(); });
    }

private:
    boost::asio::steady_timer timer_;
};

}  // namespace

std::shared_ptr<ScheduledCall> SystemClock::Schedule(Duration delay, std::function<void()> call)
{
    auto timer = std::make_shared<TimerCall>(IoManager::GetInstance().GetIoContext());
    timer->Start(delay, std::move(call));
    return timer;
}
