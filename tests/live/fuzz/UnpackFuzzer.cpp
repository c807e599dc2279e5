// libFuzzer target: one received frame of arbitrary bytes through the codec.
// Every message that comes out must be of a handled kind, found again from
// its own text.

#include "BiliApiUtil.h"
#include "Logger.h"

#include <cstdlib>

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
    for (const auto& [kind, text] : BiliApiUtil::Unpack(frame)) {
        if (static_cast<int>(kind) < BiliApiUtil::kFirstHandledKind || kind != BiliApiUtil::GetLiveCommand(text))
            std::abort();
    }
    return 0;
}
