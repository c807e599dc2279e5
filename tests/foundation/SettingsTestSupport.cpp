#include "SettingsTestSupport.h"

#include "BilibiliConfig.h"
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
        std::string pattern = (std::filesystem::temp_directory_path() / "corvalen-settings-XXXXXX").string();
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

}  // namespace SettingsTest
