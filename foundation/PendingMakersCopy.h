#pragma once

// The maker's answer about its copy of an account's settings, on its way:
// a load that stops waiting for it leaves the rest of the download running
// and hands this on, so that an answer that comes later is still used. The
// answer is delivered once, from the thread that downloads; whoever asks
// for it gets it at once when it is already here.

#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <source_location>
#include <string>

// What the maker's server said about its copy.
struct MakersCopy {
    enum class State { Copy, None, Failed };
    State state = State::Failed;
    nlohmann::json document;  // Copy: the copy, without any provisional mark
    std::string text;         // Copy: the text to store
};

class PendingMakersCopy {
public:
    using Done = std::function<void(const MakersCopy&)>;

    // The answer; a second one is ignored.
    void Deliver(MakersCopy copy);
    // The answer, when it came within `limit`.
    std::optional<MakersCopy> WaitFor(std::chrono::milliseconds limit,
                                      std::source_location caller = std::source_location::current());
    // Calls `done` once with the answer: at once (on this thread) when it is
    // here, otherwise on the delivering thread when it comes. One caller only.
    void OnAnswer(Done done);

private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::optional<MakersCopy> copy_;
    Done done_;
};
