#pragma once

// The process-wide settings store as the window's facade and models see it:
// the robot account is logged in through the platform's account loader and
// its document (a stored row with a code) loaded once per process, the
// maker-server upload is a counting hook (one upload per save), the history
// database lives in the scratch working directory of the settings tests, and
// time is a manual clock installed for the whole process (the outgoing
// queue's timers run on it).

#include "BilibiliConfig.h"
#include "Clock.h"
#include "Config.h"
#include "DataBase.h"
#include "LogCapture.h"
#include "ManualClock.h"
#include "QtTestLoop.h"
#include "SettingsSync.h"

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QMetaObject>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

inline ManualClock& TestClock()
{
    static ManualClock* clock = [] {
        auto* made = new ManualClock();  // lives until the process ends, as the queue's timers do
        Clock::Install(made);
        return made;
    }();
    return *clock;
}

class SettingsStoreFixture : public ::testing::Test {
protected:
    static constexpr std::uint64_t kRobotUid = 4242;

    void SetUp() override
    {
        TestApplication();
        TestClock();
        // The program's settings thread: the application's, through its events.
        SettingsSync::SetSettingsThreadHook([](std::function<void()> step) {
            QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(step), Qt::QueuedConnection);
        });
        SettingsSync::SetUploadHook([this](std::uint64_t uid, const std::string& text, SettingsSync::UploadDone done) {
            {
                std::lock_guard lock(mutex_);
                uploads_.emplace_back(uid, text);
            }
            done(MakerAnswer{200, "ok", ""});
        });
        BilibiliConfig::SetAccountLoadHook([](const std::source_location&) {
            const nlohmann::json reply = {{"code", 0},
                                          {"data",
                                           {{"isLogin", true},
                                            {"mid", kRobotUid},
                                            {"uname", "机器人"},
                                            {"face", "https://face.invalid/a b.jpg"}}}};
            return BilibiliConfig::GetInstance().HandleAccountReply(reply.dump());
        });
        ASSERT_TRUE(BilibiliConfig::GetInstance().LoadUID());
        ASSERT_TRUE(DataBase::GetInstance().CreateTables());
        // Only a loaded document is saved; later tests go on from the
        // store's values as the earlier ones left them.
        static bool loaded = false;
        if (!loaded) {
            ASSERT_TRUE(DataBase::GetInstance().SaveConfig(kRobotUid, R"({"robotAuthorizationCode":"STORED"})"));
            ASSERT_TRUE(Config::GetInstance().LoadSettings());
            loaded = true;
        }
    }

    void TearDown() override
    {
        SettingsSync::SetUploadHook(nullptr);
        SettingsSync::SetSettingsThreadHook(nullptr);
        BilibiliConfig::SetAccountLoadHook(nullptr);
    }

    std::size_t Saves()
    {
        std::lock_guard lock(mutex_);
        return uploads_.size();
    }

    // The document of the last save as uploaded, and as stored in the
    // history database's settings row (they must agree).
    nlohmann::json SavedDocument()
    {
        std::string uploaded;
        {
            std::lock_guard lock(mutex_);
            if (uploads_.empty()) return {};
            EXPECT_EQ(uploads_.back().first, kRobotUid);
            uploaded = uploads_.back().second;
        }
        EXPECT_EQ(DataBase::GetInstance().GetConfig(kRobotUid), uploaded);
        return nlohmann::json::parse(uploaded);
    }

    LogCapture log_;

private:
    std::mutex mutex_;
    std::vector<std::pair<std::uint64_t, std::string>> uploads_;
};
