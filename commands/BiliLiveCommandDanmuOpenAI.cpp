// The AI reply: a danmaku holding the wake word goes to the maker's chat
// service; the answer comes back later and is queued as a reply to the viewer.
// Every answer the maker writes must leave through the outgoing queue, one
// danmaku every 1.5 s or so, so the questions asked are bounded by that pace,
// not by the maker's speed: at most kChatsAtOnce questions are out at a time,
// one per viewer, and a question's place comes back only once its answer has
// left the queue (sent, or dropped there). A question that brings no answer
// out (no reply, a refusal, an unreadable one, an answer dropped) holds its
// place a pause longer, so a failing maker is asked less than a working one;
// while the maker keeps giving no answer the pause doubles, round by round,
// up to kOpenAILongestPauseAfterFailure, and an answer it gives resets it,
// also one the queue then drops (its run ended at 停止): the maker worked.
// A question asked while every place is taken is not asked. An answer may
// wait for its turn up to the queue's bound counted from the viewer's
// danmaku, not from the maker's answer.

#include "BiliLiveCommandDanmu.h"

#include "BiliRequestHeader.h"
#include "Clock.h"
#include "CommandOutput.h"
#include "Config.h"
#include "LogThrottle.h"
#include "Logger.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <set>

namespace {

constexpr std::size_t kChatsAtOnce = BiliLiveCommandDanmu::kOpenAIQuestionsAtOnce;
constexpr Clock::Duration kPauseAfterFailure = BiliLiveCommandDanmu::kOpenAIPauseAfterFailure;
constexpr Clock::Duration kLongestPause = BiliLiveCommandDanmu::kOpenAILongestPauseAfterFailure;

// The viewers whose questions wait for the maker's answer, and the pace the
// maker's last answers set; any thread.
struct WaitingViewers {
    std::mutex mutex;
    std::set<std::uint64_t> uids;
    // A round: the questions asked after the pause was last set (on the
    // program's clock; one asked at that very moment is of the round before,
    // as is every question of one burst). The first question of a round the
    // maker gives no answer to sets the pause the round's places are held:
    // the first pause, or twice the last one while the maker gave no answer
    // in between; an answer it gives ends the failing.
    bool failing = false;
    Clock::SteadyTime pauseSetAt{};
    Clock::Duration pause = kPauseAfterFailure;

    // How long a place taken at `askedAt` is held after the maker gave its question no answer.
    Clock::Duration PauseAfterFailure(Clock::SteadyTime askedAt)
    {
        std::lock_guard lock(mutex);
        if (failing && askedAt <= pauseSetAt) return pause;  // its round's pause is set
        pause = failing ? std::min(pause * 2, kLongestPause) : kPauseAfterFailure;
        failing = true;
        pauseSetAt = Clock::Get().SteadyNow();
        LOG_THROTTLED(LogLevel::Warning, "The maker's chat gave no answer: its places wait {} s",
                      std::chrono::duration_cast<std::chrono::seconds>(pause).count());
        return pause;
    }

    void MakerAnswered()
    {
        std::lock_guard lock(mutex);
        failing = false;
        pause = kPauseAfterFailure;
    }
};

WaitingViewers& Waiting()
{
    static auto* const waiting = new WaitingViewers;  // completions may come during the process's end
    return *waiting;
}

// One question's place, given back once: at once, after a pause, or when
// the last copy of the completions holding it goes (a question never asked
// or never answered).
class Place {
public:
    Place(std::uint64_t viewerUid, Clock::SteadyTime takenAt) : viewerUid_(viewerUid), takenAt_(takenAt) {}
    ~Place() { GiveBack(); }
    Place(const Place&) = delete;
    Place& operator=(const Place&) = delete;

    void GiveBack()
    {
        if (givenBack_.exchange(true)) return;
        WaitingViewers& waiting = Waiting();
        std::lock_guard lock(waiting.mutex);
        waiting.uids.erase(viewerUid_);
    }

    Clock::SteadyTime TakenAt() const { return takenAt_; }

private:
    const std::uint64_t viewerUid_;
    const Clock::SteadyTime takenAt_;  // when its question was asked
    std::atomic<bool> givenBack_{false};
};

// Takes a place for `viewerUid`; nothing when every place is taken or the
// viewer holds one.
std::shared_ptr<Place> TakePlace(std::uint64_t viewerUid)
{
    WaitingViewers& waiting = Waiting();
    std::lock_guard lock(waiting.mutex);
    if (waiting.uids.size() >= kChatsAtOnce || !waiting.uids.insert(viewerUid).second) return nullptr;
    return std::make_shared<Place>(viewerUid, Clock::Get().SteadyNow());
}

// Gives `place` back now when its answer was sent, later otherwise (on the
// clock's thread): the first pause after an answer the queue dropped, the
// maker's pause after no answer.
void EndQuestion(const std::shared_ptr<Place>& place, BiliLiveCommandDanmu::OpenAIAnswerEnd end)
{
    using End = BiliLiveCommandDanmu::OpenAIAnswerEnd;
    if (end == End::Sent) return place->GiveBack();
    const Clock::Duration pause =
        end == End::Dropped ? kPauseAfterFailure : Waiting().PauseAfterFailure(place->TakenAt());
    Clock::Get().Schedule(pause, [place] { place->GiveBack(); });
}

// The answer text of a chat reply, its line feeds made blanks; nothing (a
// failure logged) when there is none to send. An empty answer is none: it
// posts nothing, and a maker that keeps giving it is failing.
std::optional<std::string> ReadAnswer(const std::optional<CommandSinks::ChatReply>& reply)
{
    if (!reply) return std::nullopt;
    if (reply->code != 200) {
        LOG_THROTTLED(LogLevel::Warning, "Async chat failed: Code={}, Message={}", reply->code, reply->message);
        return std::nullopt;
    }
    nlohmann::json data;
    try {
        data = nlohmann::json::parse(reply->data);
    } catch (const nlohmann::json::exception& e) {
        LOG_THROTTLED(LogLevel::Error, "Failed to parse AI response data: {}", e.what());
        return std::nullopt;
    }
    if (!data.is_object()) return std::nullopt;
    const auto content = data.find("ai_content");
    if (content == data.end() || !content->is_string()) return std::nullopt;
    std::string answer = content->get<std::string>();
    if (answer.empty()) return std::nullopt;
    std::replace(answer.begin(), answer.end(), '\n', ' ');
    return answer;
}

}  // namespace

void BiliLiveCommandDanmu::HandleOpenAI(const std::string& text, const User& user)
{
    Config& config = Config::GetInstance();
    if (!config.GetIsOpenAIEnable()) return;
    // The robot never answers its own danmaku.
    if (user.GetUid() == BiliRequestHeader::GetInstance().GetCookie().GetDedeUserID()) return;

    CommandSinks::ChatRequest request;
    request.uid = config.GetRobotUID();
    request.userName = user.GetUname();
    request.roomId = std::to_string(config.GetRoomId());
    request.systemPrompt = config.GetOpenAISystemPrompt();
    request.wakeWord = config.GetOpenAIWakeWord();
    request.content = text;
    const std::uint64_t viewerUid = user.GetUid();
    const Clock::SteadyTime askedAt = Clock::Get().SteadyNow();
    auto place = TakePlace(viewerUid);
    if (!place) {
        LOG_THROTTLED(LogLevel::Warning,
                      "AI reply skipped for {}: at most {} questions wait for answers at once, one per viewer",
                      user.GetUname(), kChatsAtOnce);
        return;
    }
    // The place goes with the completion and then with the answer's end in
    // the outgoing queue; a completion dropped without running (nothing was
    // asked) gives it back at once.
    const bool sent = CommandSinks::SendChat(
        request, [viewerUid, askedAt, place = std::move(place)](std::optional<CommandSinks::ChatReply> reply) {
            OnOpenAIReply(reply, viewerUid, askedAt, [place](OpenAIAnswerEnd end) { EndQuestion(place, end); });
        });
    if (!sent) LOG_THROTTLED(LogLevel::Warning, "No chat service connected; AI reply skipped for {}", user.GetUname());
}

void BiliLiveCommandDanmu::OnOpenAIReply(const std::optional<CommandSinks::ChatReply>& reply, std::uint64_t viewerUid,
                                         Clock::SteadyTime askedAt, OpenAIAnswerEnded ended)
{
    const std::optional<std::string> answer = ReadAnswer(reply);
    if (!answer) {
        if (ended) ended(OpenAIAnswerEnd::NoAnswer);
        return;
    }
    Waiting().MakerAnswered();  // whether or not its run still goes on to post it
    MessageDeque::Ended left;
    if (ended)
        left = [ended = std::move(ended)](bool sent) {
            ended(sent ? OpenAIAnswerEnd::Sent : OpenAIAnswerEnd::Dropped);
        };
    CommandOutput::Say(*answer, viewerUid, std::move(left), askedAt);
}
