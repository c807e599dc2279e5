#include "CommandTestSupport.h"

#include "BilibiliConfig.h"
#include "CommandOutput.h"
#include "CommandSinks.h"
#include "Config.h"
#include "DataBase.h"
#include "RobotHooks.h"
#include "WaitUntil.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <thread>

namespace {

// The history database of the test process starts empty on every run.
class FreshDatabase : public ::testing::Environment {
public:
    void SetUp() override { std::filesystem::remove(DataBase::kFileName); }
};
[[maybe_unused]] const auto* const freshDatabase = ::testing::AddGlobalTestEnvironment(new FreshDatabase);

}  // namespace

void PrintTo(const Said& said, std::ostream* os) { *os << "\"" << said.text << "\" to " << said.replyMid; }

void CommandTest::SetUp()
{
    setenv("TZ", "CST-8", 1);
    tzset();
    SetLocalNow(2026, 4, 15);
    static std::uint64_t nextRoom = 5000;
    roomId_ = ++nextRoom;
    BilibiliConfig::GetInstance().SetRoomId(roomId_);
    ASSERT_TRUE(DataBase::GetInstance().CreateTables());
    const nlohmann::json account = {{"code", 0}, {"data", {{"isLogin", true}, {"mid", kRobotUid}, {"uname", "robot"}}}};
    BilibiliConfig::GetInstance().HandleAccountReply(account.dump());
    const nlohmann::json room = {{"code", 0}, {"data", {{"uid", kAnchorUid}, {"room_id", roomId_}}}};
    BilibiliConfig::GetInstance().HandleRoomReply(room.dump());

    CommandOutput::SetSayHook([this](const std::string& text, std::uint64_t replyMid) {
        std::lock_guard lock(mutex_);
        spoken_.push_back({text, replyMid});
    });
    CommandOutput::SetWelcomeHook([this](const User& user) {
        std::lock_guard lock(mutex_);
        welcomed_.push_back(user);
    });
}

void CommandTest::TearDown()
{
    CommandOutput::SetSayHook(nullptr);
    CommandOutput::SetWelcomeHook(nullptr);
    CommandSinks::SetSendChatHook(nullptr);
    CommandSinks::SetShowDanmakuHook(nullptr);
    RobotHooks::SetRobotRunningHook(nullptr);
    Config::GetInstance().SetWelcomePaused(false);
}

std::chrono::system_clock::time_point CommandTest::Local(int year, int month, int day, int hour, int minute, int second)
{
    std::tm utc{};
    utc.tm_year = year - 1900;
    utc.tm_mon = month - 1;
    utc.tm_mday = day;
    utc.tm_hour = hour;
    utc.tm_min = minute;
    utc.tm_sec = second;
    return std::chrono::system_clock::from_time_t(timegm(&utc)) - std::chrono::hours(8);
}

void CommandTest::SetLocalNow(int year, int month, int day, int hour, int minute, int second)
{
    clock_.SetNow(Local(year, month, day, hour, minute, second));
}

User CommandTest::Viewer(std::uint64_t uid, const std::string& name, std::uint32_t guardLevel)
{
    User user;
    user.SetUid(uid);
    user.SetUname(name);
    user.SetGuardLevel(guardLevel);
    return user;
}

bool CommandTest::Feed(BiliLiveCommandBase& command, const std::string& json)
{
    simdjson::dom::parser parser;
    simdjson::dom::element root;
    if (parser.parse(json).get(root)) {
        ADD_FAILURE() << "fixture is no JSON: " << json;
        return false;
    }
    const bool parsed = command.Parse(root);
    DataBase::FlushPending();  // the rows it wrote are readable from here on
    return parsed;
}

std::vector<Said> CommandTest::Spoken()
{
    std::lock_guard lock(mutex_);
    return spoken_;
}

std::vector<User> CommandTest::Welcomed()
{
    std::lock_guard lock(mutex_);
    return welcomed_;
}

bool CommandTest::WaitForSpoken(std::size_t count)
{
    return WaitUntil([&] { return Spoken().size() >= count; }, std::chrono::seconds(5));
}

PacedQueue::PacedQueue() : run_(std::make_shared<RobotRun>(BilibiliConfig::GetInstance().GetRoomId()))
{
    MessageDeque::Options options;
    options.send = [this](const DanmuQueueItem& item) {
        std::lock_guard lock(mutex_);
        sent_.push_back(item);
        return true;
    };
    options.waitGap = [this](std::chrono::milliseconds) { WaitGap(); };
    queue_ = std::make_unique<MessageDeque>(Config::GetInstance(), std::move(options));
    RobotHooks::SetRobotRunningHook([] { return true; });
    RobotHooks::SetCurrentRunHook([run = run_] { return run; });
    CommandOutput::SetSayHook(nullptr);
    CommandOutput::SetQueue(queue_.get());
}

PacedQueue::~PacedQueue()
{
    CommandOutput::SetQueue(nullptr);
    {
        std::lock_guard lock(mutex_);
        open_ = true;
    }
    changed_.notify_all();
    queue_.reset();
    RobotHooks::SetRobotRunningHook(nullptr);
    RobotHooks::SetCurrentRunHook(nullptr);
}

void PacedQueue::Stop()
{
    run_->End();
    queue_->Clear();
}

void PacedQueue::LetOneGapPass()
{
    {
        std::lock_guard lock(mutex_);
        ++passes_;
    }
    changed_.notify_all();
}

std::vector<DanmuQueueItem> PacedQueue::Sent() const
{
    std::lock_guard lock(mutex_);
    return sent_;
}

void PacedQueue::WaitGap()
{
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return open_ || passes_ > 0; });
    if (passes_ > 0) --passes_;
}
