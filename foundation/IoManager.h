#pragma once

// The shared I/O thread: one io_context run for the life of the process,
// plus the TLS client context every HTTP(S) request uses. The context is
// restarted 100 ms after run() returns or throws; the tenth failure in the
// life of the process ends the thread.

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl/context.hpp>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <thread>

class IoManager {
public:
    static IoManager& GetInstance();

    boost::asio::io_context& GetIoContext();
    boost::asio::ssl::context& GetSslContext();

    // A separately owned manager (tests of the restart rule); the pause
    // between restarts is the 100 ms of production unless given.
    explicit IoManager(std::chrono::milliseconds restartPause = std::chrono::milliseconds(100));
    ~IoManager();
    IoManager(const IoManager&) = delete;
    IoManager& operator=(const IoManager&) = delete;

    static constexpr int kMaxFailures = 10;

private:
    void Run();

    std::atomic<bool> running_{true};
    boost::asio::ssl::context sslContext_;
    boost::asio::io_context ioContext_;
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> workGuard_;
    std::chrono::milliseconds restartPause_;
    std::thread thread_;
    std::mutex mutex_;
};
