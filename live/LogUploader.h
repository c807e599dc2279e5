#pragma once

// Forwards the raw JSON text of the room's live messages to the maker's
// log-ingest service. The codec offers it every decoded text, from the robot
// thread and from TBB workers at once. Until uploading is enabled Submit
// returns at once; the sending side is added behind this facade.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>

class LogUploader {
public:
    static LogUploader& GetInstance();

    // Offers one live-message JSON text; never waits for the network.
    void Submit(std::string_view line);

    // Sees every submitted text before anything is filtered (tests, tools).
    // An empty function removes it. Called on the submitting thread.
    using Observer = std::function<void(std::string_view)>;
    void SetObserver(Observer observer);

    LogUploader(const LogUploader&) = delete;
    LogUploader& operator=(const LogUploader&) = delete;

private:
    LogUploader() = default;

    std::atomic<bool> enabled_{false};  // off until the start-up configuration turns it on
    std::atomic<bool> hasObserver_{false};
    std::mutex observerMutex_;
    std::shared_ptr<const Observer> observer_;
};
