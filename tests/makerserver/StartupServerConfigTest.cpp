// The start-up configuration fetch against two loopback configuration hosts.

#include "AccountManager.h"
#include "BiliRequestHeader.h"
#include "EncryptorUtil.h"
#include "Endpoints.h"
#include "LogCapture.h"
#include "LogUploader.h"
#include "PoolWaitCheck.h"
#include "RunOnSharedPool.h"
#include "StandInHttpServer.h"
#include "StandInIngestServer.h"
#include "StartupServerConfig.h"
#include "WaitUntil.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <thread>

using namespace std::chrono_literals;
using Reply = StandInHttpServer::Reply;

namespace {

const std::string kIngestKey = "config-test-ingest-key";

class StartupServerConfigTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Endpoints::Get().Set("configPrimaryHost", "127.0.0.1:" + std::to_string(primary_.Port()));
        Endpoints::Get().Set("configBackupHost", "127.0.0.1:" + std::to_string(backup_.Port()));
        // The uploader's own fallback endpoint is the ingest stand-in too.
        Endpoints::Get().Set("logIngestHost", EncryptorUtil::Encrypt(ingest_.Host()));
        Endpoints::Get().Set("logIngestPort", EncryptorUtil::Encrypt(std::to_string(ingest_.Port())));
        Endpoints::Get().Set("logIngestKey", EncryptorUtil::Encrypt(kIngestKey));
        LogUploader::Options options;
        options.ids = [] { return std::make_pair(std::uint64_t{1}, std::uint64_t{2}); };
        options.limits.lineWait = 100ms;
        uploader_ = std::make_unique<LogUploader>(options);
    }

    // A configuration file body: the JSON enciphered whole, as published.
    static std::string Body(const nlohmann::json& config) { return EncryptorUtil::Encrypt(config.dump()); }

    nlohmann::json FullConfig(const std::string& host, const std::string& port) const
    {
        return {{"url", EncryptorUtil::Encrypt(host)},
                {"port", EncryptorUtil::Encrypt(port)},
                {"logEnable", true},
                {"logServerUrl", EncryptorUtil::Encrypt(ingest_.Host())},
                {"logServerPort", EncryptorUtil::Encrypt(std::to_string(ingest_.Port()))},
                {"logServerKey", EncryptorUtil::Encrypt(kIngestKey)}};
    }

    bool Fetch(std::string& url, std::string& port, std::chrono::milliseconds limit = 10s)
    {
        return StartupServerConfig::GetServerConfig(url, port, {limit, uploader_.get()});
    }

    StandInHttpServer primary_;
    StandInHttpServer backup_;
    StandInIngestServer ingest_{kIngestKey};
    std::unique_ptr<LogUploader> uploader_;
    LogCapture log_;
};

}  // namespace

TEST_F(StartupServerConfigTest, PrimaryAloneConfiguresApiAndUploader)
{
    const std::string body = Body(FullConfig("maker.example", "8443"));
    primary_.Route("GET", "/test.txt", Reply{.body = body});

    std::string url, port;
    ASSERT_TRUE(Fetch(url, port)) << log_.Dump();
    EXPECT_EQ(url, "maker.example");
    EXPECT_EQ(port, "8443");
    EXPECT_TRUE(backup_.Requests().empty());

    const auto request = primary_.Requests().at(0);
    EXPECT_EQ(request.Header("User-Agent"), BiliRequestHeader::GetInstance().GetUserAgent());
    EXPECT_FALSE(request.Header("Cookie"));
    // The body holds enciphered keys: only its length is logged.
    EXPECT_TRUE(log_.Contains(LogLevel::Debug, "Received encrypted config: " + std::to_string(body.size()) + " bytes"));
    EXPECT_EQ(log_.Dump().find(body), std::string::npos);

    // The uploader was enabled and sends to the configured endpoint.
    ASSERT_TRUE(uploader_->IsRunning());
    uploader_->Submit("DANMU_MSG", R"({"cmd":"DANMU_MSG"})");
    ASSERT_TRUE(ingest_.WaitForCalls(1, 5s));
    EXPECT_TRUE(ingest_.Calls()[0].signatureValid);
}

TEST_F(StartupServerConfigTest, BackupIsAskedOnlyWhenThePrimaryGivesNoResponse)
{
    backup_.Route("GET", "/test.txt", Reply{.body = Body(FullConfig("backup.example", "9000"))});
    // Unrouted: the primary answers 404.
    std::string url, port;
    ASSERT_TRUE(Fetch(url, port));
    EXPECT_EQ(url, "backup.example");
    EXPECT_EQ(port, "9000");
    EXPECT_EQ(primary_.Requests().size(), 1u);
    EXPECT_EQ(backup_.Requests().size(), 1u);
    EXPECT_TRUE(log_.Contains(LogLevel::Error, "Failed to get response from primary URL"));
}

TEST_F(StartupServerConfigTest, BothHostsFailingLeavesTheFallback)
{
    Endpoints::Get().Set("makerHost", "fallback.example");
    Endpoints::Get().Set("makerPort", "7443");
    AccountManager client;
    StartupServerConfig::InitMakerServices(client, {10s, uploader_.get()});

    EXPECT_EQ(client.Host(), "fallback.example");
    EXPECT_EQ(client.Port(), "7443");
    EXPECT_TRUE(log_.Contains(LogLevel::Error, "Failed to get response from primary URL"));
    EXPECT_TRUE(log_.Contains(LogLevel::Error, "Failed to get response from backup URL"));
    EXPECT_TRUE(log_.Contains(LogLevel::Error, "Failed to retrieve server configuration, using fallback values"));
    EXPECT_FALSE(uploader_->IsRunning());
}

TEST_F(StartupServerConfigTest, BodiesThatAreNoUsableConfigurationFail)
{
    nlohmann::json emptyUrl = FullConfig("x", "1");
    emptyUrl["url"] = EncryptorUtil::Encrypt("");
    nlohmann::json plainPort = FullConfig("x", "1");
    plainPort["port"] = "8443";  // not enciphered: never used as a port
    nlohmann::json numberUrl = FullConfig("x", "1");
    numberUrl["url"] = 5;
    const struct {
        std::string body;
        std::string error;
    } cases[] = {
        {"this is not a cipher text", "Error processing config: configuration body does not decipher"},
        {EncryptorUtil::Encrypt("not json"), "Error processing config: "},
        {Body(emptyUrl), "Error processing config: url does not decipher to a value"},
        {Body(plainPort), "Error processing config: port does not decipher to a value"},
        {Body(numberUrl), "Error processing config: "},
        {Body({{"port", EncryptorUtil::Encrypt("1")}}), "Invalid config format - missing url or port"},
        {Body(nlohmann::json::array({1, 2})), "Invalid config format - missing url or port"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        log_.Clear();
        primary_.ClearRequests();
        primary_.Route("GET", "/test.txt", Reply{.body = c.body});
        std::string url = "untouched", port = "untouched";
        EXPECT_FALSE(Fetch(url, port));
        EXPECT_EQ(url, "untouched");
        EXPECT_EQ(port, "untouched");
        EXPECT_EQ(log_.CountContaining(LogLevel::Error, c.error), 1) << log_.Dump();
        EXPECT_EQ(primary_.Requests().size(), 1u);
    }
    EXPECT_TRUE(backup_.Requests().empty());  // a body that fails is not a missing response
}

TEST_F(StartupServerConfigTest, LogUploaderKeysAreAppliedApartFromTheApiPart)
{
    // "logEnable" true without "url": the API part fails, the uploader is enabled
    // (on its built-in endpoint, since the log-server keys are absent).
    primary_.Route("GET", "/test.txt", Reply{.body = Body({{"logEnable", true}, {"port", "x"}})});
    std::string url, port;
    EXPECT_FALSE(Fetch(url, port));
    EXPECT_TRUE(log_.Contains(LogLevel::Error, "Invalid config format - missing url or port"));
    EXPECT_TRUE(uploader_->IsRunning());

    // A "logEnable" of the wrong type is logged; the API part still succeeds.
    auto other = std::make_unique<LogUploader>(LogUploader::Options{});
    nlohmann::json config = FullConfig("maker.example", "1");
    config["logEnable"] = "yes";
    primary_.Route("GET", "/test.txt", Reply{.body = Body(config)});
    EXPECT_TRUE(StartupServerConfig::GetServerConfig(url, port, {10s, other.get()}));
    EXPECT_EQ(log_.CountContaining(LogLevel::Error, "Failed to apply log server config: "), 1);
    EXPECT_FALSE(other->IsRunning());

    // Log-server values that do not decipher are never used as an endpoint.
    auto third = std::make_unique<LogUploader>(LogUploader::Options{});
    config = FullConfig("maker.example", "1");
    config["logServerKey"] = "plain-key";
    Endpoints::Get().Set("logIngestHost", "not a cipher text");  // and no built-in endpoint either
    StartupServerConfig::ApplyLogServerConfig(config, *third);
    EXPECT_EQ(
        log_.Count(LogLevel::Error, "Failed to apply log server config: logServerKey does not decipher to a value"), 1);
    EXPECT_FALSE(third->IsRunning());

    // "logEnable" false never disables a running uploader.
    StartupServerConfig::ApplyLogServerConfig({{"logEnable", false}}, *uploader_);
    StartupServerConfig::ApplyLogServerConfig(nlohmann::json::object(), *uploader_);
    EXPECT_TRUE(uploader_->IsRunning());
}

TEST_F(StartupServerConfigTest, TimeoutKeepsTheApiFallbackButALateBackupStillConfiguresTheUploader)
{
    StandInIngestServer late{kIngestKey};
    nlohmann::json config = FullConfig("late.example", "1");
    config["logServerPort"] = EncryptorUtil::Encrypt(std::to_string(late.Port()));
    primary_.Route("GET", "/test.txt", Reply{.status = 404, .delay = 600ms});
    backup_.Route("GET", "/test.txt", Reply{.body = Body(config)});

    std::string url = "untouched", port = "untouched";
    EXPECT_FALSE(Fetch(url, port, 200ms));
    EXPECT_TRUE(log_.Contains(LogLevel::Error, "Config fetch timeout"));

    // The primary fails later; the backup's answer reaches only the uploader.
    ASSERT_TRUE(WaitUntil([&] { return log_.Contains(LogLevel::Debug, "Successfully decrypted URL: late.example"); }));
    EXPECT_EQ(url, "untouched");
    EXPECT_EQ(port, "untouched");
    ASSERT_TRUE(uploader_->IsRunning());
    uploader_->Submit("SEND_GIFT", R"({"cmd":"SEND_GIFT"})");
    ASSERT_TRUE(late.WaitForCalls(1, 5s));
}

// A test build turns the fetch's wait, reached on a thread of the shared
// worker pool, into an abort naming the line that asked for it.
TEST_F(StartupServerConfigTest, FetchOnTheSharedPoolAbortsNamingTheCaller)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ASSERT_TRUE(PoolWaitCheck::AbortsOnPoolWait()) << "the test main switches the check on";
    std::string url;
    std::string port;
    AccountManager client;
    const StartupServerConfig::Options options{100ms, uploader_.get()};
    const std::function<void()> waits[] = {
        [&] { StartupServerConfig::GetServerConfig(url, port, options); },
        [&] { StartupServerConfig::GetServerConfig(url, port); },
        [&] { StartupServerConfig::InitMakerServices(client, options); },
        [] { StartupServerConfig::InitMakerServices(); },
    };
    for (std::size_t i = 0; i < std::size(waits); ++i) {
        SCOPED_TRACE(i);
        EXPECT_DEATH(RunOnSharedPool(waits[i]),
                     "StartupServerConfig::GetServerConfig waits on a thread of the shared "
                     "worker pool, called from .*StartupServerConfigTest.cpp");
    }
}
