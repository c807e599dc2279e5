// The Corvalen-Updater program itself, started in a scratch installation.

#include "UpdaterFixture.h"

#include "TestPki.h"

#include <QProcess>
#include <QTest>

#include <regex>

namespace {

namespace fs = std::filesystem;

TEST_F(UpdaterTest, ProgramOpensItsWindowAndLogsToItsOwnFile)
{
    WriteFile(install_ / "endpoints.json", nlohmann::json{{"updatePrimaryHost", RefusingHost()},
                                                          {"updateBackupHost", RefusingHost()},
                                                          {"extraCaFile", TestPki::Get().CaFile().string()}}
                                               .dump());
    QProcess program;
    program.setWorkingDirectory(QString::fromStdString(install_.string()));
    program.start(QStringLiteral(UPDATER_BINARY), {});
    ASSERT_TRUE(program.waitForStarted(5000));

    // The window's check runs as soon as it exists and ends without network.
    fs::path logFile;
    std::string log;
    const bool checked = PumpEventsUntil([&] {
        if (!fs::exists(install_ / "Log")) return false;
        for (const auto& entry : fs::directory_iterator(install_ / "Log")) logFile = entry.path();
        log = logFile.empty() ? "" : ReadFile(logFile);
        return log.find("所有更新源均不可用: ") != std::string::npos;
    });
    EXPECT_EQ(program.state(), QProcess::Running);
    program.kill();
    program.waitForFinished(5000);
    ASSERT_TRUE(checked) << log;
    EXPECT_TRUE(std::regex_match(logFile.filename().string(), std::regex(R"(UpdaterLog-\d{13}\.txt)"))) << logFile;
    EXPECT_NE(log.find("] [INFO] ["), std::string::npos);
    EXPECT_NE(log.find("正在检查更新..."), std::string::npos);
    EXPECT_EQ(log.find("Failed to load QML"), std::string::npos) << log;
}

}  // namespace
