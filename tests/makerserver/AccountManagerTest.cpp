#include "AccountManager.h"

#include "LogCapture.h"
#include "ManualClock.h"
#include "PoolWaitCheck.h"
#include "RunOnSharedPool.h"
#include "ScopedClock.h"
#include "SessionBase.h"
#include "SharedThreadPool.h"
#include "StandInMakerServer.h"
#include "WaitUntil.h"

#include <gtest/gtest.h>
#include <boost/asio/post.hpp>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

using namespace std::chrono_literals;
using Answer = StandInMakerServer::Answer;
using Completion = AccountManager::Completion;

namespace {

// The completions of requests. Shared with the completions themselves,
// which may come after a test has stopped waiting.
class Outcomes : public std::enable_shared_from_this<Outcomes> {
public:
    struct Call {
        std::optional<Response> result;
        std::thread::id thread;
    };

    static std::shared_ptr<Outcomes> Make() { return std::make_shared<Outcomes>(); }

    Completion Sink()
    {
        return [self = shared_from_this()](std::optional<Response> result) {
            {
                std::lock_guard lock(self->mutex_);
                self->calls_.push_back({std::move(result), std::this_thread::get_id()});
            }
            self->changed_.notify_all();
        };
    }

    bool WaitFor(size_t count, std::chrono::milliseconds timeout = 5s)
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return calls_.size() >= count; });
    }

    std::vector<Call> Calls() const
    {
        std::lock_guard lock(mutex_);
        return calls_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Call> calls_;
};

std::string PemOf(EVP_PKEY* key, bool privateKey)
{
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
    if (privateKey) {
        PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
    } else {
        PEM_write_bio_PUBKEY(bio.get(), key);
    }
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(length));
}

using KeyHandle = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

// Polls the log until `count` lines contain `part`: late completions write
// their line on a pool thread.
bool WaitForLog(const LogCapture& log, LogLevel level, const std::string& part, std::chrono::milliseconds timeout = 5s,
                int count = 1)
{
    return WaitUntil([&] { return log.CountContaining(level, part) >= count; }, timeout);
}

// The maker's sealed `answer`, sent with HTTP status 404.
StandInMakerServer::Answer UnderHttp404(StandInMakerServer::Answer answer)
{
    answer.httpStatus = 404;
    return answer;
}

std::string Describe(const std::optional<Response>& result)
{
    if (!result) return "(empty)";
    return std::to_string(result->code) + " [" + result->message + "] [" + result->data + "]";
}

}  // namespace

class AccountManagerTest : public ::testing::Test {
protected:
    // Distinct limits, so each blocking form shows it waits for its own.
    static constexpr AccountManager::WaitLimits kLimits{450ms, 150ms, 300ms};

    void SetUp() override
    {
        savedStageLimit_ = GetDefaultHttpStageLimit();
        SetDefaultHttpStageLimit(3s);
        ASSERT_TRUE(manager.Init(maker.Host(), maker.Port(), maker.PublicKeyPem(), maker.AppToken()));
    }
    void TearDown() override { SetDefaultHttpStageLimit(savedStageLimit_); }

    // Runs one asynchronous action and waits for its single completion.
    std::optional<Response> Await(const std::function<void(Completion)>& start)
    {
        auto outcomes = Outcomes::Make();
        start(outcomes->Sink());
        EXPECT_TRUE(outcomes->WaitFor(1)) << log.Dump();
        const auto calls = outcomes->Calls();
        EXPECT_EQ(calls.size(), 1u);
        return calls.empty() ? std::nullopt : calls[0].result;
    }

    LogCapture log;
    StandInMakerServer maker;
    AccountManager manager{kLimits};
    std::chrono::milliseconds savedStageLimit_{};
};

TEST_F(AccountManagerTest, EnvelopeIsByteExactForEveryAction)
{
    struct Case {
        const char* action;
        std::function<void(AccountManager&, Completion)> send;
        std::string inner;
    };
    const std::vector<Case> cases = {
        {"chat",
         [](AccountManager& m, Completion done) {
             m.ChatAsync(42, "观众\"A", "12345", "你是助手", "小助手", "小助手 你好/\\", std::move(done));
         },
         R"({"action":"chat","data":"{\"content\":\"小助手 你好/\\\\\",\"room_id\":\"12345\",\"system_prompt\":\"你是助手\",\"uid\":42,\"user_name\":\"观众\\\"A\",\"wake_word\":\"小助手\"}","live_room_id":"12345","uid":42})"},
        {"download_config", [](AccountManager& m, Completion done) { m.DownloadConfigAsync(7, std::move(done)); },
         R"({"action":"download_config","data":"","live_room_id":"","uid":7})"},
        {"upload_config",
         [](AccountManager& m, Completion done) {
             m.UploadConfigAsync(7, R"({"b":[1,2],"名":"值"})", std::move(done));
         },
         R"({"action":"upload_config","data":"{\"b\":[1,2],\"名\":\"值\"}","live_room_id":"","uid":7})"},
        {"topic",
         [](AccountManager& m, Completion done) { m.GetDailyTopicAsync(18446744073709551615ULL, std::move(done)); },
         R"({"action":"topic","data":"","live_room_id":"","uid":18446744073709551615})"},
        {"login", [](AccountManager& m, Completion done) { m.LoginAsync(7, "12345", std::move(done)); },
         R"({"action":"login","data":"","live_room_id":"12345","uid":7})"},
        {"sync_offline", [](AccountManager& m, Completion done) { m.SyncOfflineAsync(7, "12345", std::move(done)); },
         R"({"action":"sync_offline","data":"12345","live_room_id":"","uid":7})"},
        {"set_authorization_code",
         [](AccountManager& m, Completion done) {
             m.SetAuthorizationCodeAsync("67890", "0123456789ABCDEF0123456789ABCDEF", std::move(done));
         },
         R"({"action":"set_authorization_code","data":"{\"authorization_code\":\"0123456789ABCDEF0123456789ABCDEF\",\"live_room_id\":\"67890\"}","live_room_id":"67890","uid":0})"},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.action);
        maker.ClearRequests();
        auto outcomes = Outcomes::Make();
        c.send(manager, outcomes->Sink());
        ASSERT_TRUE(outcomes->WaitFor(1)) << log.Dump();
        const auto calls = outcomes->Calls();
        EXPECT_EQ(Describe(calls[0].result), "200 [] []");
        EXPECT_NE(calls[0].thread, std::this_thread::get_id());

        const auto requests = maker.Requests();
        ASSERT_EQ(requests.size(), 1u);
        const auto& request = requests[0];
        ASSERT_EQ(request.openError, "");
        EXPECT_EQ(request.action, c.action);
        EXPECT_EQ(request.inner, c.inner);
        EXPECT_TRUE(request.innerCanonical);
        EXPECT_TRUE(request.bodyCanonical);
        EXPECT_TRUE(request.tokenAccepted);
        EXPECT_EQ(request.contentType, "application/json");
        EXPECT_EQ(request.body, std::string(R"({"app_token":")") + maker.AppToken() + R"(","encrypted_payload":")" +
                                    request.payloadBase64 + R"(","encrypted_session_key":")" +
                                    request.sessionKeyBase64 + R"("})");
        // A 2048-bit modulus: 256 sealed bytes; IV, ciphertext and tag.
        EXPECT_EQ(request.sessionKeyBase64.size(), 344u);
        EXPECT_EQ(request.payloadBase64.size(), 4 * ((12 + c.inner.size() + 16 + 2) / 3));
    }
    EXPECT_EQ(log.Count(LogLevel::Debug, "Sending encrypted request: action=topic, uid=18446744073709551615"), 1);
}

TEST_F(AccountManagerTest, EveryRequestHasItsOwnSessionKey)
{
    ASSERT_TRUE(Await([&](Completion done) { manager.LoginAsync(7, "1", std::move(done)); }));
    ASSERT_TRUE(Await([&](Completion done) { manager.LoginAsync(7, "1", std::move(done)); }));
    const auto requests = maker.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].inner, requests[1].inner);
    EXPECT_NE(requests[0].sessionKeyBase64, requests[1].sessionKeyBase64);
    EXPECT_NE(requests[0].payloadBase64, requests[1].payloadBase64);
}

TEST_F(AccountManagerTest, AnswersBecomeResponses)
{
    const std::vector<std::pair<Answer, std::string>> cases = {
        {Answer::Payload(200, "好", R"({"ai_content": "你好", "n": [1, 2]})"),
         R"(200 [好] [{"ai_content":"你好","n":[1,2]}])"},
        {Answer::Payload(200, std::nullopt, R"("plain \"text\"")"), R"(200 [] [plain "text"])"},
        {Answer::Payload(200, std::nullopt, "7"), "200 [] [7]"},
        {Answer::Payload(200, "m", "null"), "200 [m] []"},
        {Answer::Payload(404, "not found"), "404 [not found] []"},
        {Answer::Rejected(), "401 [Authentication failed] []"},
        {Answer::Rejected("令牌无效"), "401 [令牌无效] []"},
    };
    for (const auto& [answer, expected] : cases) {
        SCOPED_TRACE(expected);
        maker.Script("topic", answer);
        EXPECT_EQ(Describe(Await([&](Completion done) { manager.GetDailyTopicAsync(1, std::move(done)); })), expected);
    }
    EXPECT_EQ(log.CountContaining(LogLevel::Error, ""), 0) << log.Dump();
}

TEST_F(AccountManagerTest, UnusableAnswersGiveNothingAndTheClientGoesOn)
{
    struct Case {
        const char* name;
        Answer answer;
        LogLevel level;
        const char* line;
    };
    const std::vector<Case> cases = {
        {"wrong tag", Answer::Broken(Answer::Kind::WrongTag), LogLevel::Error, "Failed to parse response: "},
        {"truncated payload", Answer::Broken(Answer::Kind::Truncated), LogLevel::Error, "Failed to parse response: "},
        {"other key", Answer::Broken(Answer::Kind::OtherKey), LogLevel::Error, "Failed to parse response: "},
        {"not JSON", Answer::Raw("<html>busy</html>"), LogLevel::Error, "Failed to parse response: "},
        {"no success", Answer::Raw(R"({"encrypted_payload":"AAAA"})"), LogLevel::Error, "Failed to parse response: "},
        {"success not boolean", Answer::Raw(R"({"success":"true"})"), LogLevel::Error, "Failed to parse response: "},
        {"no payload", Answer::Raw(R"({"success":true})"), LogLevel::Error, "Failed to parse response: "},
        {"payload without code", Answer::PayloadText(R"({"message":"x"})"), LogLevel::Error,
         "Failed to parse response: "},
        {"code not a number", Answer::PayloadText(R"({"code":"200"})"), LogLevel::Error, "Failed to parse response: "},
        {"payload not JSON", Answer::PayloadText("ok"), LogLevel::Error, "Failed to parse response: "},
        {"HTTP 401", Answer::HttpError(401), LogLevel::Warning, "Failed to get response from server"},
        {"HTTP 500", Answer::HttpError(500), LogLevel::Warning, "Failed to get response from server"},
        // Only a download takes 404 for an answer.
        {"HTTP 404", Answer::HttpError(404), LogLevel::Warning, "Failed to get response from server"},
    };
    std::vector<std::shared_ptr<Outcomes>> all;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log.Clear();
        maker.Script("login", c.answer);
        auto outcomes = Outcomes::Make();
        all.push_back(outcomes);
        manager.LoginAsync(7, "12345", outcomes->Sink());
        ASSERT_TRUE(outcomes->WaitFor(1)) << log.Dump();
        EXPECT_EQ(Describe(outcomes->Calls()[0].result), "(empty)");
        EXPECT_EQ(log.CountContaining(c.level, c.line), 1) << log.Dump();
    }
    maker.Script("login", Answer::Payload(200, "back"));
    EXPECT_EQ(Describe(Await([&](Completion done) { manager.LoginAsync(7, "12345", std::move(done)); })),
              "200 [back] []");
    for (const auto& outcomes : all) EXPECT_EQ(outcomes->Calls().size(), 1u);
}

// A flood of chat requests (a room full of viewers asking the AI) that all
// fail: within a second each failure's lines come once per call site, not
// once per request.
TEST_F(AccountManagerTest, AFloodOfFailedRequestsWritesOneLineASecondPerCallSite)
{
    ManualClock clock;  // still: the whole flood falls within one second
    const ScopedClock installed{clock};
    const std::vector<std::pair<const char*, Answer>> cases = {
        {"wrong tag", Answer::Broken(Answer::Kind::WrongTag)},
        {"not JSON", Answer::Raw("<html>busy</html>")},
        {"HTTP 500", Answer::HttpError(500)},
        {"rejected", Answer::Rejected("no")},
    };
    constexpr std::size_t kRequests = 40;
    for (const auto& [name, answer] : cases) {
        SCOPED_TRACE(name);
        log.Clear();
        maker.Script("chat", answer);
        auto outcomes = Outcomes::Make();
        for (std::size_t i = 0; i < kRequests; ++i)
            manager.ChatAsync(42, "观众", "12345", "你是助手", "小助手", "小助手 你好", outcomes->Sink());
        ASSERT_TRUE(outcomes->WaitFor(kRequests)) << log.Dump();
        for (const auto& [site, lines] : log.CountPerCallSite(LogLevel::Info))
            EXPECT_EQ(lines, 1) << site << "\n" << log.Dump();
    }
}

// The decrypted payload can carry the account's settings, an authorization
// code among them: a reply that does not parse is named by the position
// where reading stopped, never quoted.
TEST_F(AccountManagerTest, UnreadableReplyIsNamedByPositionNeverQuoted)
{
    const std::string cut = R"({"code":200,"data":{"robotAuthorizationCode":"7C3D9E1FA0B24C68)";
    const std::string at = "Failed to parse response: syntax error at byte " + std::to_string(cut.size() + 1);
    for (const Answer& answer : {Answer::PayloadText(cut), Answer::Raw(cut)}) {
        log.Clear();
        maker.Script("download_config", answer);
        std::string out = "previous";
        EXPECT_EQ(Describe(manager.DownloadConfig(7, out)), "(empty)");
        EXPECT_EQ(log.Count(LogLevel::Error, at), 1) << log.Dump();
        EXPECT_EQ(log.Dump().find("7C3D9E1F"), std::string::npos) << log.Dump();
    }
}

TEST_F(AccountManagerTest, ServerThatNeverAnswersEndsInNothing)
{
    SetDefaultHttpStageLimit(200ms);
    maker.Script("sync_offline", Answer::Silent());
    EXPECT_EQ(Describe(Await([&](Completion done) { manager.SyncOfflineAsync(7, "12345", std::move(done)); })),
              "(empty)");
    EXPECT_EQ(log.Count(LogLevel::Warning, "Failed to get response from server"), 1) << log.Dump();
}

TEST_F(AccountManagerTest, ServerCertificateIsVerified)
{
    maker.SetConnectFault(ConnectFault::UntrustedCert);
    EXPECT_EQ(Describe(Await([&](Completion done) { manager.LoginAsync(7, "12345", std::move(done)); })), "(empty)");
    EXPECT_TRUE(maker.Requests().empty());
    EXPECT_EQ(log.CountContaining(LogLevel::Error, "SSL Handshake error for 127.0.0.1: "), 1) << log.Dump();
    EXPECT_EQ(log.Count(LogLevel::Warning, "Failed to get response from server"), 1) << log.Dump();
}

TEST_F(AccountManagerTest, CompletionRunsOnceEvenWhenItThrows)
{
    for (const Answer& answer : {Answer::Payload(200), Answer::Broken(Answer::Kind::WrongTag)}) {
        log.Clear();
        maker.Script("login", answer);
        auto calls = std::make_shared<std::atomic<int>>(0);
        manager.LoginAsync(7, "12345", [calls](std::optional<Response>) {
            ++*calls;
            throw std::runtime_error("caller failed");
        });
        ASSERT_TRUE(WaitForLog(log, LogLevel::Error, "caller failed")) << log.Dump();
        // The client still works, and the throwing completion was not called again.
        EXPECT_TRUE(Await([&](Completion done) { manager.GetDailyTopicAsync(7, std::move(done)); }));
        EXPECT_EQ(calls->load(), 1);
    }
}

// A caller waits for the requests it started, not for those before them; a
// request counts as finished once its completion has returned, also when
// that completion throws.
TEST_F(AccountManagerTest, WaitCoversTheRequestsFromItsMarkOn)
{
    maker.Script("login", Answer::Silent());
    manager.LoginAsync(7, "12345", {});
    ASSERT_TRUE(maker.WaitForRequests(1, 5s));

    const std::uint64_t first = manager.NextRequestNumber();
    maker.Script("upload_config", Answer::Payload(200).After(100ms));
    std::atomic<bool> uploaded{false};
    manager.UploadConfigAsync(7, "{}", [&](std::optional<Response> answer) { uploaded = answer.has_value(); });
    manager.SyncOfflineAsync(7, "12345", [](std::optional<Response>) { throw std::runtime_error("caller failed"); });
    EXPECT_TRUE(manager.WaitForRequestsFrom(first, 5s)) << log.Dump();
    EXPECT_TRUE(uploaded);
    EXPECT_TRUE(log.Contains(LogLevel::Error, "Maker request completion failed: caller failed")) << log.Dump();
    EXPECT_FALSE(manager.WaitForRequestsFrom(first - 1, 50ms)) << "the unanswered login is still out";
}

TEST_F(AccountManagerTest, BlockingFormsGiveUpAtTheirLimits)
{
    struct Case {
        const char* action;
        std::chrono::milliseconds limit;
        const char* line;
        std::function<std::optional<Response>(AccountManager&)> call;
    };
    std::string out = "previous";
    const std::vector<Case> cases = {
        {"download_config", kLimits.downloadConfig, "DownloadConfig request timeout",
         [&](AccountManager& m) { return m.DownloadConfig(7, out); }},
        // A caller's shorter limit (a start that has a document at hand) wins.
        {"download_config", 200ms, "DownloadConfig request timeout",
         [&](AccountManager& m) { return m.DownloadConfig(7, out, 200ms); }},
        {"topic", kLimits.dailyTopic, "GetDailyTopic request timeout",
         [](AccountManager& m) { return m.GetDailyTopic(7); }},
        {"set_authorization_code", kLimits.authorizationCode, "SetAuthorizationCode request timeout",
         [](AccountManager& m) { return m.SetAuthorizationCode("67890", "0123456789ABCDEF0123456789ABCDEF"); }},
    };
    // The requests given up on stay open until the stage limit ends them;
    // they are awaited at the end, so none logs into a later test.
    SetDefaultHttpStageLimit(2s);
    const std::uint64_t first = manager.NextRequestNumber();
    int lateAnswers = 0;
    for (const Case& c : cases) {
        for (const Answer& answer :
             {Answer::Silent(), Answer::Payload(200, "late", R"({"a":1})").After(c.limit + 400ms)}) {
            SCOPED_TRACE(c.action);
            const int timeoutsBefore = log.Count(LogLevel::Error, c.line);
            maker.Script(c.action, answer);
            const auto start = std::chrono::steady_clock::now();
            const auto result = c.call(manager);
            const auto elapsed = std::chrono::steady_clock::now() - start;
            EXPECT_EQ(Describe(result), "(empty)");
            EXPECT_GE(elapsed, c.limit);
            EXPECT_LT(elapsed, c.limit + 1s);
            EXPECT_EQ(log.Count(LogLevel::Error, c.line) - timeoutsBefore, 1) << log.Dump();
        }
        // The late answer still arrives and is dropped.
        EXPECT_TRUE(WaitForLog(log, LogLevel::Debug, "Request successful: code=200, message=late", 5s, ++lateAnswers))
            << log.Dump();
    }
    EXPECT_EQ(out, "previous");
    EXPECT_TRUE(manager.WaitForRequestsFrom(first, 10s)) << log.Dump();
    EXPECT_GE(log.CountContaining(LogLevel::Warning, "Failed to get response from server"), 1) << log.Dump();
}

TEST_F(AccountManagerTest, BlockingFormsReturnTheAnswer)
{
    struct Case {
        Answer answer;
        std::string expected;
        std::string out;
    };
    const std::vector<Case> cases = {
        {Answer::Payload(200, "", R"({"thanksGiftTimeout": 5})"), R"(200 [] [{"thanksGiftTimeout":5}])",
         R"({"thanksGiftTimeout":5})"},
        {Answer::Payload(404, "none", R"({"a":1})"), R"(404 [none] [{"a":1}])", "previous"},
        // Under the maker's HTTP 404 its sealed payload says whether it holds
        // a copy; a 404 whose body is not the maker's sealed reply (a proxy's
        // page, another host's or path's answer, an envelope that does not
        // open) says nothing.
        {Answer::HttpError(404), R"(200 [ok] [{"sealed":true}])", R"({"sealed":true})"},
        {UnderHttp404(Answer::Payload(404, "none")), "404 [none] []", "previous"},
        {UnderHttp404(Answer::Payload(200, "ok")), "200 [ok] []", ""},
        {Answer::Raw("not found", 404), "(empty)", "previous"},
        {Answer::Raw("", 404), "(empty)", "previous"},
        {Answer::Raw(R"({"success":false,"message":"no such route"})", 404), "(empty)", "previous"},
        {[] {
             Answer answer = Answer::Broken(Answer::Kind::OtherKey);
             answer.httpStatus = 404;
             return answer;
         }(),
         "(empty)", "previous"},
        {Answer::Broken(Answer::Kind::WrongTag), "(empty)", "previous"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        maker.Script("download_config", c.answer);
        std::string out = "previous";
        EXPECT_EQ(Describe(manager.DownloadConfig(7, out)), c.expected);
        EXPECT_EQ(out, c.out);
    }
    maker.Script("topic", Answer::Payload(200, "", R"([{"title":"话题"}])"));
    EXPECT_EQ(Describe(manager.GetDailyTopic(7)), R"(200 [] [[{"title":"话题"}]])");
    maker.Script("set_authorization_code", Answer::Payload(500, "taken"));
    EXPECT_EQ(Describe(manager.SetAuthorizationCode("1", "2")), "500 [taken] []");
}

TEST_F(AccountManagerTest, BlockingFormAnswersWhileEveryPoolThreadIsBusy)
{
    // Every thread of the shared pool (four) waits, as callers of the
    // blocking forms on the pool may: the answer must still come in.
    constexpr int kPoolThreads = 4;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> busy{0};
    for (int i = 0; i < kPoolThreads; ++i) {
        boost::asio::post(GetSharedThreadPool(), [released, &busy] {
            ++busy;
            released.wait();
        });
    }
    ASSERT_TRUE(WaitUntil([&] { return busy == kPoolThreads; }));
    maker.Script("download_config", Answer::Payload(200, "", R"({"a":1})"));
    std::string out;
    const auto result = manager.DownloadConfig(7, out);
    release.set_value();
    EXPECT_EQ(Describe(result), R"(200 [] [{"a":1}])");
}

TEST_F(AccountManagerTest, UnusableKeyLeavesRequestsRefused)
{
    KeyHandle ec(EVP_EC_gen("P-256"), &EVP_PKEY_free);
    KeyHandle rsa(EVP_RSA_gen(2048), &EVP_PKEY_free);
    ASSERT_TRUE(ec && rsa);
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "Public key file is empty"},
        {"not a key", "Failed to read RSA public key: "},
        {"-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n", "Failed to read RSA public key: "},
        {PemOf(ec.get(), false), "Failed to read RSA public key: "},
        {PemOf(rsa.get(), true), "Failed to read RSA public key: "},
    };
    for (const auto& [pem, line] : cases) {
        SCOPED_TRACE(pem);
        log.Clear();
        ASSERT_TRUE(manager.Init(maker.Host(), maker.Port(), maker.PublicKeyPem(), maker.AppToken()));
        EXPECT_FALSE(manager.Init("other.example", "9443", pem, "t"));
        EXPECT_FALSE(manager.IsInitialized());
        EXPECT_EQ(manager.Host(), "other.example");
        EXPECT_EQ(manager.Port(), "9443");
        EXPECT_EQ(log.CountContaining(LogLevel::Error, line), 1) << log.Dump();

        // Refused at once, on the calling thread, before the call returns.
        std::optional<std::optional<Response>> seen;
        std::thread::id thread;
        manager.LoginAsync(7, "12345", [&](std::optional<Response> result) {
            seen = result;
            thread = std::this_thread::get_id();
        });
        ASSERT_TRUE(seen.has_value());
        EXPECT_FALSE(seen->has_value());
        EXPECT_EQ(thread, std::this_thread::get_id());

        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(manager.GetDailyTopic(7));
        EXPECT_LT(std::chrono::steady_clock::now() - start, kLimits.dailyTopic);
        // Once a request: the second may be held back within the second.
        EXPECT_GE(log.Count(LogLevel::Error, "AccountManagerClient not initialized"), 1);
        EXPECT_EQ(log.Count(LogLevel::Error, "GetDailyTopic request timeout"), 0);
    }
    EXPECT_EQ(maker.Connections(), 0u);
    EXPECT_EQ(log.Count(LogLevel::Info, "AccountManagerClient initialized: 127.0.0.1:" + maker.Port()), 1);
}

TEST_F(AccountManagerTest, KeyTooSmallForTheSessionKeyRefusesTheRequest)
{
    // OAEP with SHA-256 needs 66 bytes of room: a 512-bit key cannot seal 32 bytes.
    KeyHandle small(EVP_RSA_gen(512), &EVP_PKEY_free);
    ASSERT_TRUE(small);
    ASSERT_TRUE(manager.Init(maker.Host(), maker.Port(), PemOf(small.get(), false), maker.AppToken()));
    bool called = false;
    manager.LoginAsync(7, "12345", [&](std::optional<Response> result) {
        called = true;
        EXPECT_FALSE(result);
    });
    EXPECT_TRUE(called);
    EXPECT_EQ(log.CountContaining(LogLevel::Error, "RSA encryption failed: "), 1) << log.Dump();
    EXPECT_EQ(log.Count(LogLevel::Error, "Failed to encrypt session key"), 1);
    EXPECT_EQ(maker.Connections(), 0u);
}

// A test build turns each blocking form, reached on a thread of the shared
// worker pool, into an abort naming the line that called it; the check is on
// the call, also when nothing would keep it waiting long.
TEST_F(AccountManagerTest, BlockingFormsOnTheSharedPoolAbortNamingTheCaller)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ASSERT_TRUE(PoolWaitCheck::AbortsOnPoolWait()) << "the test main switches the check on";
    std::string out;
    const struct {
        const char* name;
        std::function<void()> wait;
    } waits[] = {
        {"DownloadConfig request timeout", [&] { manager.DownloadConfig(1, out); }},
        {"DownloadConfig request timeout", [&] { manager.DownloadConfig(1, out, 100ms); }},
        {"GetDailyTopic request timeout", [&] { manager.GetDailyTopic(1); }},
        {"SetAuthorizationCode request timeout", [&] { manager.SetAuthorizationCode("1", "code"); }},
        {"AccountManager::WaitForRequestsFrom",
         [&] { manager.WaitForRequestsFrom(manager.NextRequestNumber(), 100ms); }},
    };
    for (const auto& [name, wait] : waits) {
        SCOPED_TRACE(name);
        EXPECT_DEATH(RunOnSharedPool(wait), std::string(name) +
                                                " waits on a thread of the shared worker pool, called from "
                                                ".*AccountManagerTest.cpp");
    }
}
