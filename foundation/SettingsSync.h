#pragma once

// What the settings store needs from the layers above it. The maker-server
// client fills the upload, download and code-registration hooks at start-up,
// the outgoing danmaku queue fills the timed-danmaku re-arm hook, the window
// the settings-thread hook. An empty hook means "not available": the store
// logs it and treats it as no upload, no download, a failed registration or
// no timers to re-arm; without the settings-thread hook the store's posted
// steps wait for the store's own drains (its saves and waits, or a test).

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// One answer of the maker's server: code 200 is success; `data` carries the
// downloaded settings document. A download of a copy the maker does not hold
// is answered with code 200 and no data, or with code 404.
struct MakerAnswer {
    std::int32_t code = 0;
    std::string message;
    std::string data;
};

class SettingsSync {
public:
    // Completion of an upload, on whatever thread delivers the answer; empty
    // when no answer came or it could not be read.
    using UploadDone = std::function<void(std::optional<MakerAnswer>)>;
    // Starts one upload of a settings document and returns at once.
    using UploadHook = std::function<void(std::uint64_t uid, const std::string& document, UploadDone done)>;
    // Blocks, at most `limit` (or its own shorter time limit), for the
    // stored document of `uid`.
    using DownloadHook = std::function<std::optional<MakerAnswer>(std::uint64_t uid, std::chrono::milliseconds limit)>;
    // Blocks (up to its own time limit) while registering a room's code.
    using RegisterCodeHook =
        std::function<std::optional<MakerAnswer>(const std::string& liveRoomId, const std::string& code)>;
    // Stops every timed-danmaku timer, then starts one per id, in the order given.
    using RearmTimedDanmakuHook = std::function<void(const std::vector<std::int32_t>& ids)>;
    // Runs `step` later on the settings thread, the one whose list models
    // show the store's lists (the window's thread): the store's posted steps
    // (answers of other threads) are run there, as a user's edit would be.
    using SettingsThreadHook = std::function<void(std::function<void()> step)>;

    static void SetUploadHook(UploadHook hook);
    static void SetDownloadHook(DownloadHook hook);
    static void SetRegisterCodeHook(RegisterCodeHook hook);
    static void SetRearmTimedDanmakuHook(RearmTimedDanmakuHook hook);
    static void SetSettingsThreadHook(SettingsThreadHook hook);

    // Callers in the store. False / empty when the hook is missing (logged).
    static bool Upload(std::uint64_t uid, const std::string& document, UploadDone done);
    static std::optional<MakerAnswer> Download(std::uint64_t uid, std::chrono::milliseconds limit);
    static std::optional<MakerAnswer> RegisterCode(const std::string& liveRoomId, const std::string& code);
    static void RearmTimedDanmaku(const std::vector<std::int32_t>& ids);
    // Through the hook, or at once on this thread without one.
    static void OnSettingsThread(std::function<void()> step);
    // Through the hook; false, nothing run, without one.
    static bool PostToSettingsThread(std::function<void()> step);
};
