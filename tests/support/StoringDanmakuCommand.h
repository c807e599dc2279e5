#pragma once

// A stand-in for the danmaku command, for tests and benchmarks of the live
// path beside other work: it reads the message's "text" and stores it as a
// danmaku row of the current room, as the real command does (its replies
// and lookups left out), and counts what it ran. Install it for
// LiveCommand::Danmu with EntityPool::SetCreator; the messages are
// {"cmd":"DANMU_MSG","text":"..."}.

#include "BiliLiveCommandBase.h"
#include "DataBase.h"
#include "User.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

class StoringDanmakuCommand final : public BiliLiveCommandBase {
public:
    // Messages run to their end, over every instance; any thread.
    static std::uint64_t Executed() { return executed_.load(); }

    std::string ToString() const override { return text_; }
    bool Parse(const simdjson::dom::element& root) override
    {
        std::string_view text;
        if (root["text"].get(text)) return false;
        text_.assign(text);
        Execute();
        return true;
    }
    void Execute() override
    {
        User viewer;
        viewer.SetUid(42);
        viewer.SetUname("观众");
        DataBase::GetInstance().AddDanmaku(text_, viewer);
        executed_.fetch_add(1);
    }
    LiveCommand GetCommandType() const override { return LiveCommand::Danmu; }

private:
    static inline std::atomic<std::uint64_t> executed_{0};
    std::string text_;
};
