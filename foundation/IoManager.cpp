#include "IoManager.h"

#include "Endpoints.h"
#include "Logger.h"
#include "TlsClientContext.h"

#include <boost/system/system_error.hpp>

IoManager& IoManager::GetInstance()
{
    static IoManager instance;
    return instance;
}

IoManager::IoManager(std::chrono::milliseconds restartPause)
    : sslContext_(Tls::MakeClientContext(Endpoints::Get().ExtraCaFile())),
      restartPause_(restartPause)
{
    workGuard_.emplace(boost::asio::make_work_guard(ioContext_));
    thread_ = std::thread([this] { Run(); });
}

IoManager::~IoManager()
{
    {
        std::lock_guard lock(mutex_);
        running_ = false;
        workGuard_.reset();
        ioContext_.stop();
    }
    if (thread_.joinable()) thread_.join();
    LOG_INFO("IoManager destroyed");
}

boost::asio::io_context& IoManager::GetIoContext()
{
    std::lock_guard lock(mutex_);
    return ioContext_;
}

boost::asio::ssl::context& IoManager::GetSslContext()
{
    std::lock_guard lock(mutex_);
    return sslContext_;
}

void IoManager::Run()
{
    int failures = 0;
    while (running_) {
        try {
            ioContext_.run();
            if (!running_) break;
            LOG_WARNING("IoManager io_context::run() returned unexpectedly, restarting...");
        } catch (const boost::system::system_error& e) {
            LOG_ERROR("IoManager run error: {}", e.what());
        } catch (const std::exception& e) {
            LOG_ERROR("IoManager unexpected exception: {}", e.what());
        } catch (...) {
            LOG_ERROR("IoManager unknown exception");
        }
        if (!running_) break;
        if (++failures >= kMaxFailures) {
            LOG_ERROR("IoManager exceeded {} consecutive failures, giving up", kMaxFailures);
            break;
        }
        LOG_WARNING("IoManager restarting io_context (failure #{})...", failures);
        ioContext_.restart();
        std::this_thread::sleep_for(restartPause_);
    }
    LOG_INFO("IoManager thread exited");
}
