#include "AccountManager.h"
#include "BiliLiveCommandDanmu.h"
#include "BiliRequestHeader.h"
#include "CommandSinks.h"
#include "CommandTestSupport.h"
#include "Config.h"
#include "SessionBase.h"
#include "StandInMakerServer.h"
#include "WaitUntil.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>
#include <thread>

namespace {

using namespace std::chrono_literals;
using Answer = StandInMakerServer::Answer;
using nlohmann::json;

// The AI reply wired to the real maker client, as the application wires it,
// talking to the loopback stand-in of the maker's server.
class AiReplyTest : public CommandTest {
protected:
    void SetUp() override
    {
        CommandTest::SetUp();
        ASSERT_TRUE(manager_.Init(maker_.Host(), maker_.Port(), maker_.PublicKeyPem(), maker_.AppToken()));
        CommandSinks::SetSendChatHook(
            [this](const CommandSinks::ChatRequest& request, CommandSinks::ChatCompletion done) {
                ++sent_;
                {
                    std::lock_guard lock(askingMutex_);
                    if (asking_.count(request.userName) > 0) ++askedTwiceAtOnce_;
                    asking_.insert(request.userName);
                    mostAtOnce_ = std::max(mostAtOnce_, asking_.size());
                }
                manager_.ChatAsync(
                    request.uid, request.userName, request.roomId, request.systemPrompt, request.wakeWord,
                    request.content, [this, done, asker = request.userName](std::optional<Response> response) {
                        {
                            std::lock_guard lock(askingMutex_);
                            asking_.erase(asking_.find(asker));
                        }
                        std::optional<CommandSinks::ChatReply> reply;
                        if (response)
                            reply = CommandSinks::ChatReply{response->code, response->message, response->data};
                        done(reply);
                        ++completed_;
                    });
            });
        const json cookie = {{"buvid3", "b3"},          {"buvid4", "b4"}, {"SESSDATA", "s"},
                             {"bili_jct", "j"},         {"sid", "i"},     {"DedeUserID", std::to_string(kRobotUid)},
                             {"DedeUserID__ckMd5", "m"}};
        ASSERT_TRUE(BiliRequestHeader::GetInstance().SetCookieFromJson(cookie));
        Config& config = Config::GetInstance();
        config.SetIsOpenAIEnable(true);
        config.SetOpenAIWakeWord("小爱");
        config.SetOpenAISystemPrompt("你是直播间的助手");
    }
    void TearDown() override
    {
        Config::GetInstance().SetIsOpenAIEnable(false);
        CommandTest::TearDown();
    }
    // Sends one danmaku to the AI reply and waits until its answer was handled.
    void Ask(const std::string& text, const User& viewer)
    {
        const int before = completed_;
        BiliLiveCommandDanmu::HandleOpenAI(text, viewer);
        WaitUntil([&] { return completed_ != before; }, 5s);
        ASSERT_GT(completed_, before) << log_.Dump();
    }

    StandInMakerServer maker_;
    AccountManager manager_{AccountManager::WaitLimits{}};
    std::atomic<int> sent_{0};
    std::atomic<int> completed_{0};
    // The questions out at the maker's, by viewer name.
    std::mutex askingMutex_;
    std::multiset<std::string> asking_;
    std::size_t mostAtOnce_ = 0;
    int askedTwiceAtOnce_ = 0;
    const User viewer_ = Viewer(55, "观众");
};

TEST_F(AiReplyTest, SendsTheChatObjectAndQueuesTheAnswerForTheViewer)
{
    maker_.Script("chat", Answer::Payload(200, "ok", R"({"ai_content":"第一行\n第二行\n"})"));
    Ask("小爱 今天吃什么", viewer_);

    const auto requests = maker_.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].action, "chat");
    EXPECT_EQ(requests[0].uid, kRobotUid);
    EXPECT_EQ(requests[0].liveRoomId, std::to_string(roomId_));
    EXPECT_EQ(json::parse(requests[0].data), (json{{"uid", kRobotUid},
                                                   {"user_name", "观众"},
                                                   {"room_id", std::to_string(roomId_)},
                                                   {"system_prompt", "你是直播间的助手"},
                                                   {"wake_word", "小爱"},
                                                   {"content", "小爱 今天吃什么"}}));
    EXPECT_EQ(Spoken(), (std::vector<Said>{{"第一行 第二行 ", 55}}));
}

TEST_F(AiReplyTest, RefusedOrUnreadableAnswersSendNothing)
{
    struct Case {
        Answer answer;
        LogLevel level;
        std::string line;  // empty: nothing logged by the reply
    };
    const std::vector<Case> cases = {
        {Answer::Payload(401, "authentication failed"), LogLevel::Warning,
         "Async chat failed: Code=401, Message=authentication failed"},
        {Answer::Payload(500), LogLevel::Warning, "Async chat failed: Code=500, Message="},
        {Answer::Payload(200, "ok", R"("{broken")"), LogLevel::Error, "Failed to parse AI response data: "},
        {Answer::Payload(200, "ok", "{}"), LogLevel::Warning, ""},
        {Answer::Payload(200, "ok", R"({"ai_content":5})"), LogLevel::Warning, ""},
        {Answer::Payload(200, "ok", R"(["ai_content"])"), LogLevel::Warning, ""},
        {Answer::HttpError(502), LogLevel::Warning, ""},
    };
    for (const auto& c : cases) {
        maker_.Script("chat", c.answer);
        LogCapture log;
        Ask("小爱在吗", viewer_);
        // The viewer's place is held until then (the pause grows with each failure in a row).
        clock_.Advance(BiliLiveCommandDanmu::kOpenAILongestPauseAfterFailure);
        if (!c.line.empty()) {
            EXPECT_EQ(log.CountContaining(c.level, c.line), 1) << c.line << "\n" << log.Dump();
        } else {
            EXPECT_EQ(log.CountContaining(LogLevel::Warning, "Async chat failed"), 0);
            EXPECT_EQ(log.CountContaining(LogLevel::Error, "Failed to parse AI response data"), 0);
        }
    }
    EXPECT_TRUE(Spoken().empty());
}

TEST_F(AiReplyTest, NoRequestForTheRobotsOwnDanmakuOrWhileDisabled)
{
    BiliLiveCommandDanmu::HandleOpenAI("小爱 你好", Viewer(kRobotUid, "robot"));
    Config::GetInstance().SetIsOpenAIEnable(false);
    BiliLiveCommandDanmu::HandleOpenAI("小爱 你好", viewer_);
    EXPECT_EQ(sent_, 0);
    // A question asked behind them reaches the maker alone.
    Config::GetInstance().SetIsOpenAIEnable(true);
    maker_.Script("chat", Answer::Payload(200, "ok", R"({"ai_content":"在"})"));
    Ask("小爱 在吗", viewer_);
    const auto requests = maker_.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(json::parse(requests[0].data).value("content", ""), "小爱 在吗");
}

// A flood of wake-word danmaku, 200 from 50 viewers, while the maker takes
// its time: a few questions reach it at once, one per viewer; the rest of
// the flood is not asked and counted in a throttled line. Once answered, a
// viewer is asked for again.
TEST_F(AiReplyTest, AFloodAsksAFewQuestionsAtOnceAndOnePerViewer)
{
    maker_.Script("chat", Answer::Payload(200, "ok", R"({"ai_content":"好"})").After(1500ms));
    LogCapture log;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 200; ++i) {
        const int viewer = i % 50;
        BiliLiveCommandDanmu::HandleOpenAI(
            fmt::format("小爱 第{}问", i),
            Viewer(1000 + static_cast<std::uint64_t>(viewer), fmt::format("观众{}", viewer)));
    }
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
    ASSERT_TRUE(maker_.WaitForRequests(3, 5s));
    WaitUntil([&] { return completed_ == sent_; }, 10s);
    ASSERT_EQ(completed_, sent_);

    {
        std::lock_guard lock(askingMutex_);
        EXPECT_LE(mostAtOnce_, 3u);
        EXPECT_EQ(askedTwiceAtOnce_, 0);
    }
    const auto requests = maker_.Requests();
    EXPECT_GE(requests.size(), 3u);
    EXPECT_LT(requests.size(), 20u);
    EXPECT_EQ(Spoken().size(), requests.size());
    const int skippedLines = log.CountContaining(LogLevel::Warning, "AI reply skipped for ");
    EXPECT_GE(skippedLines, 1);
    EXPECT_LE(skippedLines, 1 + seconds.count()) << log.Dump();

    maker_.Script("chat", Answer::Payload(200, "ok", R"({"ai_content":"在"})"));
    Ask("小爱 还在吗", Viewer(1000, "观众0"));
    EXPECT_EQ(maker_.Requests().size(), requests.size() + 1);
}

// A maker that never answers holds the places only until the client gives
// the questions up, and a pause after: the AI then asks again, it never
// falls silent for good.
TEST_F(AiReplyTest, QuestionsAMakerNeverAnswersGiveTheirPlacesBackAfterAPause)
{
    struct StageLimit {
        std::chrono::milliseconds saved = GetDefaultHttpStageLimit();
        ~StageLimit() { SetDefaultHttpStageLimit(saved); }
    } restored;
    SetDefaultHttpStageLimit(300ms);
    maker_.Script("chat", Answer::Silent());
    for (std::uint64_t viewer = 1; viewer <= 5; ++viewer)
        BiliLiveCommandDanmu::HandleOpenAI("小爱 在吗", Viewer(2000 + viewer, fmt::format("观众{}", viewer)));
    WaitUntil([&] { return completed_ == 3; }, 10s);
    EXPECT_EQ(sent_, 3);
    EXPECT_EQ(completed_, 3);
    EXPECT_TRUE(Spoken().empty());

    maker_.Script("chat", Answer::Payload(200, "ok", R"({"ai_content":"在"})"));
    BiliLiveCommandDanmu::HandleOpenAI("小爱 还在吗", Viewer(2004, "观众4"));
    EXPECT_EQ(sent_, 3);  // within the pause
    clock_.Advance(BiliLiveCommandDanmu::kOpenAILongestPauseAfterFailure);
    Ask("小爱 还在吗", Viewer(2001, "观众1"));
    EXPECT_EQ(sent_, 4);
    EXPECT_EQ(Spoken().size(), 1u);
}

// A flood of wake-word danmaku from new viewers, 200 a second for 20 s (on
// the manual clock, in steps of 100 ms), into the real outgoing queue, one
// of whose danmaku leaves every 1.5 s. Each step waits until the maker has
// answered everything asked, so a maker as fast as can be. The questions
// asked are bounded by the answers that left the queue and the places, not
// by the maker's speed; a maker that fails (an HTTP error, a refusal) is
// asked less still: once per place and pause.
class AiReplyFloodTest : public AiReplyTest {
protected:
    static constexpr int kSteps = 200;
    static constexpr int kPerStep = 20;
    static constexpr int kStepsPerGap = 15;

    // Runs the flood; the number of gaps let pass. With `answersWaiting`
    // an answer waits at every gap, and each gap ends once it has left.
    int Flood(PacedQueue& queue, bool answersWaiting)
    {
        int gaps = 0;
        for (int step = 0; step < kSteps; ++step) {
            for (int i = 0; i < kPerStep; ++i) {
                const auto uid = static_cast<std::uint64_t>(100000 + step * kPerStep + i);
                BiliLiveCommandDanmu::HandleOpenAI("小爱 你好", Viewer(uid, fmt::format("新观众{}", uid)));
            }
            EXPECT_TRUE(WaitUntil([&] { return completed_ == sent_; }, 5s)) << "step " << step;
            clock_.Advance(100ms);
            if (step % kStepsPerGap == kStepsPerGap - 1) {
                const auto sent = queue.Sent().size();
                queue.LetOneGapPass();
                ++gaps;
                if (answersWaiting) {
                    EXPECT_TRUE(WaitUntil([&] { return queue.Sent().size() > sent; }, 5s));
                }
            }
        }
        return gaps;
    }
};

TEST_F(AiReplyFloodTest, AnInstantMakerIsAskedAtThePaceItsAnswersLeaveTheQueue)
{
    maker_.Script("chat", Answer::Payload(200, "ok", R"({"ai_content":"你好"})"));
    PacedQueue queue;
    const int gaps = Flood(queue, true);
    const auto sentAnswers = queue.Sent().size();
    // One answer leaves at once, then one per gap; each frees one place.
    EXPECT_EQ(sentAnswers, static_cast<std::size_t>(gaps + 1));
    EXPECT_LE(maker_.Requests().size(), sentAnswers + BiliLiveCommandDanmu::kOpenAIQuestionsAtOnce);
    EXPECT_EQ(log_.CountContaining(LogLevel::Warning, "Dropped a danmaku"), 0) << log_.Dump();
}

// A wake-word flood of five minutes, 10 new viewers a second (on the manual
// clock), while the maker fails: each round of questions that brings no
// answer out holds the places twice as long as the round before, up to the
// longest pause, so the maker is asked less and less (it was asked at one
// steady rate, 18 times a minute, for the whole flood), never not at all;
// one answer that leaves the queue brings the first pause back.
TEST_F(AiReplyFloodTest, AFailingMakersPauseGrowsWhileItFailsAndAnAnswerResetsIt)
{
    using Danmu = BiliLiveCommandDanmu;
    std::uint64_t nextViewer = 300000;
    const auto askNewViewers = [&](int count) {
        for (int i = 0; i < count; ++i, ++nextViewer)
            Danmu::HandleOpenAI("小爱 你好", Viewer(nextViewer, fmt::format("新观众{}", nextViewer)));
        EXPECT_TRUE(WaitUntil([&] { return completed_ == sent_; }, 5s));
    };
    // An answer leaves the queue, then the maker answers `then`.
    const auto answerLeaves = [&](PacedQueue& queue, const Answer& then) {
        maker_.Script("chat", Answer::Payload(200, "ok", R"({"ai_content":"在"})"));
        const std::uint64_t viewer = nextViewer++;
        const auto sentBefore = queue.Sent().size();
        const int asked = sent_;
        Danmu::HandleOpenAI("小爱 在吗", Viewer(viewer, "答到的观众"));
        ASSERT_EQ(sent_, asked + 1);
        queue.LetOneGapPass();
        ASSERT_TRUE(WaitUntil([&] { return queue.Sent().size() > sentBefore; }, 5s));
        // Its place is back once the answer has left: the same viewer asks again.
        ASSERT_TRUE(WaitUntil(
            [&] {
                Danmu::HandleOpenAI("小爱 还在吗", Viewer(viewer, "答到的观众"));
                return sent_ > asked + 1;
            },
            5s));
        ASSERT_TRUE(WaitUntil([&] { return completed_ == sent_; }, 5s));
        queue.LetOneGapPass();
        // That answer has left once the viewer's place is back: asked again,
        // now with the maker answering `then`.
        maker_.Script("chat", then);
        const int before = sent_;
        ASSERT_TRUE(WaitUntil(
            [&] {
                Danmu::HandleOpenAI("小爱 又在吗", Viewer(viewer, "答到的观众"));
                return sent_ > before;
            },
            5s));
        ASSERT_TRUE(WaitUntil([&] { return completed_ == sent_; }, 5s));
    };
    // An empty answer is none: nothing to post, however the reply reads.
    const Answer failures[] = {Answer::HttpError(500), Answer::Payload(500, "busy"),
                               Answer::Payload(200, "ok", R"({"ai_content":""})")};
    for (const Answer& failure : failures) {
        SCOPED_TRACE(failure.httpStatus == 500 ? "HTTP 500" : failure.code == 500 ? "code 500" : "empty answer");
        PacedQueue queue;
        clock_.Advance(Danmu::kOpenAILongestPauseAfterFailure);  // the places of the case before
        ASSERT_NO_FATAL_FAILURE(answerLeaves(queue, failure));   // a maker that worked until now

        std::vector<std::size_t> perMinute;
        for (int minute = 0; minute < 5; ++minute) {
            const auto before = maker_.Requests().size();
            for (int second = 0; second < 60; ++second) {
                askNewViewers(10);
                clock_.Advance(1s);
            }
            perMinute.push_back(maker_.Requests().size() - before);
        }
        SCOPED_TRACE(::testing::PrintToString(perMinute));
        EXPECT_GE(perMinute.front(), 2 * Danmu::kOpenAIQuestionsAtOnce) << "asked again after the first pause";
        for (std::size_t minute = 1; minute < perMinute.size(); ++minute)
            EXPECT_LE(perMinute[minute], perMinute[minute - 1]);
        EXPECT_LE(perMinute.back(), Danmu::kOpenAIQuestionsAtOnce) << "one round at most";
        EXPECT_LT(perMinute.back(), perMinute.front());
        EXPECT_TRUE(queue.Sent().size() == 2u);  // the answers before the flood alone

        // Never silent for good: within the longest pause it is asked again.
        const auto afterFlood = maker_.Requests().size();
        clock_.Advance(Danmu::kOpenAILongestPauseAfterFailure);
        askNewViewers(1);
        EXPECT_EQ(maker_.Requests().size(), afterFlood + 1);

        // An answer that leaves: the next failures hold the places the first pause only.
        clock_.Advance(Danmu::kOpenAILongestPauseAfterFailure);
        ASSERT_NO_FATAL_FAILURE(answerLeaves(queue, failure));
        askNewViewers(Danmu::kOpenAIQuestionsAtOnce);
        const auto failed = maker_.Requests().size();
        clock_.Advance(Danmu::kOpenAIPauseAfterFailure);
        askNewViewers(1);
        EXPECT_EQ(maker_.Requests().size(), failed + 1) << "asked again after the first pause";
    }
}

// The maker answered, but 停止 dropped the answer before its turn: the
// maker worked, so the round of failures that follows holds the places the
// first pause, not twice it.
TEST_F(AiReplyFloodTest, AnAnswerDroppedAtStopCountsForTheMaker)
{
    using Danmu = BiliLiveCommandDanmu;
    clock_.Advance(Danmu::kOpenAILongestPauseAfterFailure);  // the places of the tests before
    PacedQueue queue;
    maker_.Script("chat", Answer::Payload(200, "ok", R"({"ai_content":"在"})"));
    Ask("小爱 在吗", Viewer(400001, "先到的观众"));  // leaves at once
    ASSERT_TRUE(WaitUntil([&] { return queue.Sent().size() == 1; }, 5s));
    Ask("小爱 在吗", Viewer(400002, "后到的观众"));  // waits for the gap
    queue.Stop();                                    // 停止: that answer is dropped
    EXPECT_EQ(queue.Sent().size(), 1u);

    clock_.Advance(1s);
    maker_.Script("chat", Answer::HttpError(500));
    for (std::uint64_t uid : {400003, 400004}) Ask("小爱 你好", Viewer(uid, "新观众"));
    clock_.Advance(Danmu::kOpenAIPauseAfterFailure);
    const auto before = maker_.Requests().size();
    for (std::uint64_t uid : {400005, 400006, 400007}) Danmu::HandleOpenAI("小爱 你好", Viewer(uid, "新观众"));
    ASSERT_TRUE(WaitUntil([&] { return completed_ == sent_; }, 5s));
    EXPECT_EQ(maker_.Requests().size(), before + Danmu::kOpenAIQuestionsAtOnce)
        << "the places held longer than the first pause" << log_.Dump();
}

// An answer waits for its turn at most the queue's bound counted from the
// viewer's danmaku: one the maker took 50 s to write has 10 s left, not 60.
TEST_F(AiReplyTest, AnAnswersWaitCountsFromTheViewersDanmaku)
{
    PacedQueue queue;
    queue.Queue().AddMessage("前一条", 0);  // its gap holds the send thread
    ASSERT_TRUE(WaitUntil([&] { return queue.Sent().size() == 1; }, 5s));
    maker_.Script("chat", Answer::Payload(200, "ok", R"({"ai_content":"晚到的回答"})").After(300ms));
    BiliLiveCommandDanmu::HandleOpenAI("小爱 在吗", viewer_);
    clock_.Advance(50s);  // before the answer comes
    ASSERT_TRUE(WaitUntil([&] { return completed_ == 1; }, 5s));
    clock_.Advance(11s);
    queue.LetOneGapPass();
    queue.Queue().AddMessage("后一条", 0);
    ASSERT_TRUE(WaitUntil([&] { return queue.Sent().size() == 2; }, 5s));
    const auto sent = queue.Sent();
    EXPECT_EQ(sent[1].text, "后一条");
    EXPECT_EQ(log_.CountContaining(LogLevel::Warning,
                                   "Dropped a danmaku that waited 61 s for its turn (at most 60 s): "
                                   "晚到的回答"),
              1)
        << log_.Dump();
}

}  // namespace
