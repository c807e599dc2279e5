#include "SettingsTestSupport.h"

#include "BilibiliConfig.h"
#include "DataBase.h"
#include "EncryptorUtil.h"
#include "Endpoints.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <array>
#include <atomic>
#include <cstdio>
#include <fstream>

#include <unistd.h>

namespace SettingsTest {
namespace {

std::filesystem::path gWorkDir;

class WorkDirEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        previous_ = std::filesystem::current_path();
        // Memory-backed when available: every committed row is synced to disk.
        std::error_code ec;
        const auto base = std::filesystem::is_directory("/dev/shm", ec) && ::access("/dev/shm", W_OK) == 0
                              ? std::filesystem::path("/dev/shm")
                              : std::filesystem::temp_directory_path();
        std::string pattern = (base / "corvalen-settings-XXXXXX").string();
        gWorkDir = ::mkdtemp(pattern.data());
        std::filesystem::current_path(gWorkDir);
        Endpoints::Get().Set("historyDatabaseKey", EncryptorUtil::Encrypt(kHistoryKey));
        Endpoints::Get().Set("resourceDatabaseKey", EncryptorUtil::Encrypt(kResourceKey));
        Endpoints::Get().Set("commonDatabaseKey", EncryptorUtil::Encrypt(kCommonKey));
    }

    void TearDown() override
    {
        std::filesystem::current_path(previous_);
        std::error_code ignored;
        std::filesystem::remove_all(gWorkDir, ignored);
    }

private:
    std::filesystem::path previous_;
};

const auto* const gEnvironment = ::testing::AddGlobalTestEnvironment(new WorkDirEnvironment);

}  // namespace

std::filesystem::path WorkDir() { return gWorkDir; }

std::filesystem::path ScratchDir()
{
    static std::atomic<int> next{0};
    auto dir = gWorkDir / ("scratch-" + std::to_string(next++));
    std::filesystem::create_directories(dir);
    return dir;
}

std::string RunShell(const std::string& program, const std::filesystem::path& file, const std::string& script)
{
    static std::atomic<int> next{0};
    const auto input = gWorkDir / ("shell-input-" + std::to_string(next++));
    std::ofstream(input) << script;
    const std::string command = program + " '" + file.string() + "' < '" + input.string() + "' 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    std::string out;
    std::array<char, 4096> buffer{};
    while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe)) out.append(buffer.data(), n);
    ::pclose(pipe);
    std::filesystem::remove(input);
    return out;
}

void LogInAs(std::uint64_t uid)
{
    const nlohmann::json reply = {{"code", 0}, {"data", {{"isLogin", uid != 0}, {"mid", uid}, {"uname", "robot"}}}};
    BilibiliConfig::GetInstance().HandleAccountReply(reply.dump());
}

bool FreshCode(Config& store)
{
    bool kept = false;
    return store.FreshRobotAuthorizationCodeInBackground([&kept](bool result) { kept = result; }) &&
           store.WaitForCodeRegistration(std::chrono::seconds(10)) && kept;
}

}  // namespace SettingsTest

void SettingsFixture::SetUp()
{
    clock_.SetNow(std::chrono::system_clock::time_point(std::chrono::milliseconds(1767225600123)));
    auto& platform = BilibiliConfig::GetInstance();
    platform.SetRoomId(3);
    platform.SetBilibiliDanmuMaxCharLimit(20);
    platform.SetRobotLiveRoomId(0, 0);
    SettingsTest::LogInAs(kRobotUid);
    ASSERT_TRUE(DataBase::GetInstance().CreateTables());

    SettingsSync::SetUploadHook([this](std::uint64_t uid, const std::string& text, SettingsSync::UploadDone done) {
        {
            std::lock_guard lock(mutex_);
            uploads_.emplace_back(uid, text);
        }
        done(MakerAnswer{200, "ok", ""});
    });
    SettingsSync::SetDownloadHook([this](std::uint64_t uid, std::chrono::milliseconds) {
        std::lock_guard lock(mutex_);
        downloads_.push_back(uid);
        return downloadAnswer_;
    });
    SettingsSync::SetRegisterCodeHook([this](const std::string& room, const std::string& code) {
        std::lock_guard lock(mutex_);
        registrations_.emplace_back(room, code);
        return registerAnswer_;
    });
    SettingsSync::SetRearmTimedDanmakuHook([this](const std::vector<std::int32_t>& ids) {
        std::lock_guard lock(mutex_);
        rearms_.push_back(ids);
    });
    // The store starts as the program's does: the robot account's document
    // (a stored row without settings) loaded in this run.
    ASSERT_TRUE(DataBase::GetInstance().SaveConfig(kRobotUid, "{}"));
    config_ = std::make_unique<Config>();
    ASSERT_TRUE(config_->LoadSettings());
    ASSERT_TRUE(config_->WaitForCodeRegistration(std::chrono::seconds(10)));
    rearms_.clear();
}

void SettingsFixture::TearDown()
{
    // A registration the test left out would reach the next test's maker
    // stand-in from the background lane.
    if (config_) { EXPECT_TRUE(config_->WaitForCodeRegistration(std::chrono::seconds(10))); }
    SettingsSync::SetUploadHook(nullptr);
    SettingsSync::SetDownloadHook(nullptr);
    SettingsSync::SetRegisterCodeHook(nullptr);
    SettingsSync::SetRearmTimedDanmakuHook(nullptr);
    BilibiliConfig::SetRoomOwnerLoadHook(nullptr);
}

std::size_t SettingsFixture::Uploads()
{
    std::lock_guard lock(mutex_);
    return uploads_.size();
}

std::pair<std::uint64_t, std::string> SettingsFixture::LastUpload()
{
    std::lock_guard lock(mutex_);
    return uploads_.empty() ? std::pair<std::uint64_t, std::string>{} : uploads_.back();
}
