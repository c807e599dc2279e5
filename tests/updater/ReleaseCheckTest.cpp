#include "Endpoints.h"
#include "LogCapture.h"
#include "UpdaterFixture.h"

#include <QTest>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

enum class Local { Present, Missing, Unreadable };

class ReleaseCheck : public UpdaterTest {
protected:
    void SetUp() override
    {
        UpdaterTest::SetUp();
        WriteMarkerProgram(install_ / kGui, "gui-started", "release 1.0");
        installed_ = HashOf(install_ / kGui);
    }

    // A list whose latest build is `latest` and whose older two are the
    // installed main program.
    std::string List(const std::string& latest) const
    {
        return json::array({Release("2.0", latest, "https://127.0.0.1:1/pkg.tar.zst", {"新功能", "修复"}),
                            Release("1.0", installed_, "https://127.0.0.1:1/old.tar.zst"),
                            Release("1.0-again", installed_, "https://127.0.0.1:1/old.tar.zst")})
            .dump();
    }

    // Serves `body` as version.json on a new host; an empty body: a host
    // that refuses connections.
    std::string Host(const std::string& name, const std::string& body, std::unique_ptr<ReleaseServer>& server)
    {
        if (body.empty()) return RefusingHost();
        WriteFile(Served(name) / "version.json", body);
        server = std::make_unique<ReleaseServer>(Served(name));
        return server->HostPort();
    }

    std::string installed_;
};

TEST_F(ReleaseCheck, StatusesFromPrimaryAndBackup)
{
    struct Case {
        const char* name;
        std::string primary;  // version.json of the primary; empty: refuses
        std::string backup;   // likewise for the backup
        Local local;
        std::vector<std::string> statuses;  // every status shown; "…*" is a prefix
        bool updateAvailable;
        bool canLaunch;
        int errors;  // ErrorOccurred emissions
    };
    const std::string latest(64, 'c');
    const std::string good = List(latest);
    json brokenElement = json::parse(good);
    brokenElement[1]["sha256"] = 7;
    std::string upper = installed_;
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    const std::string start = "正在检查更新...";

    const Case cases[] = {
        {"new release", good, "", Local::Present, {start, "发现新版本"}, true, true, 0},
        {"current release, published in upper case",
         List(upper),
         "",
         Local::Present,
         {start, "当前已是最新版本"},
         false,
         true,
         0},
        {"main program missing", good, "", Local::Missing, {start, "未检测到本地文件，需要安装"}, true, false, 0},
        {"unreadable main program, empty published hash",
         List(""),
         "",
         Local::Unreadable,
         {start, "发现新版本"},
         true,
         false,
         0},
        {"primary refuses, backup answers",
         "",
         List(installed_),
         Local::Present,
         {start, "主源检查更新失败: Connection refused, 正在尝试备用源...", "当前已是最新版本"},
         false,
         true,
         0},
        {"both refuse",
         "",
         "",
         Local::Present,
         {start, "主源检查更新失败: *", "所有更新源均不可用: Connection refused"},
         false,
         true,
         1},
        {"neither answers JSON",
         "<html>",
         "{",
         Local::Present,
         {start, "主源JSON解析错误: *", "JSON解析错误: *"},
         false,
         true,
         0},
        {"primary element of the wrong type, backup good",
         brokenElement.dump(),
         good,
         Local::Present,
         {start, "主源JSON解析错误: *", "发现新版本"},
         true,
         true,
         0},
        {"not an array", R"({"version":"2.0"})", good, Local::Present, {start, "无效的版本信息格式"}, false, true, 0},
        {"empty array", "[]", good, Local::Present, {start, "未找到版本信息"}, false, true, 0},
        {"url of the wrong type",
         json::array({Release("2.0", latest, {{"a", "b"}})}).dump(),
         good,
         Local::Present,
         {start, "URL格式不正确"},
         false,
         false,
         0},
        {"no download url",
         json::array({Release("2.0", latest, json::array())}).dump(),
         good,
         Local::Present,
         {start, "没有可用的下载链接"},
         false,
         false,
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        statuses_.clear();
        errors_ = 0;
        fs::remove_all(install_ / kGui);
        if (c.local == Local::Present) WriteMarkerProgram(install_ / kGui, "gui-started", "release 1.0");
        if (c.local == Local::Unreadable) fs::create_directory(install_ / kGui);
        std::unique_ptr<ReleaseServer> primary, backup;
        UseHosts(Host("primary", c.primary, primary), Host("backup", c.backup, backup));
        MakeUpdater();

        const std::string& last = c.statuses.back();
        CheckAndWait(last.ends_with("*") ? last.substr(0, last.size() - 1) : last);
        ASSERT_TRUE(WaitUntilIdle());  // nothing may follow the last status
        ASSERT_EQ(statuses_.size(), c.statuses.size()) << ::testing::PrintToString(statuses_);
        for (size_t i = 0; i < c.statuses.size(); ++i) {
            const std::string& want = c.statuses[i];
            if (want.ends_with("*"))
                EXPECT_TRUE(StartsWith(statuses_[i], want.substr(0, want.size() - 1))) << statuses_[i];
            else
                EXPECT_EQ(statuses_[i], want);
        }
        EXPECT_EQ(updater_->updateAvailable(), c.updateAvailable);
        EXPECT_EQ(updater_->canLaunchGui(), c.canLaunch);
        EXPECT_EQ(errors_, c.errors);
        // A readable list from the primary settles the check.
        if (primary && backup && c.statuses.size() == 2) { EXPECT_TRUE(backup->RequestedPaths().empty()); }
    }
}

TEST_F(ReleaseCheck, StalledHostsEndTheCheckAfterTheRequestLimit)
{
    // Both hosts accept the request and then send nothing more.
    WriteFile(Served("primary") / "version.json", List(std::string(64, 'c')));
    ReleaseServer primary(Served("primary"), {"--stall", "/version.json"});
    ReleaseServer backup(Served("primary"), {"--stall", "/version.json"});
    UseHosts(primary.HostPort(), backup.HostPort());
    Endpoints::Get().Set("launcherRequestTimeoutMs", 1000);
    MakeUpdater();

    CheckAndWait("所有更新源均不可用: ");
    Endpoints::Get().Set("launcherRequestTimeoutMs", 60000);
    const std::string cut = "no complete answer within 1000 ms";
    EXPECT_EQ(statuses_,
              (std::vector<std::string>{"正在检查更新...", "主源检查更新失败: " + cut + ", 正在尝试备用源...",
                                        "所有更新源均不可用: " + cut}));
    EXPECT_EQ(errors_, 1);
    EXPECT_FALSE(updater_->updateAvailable());
}

TEST_F(ReleaseCheck, LaunchButtonFollowsTheListJustRead)
{
    // Before any list the installed build may start; a list without it
    // takes that back, and the window hears of it.
    ReleaseServer primary(Served("primary"));
    UseHosts(primary.HostPort(), RefusingHost());
    WriteFile(Served("primary") / "version.json",
              json::array({Release("2.0", std::string(64, 'c'), "https://127.0.0.1:1/pkg.tar.zst")}).dump());
    MakeUpdater();
    ASSERT_TRUE(updater_->canLaunchGui());
    int notified = 0;
    QObject::connect(updater_.get(), &Updater::CanLaunchGuiChanged, [&] { ++notified; });

    CheckAndWait("发现新版本");
    EXPECT_FALSE(updater_->canLaunchGui());
    EXPECT_GE(notified, 1);
}

TEST_F(ReleaseCheck, ReadsVersionAndReleaseNotes)
{
    struct Case {
        const char* name;
        json changes;  // absent when null
        QStringList lines;
    } cases[] = {
        {"list of lines", json::array({"新功能", "修复"}), {"新功能", "修复"}},
        {"missing", nullptr, {}},
        {"one string", "只有一行", {"只有一行"}},
        {"object: values in key order", {{"b", "second"}, {"a", "first"}}, {"first", "second"}},
    };
    ReleaseServer primary(Served("primary"));
    UseHosts(primary.HostPort(), RefusingHost());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        json release = Release("2.1.0-测试", std::string(64, 'd'), "https://127.0.0.1:1/pkg.zip");
        if (c.changes.is_null())
            release.erase("changes");
        else
            release["changes"] = c.changes;
        WriteFile(Served("primary") / "version.json", json::array({release}).dump());
        MakeUpdater();
        CheckAndWait("发现新版本");
        EXPECT_EQ(updater_->version(), QStringLiteral("2.1.0-测试"));
        EXPECT_EQ(updater_->changes(), c.lines);
        EXPECT_EQ(updater_->remoteSha256(), QString(64, 'd'));
    }
}

}  // namespace
