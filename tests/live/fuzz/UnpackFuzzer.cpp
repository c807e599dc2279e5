// libFuzzer target: one received frame of arbitrary bytes through the codec.
// Every message that comes out must be of a handled kind, found again from
// its own text; every text handed to the sink comes with its own "cmd" name.

#include "BiliApiUtil.h"
#include "Logger.h"
#include "ManualClock.h"

#include <cstdlib>

// The codec's throttled log lines read the time; a clock that stands still
// keeps the target free of the system clock's timer thread.
Clock& Clock::Get()
{
    static ManualClock clock;
    return clock;
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Logger::Options options;
    options.level = LogLevel::Off;
    options.asynchronous = false;
    Logger::Init(options);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::span<const uint8_t> frame(data, size);
    const BiliApiUtil::TextSink sink = [](std::string_view cmd, std::string_view text) {
        if (cmd != BiliApiUtil::FindCommandName(text).value_or(std::string_view())) std::abort();
    };
    for (const auto& [kind, text] : BiliApiUtil::Unpack(frame, sink)) {
        if (static_cast<int>(kind) < BiliApiUtil::kFirstHandledKind || kind != BiliApiUtil::GetLiveCommand(text))
            std::abort();
    }
    return 0;
}
