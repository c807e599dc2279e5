// The session's presence reports through the maker request client, wired the
// way the program installs it at start-up, to the stand-in maker server.

#include "AccountManager.h"
#include "LiveSessionSupport.h"
#include "LogCapture.h"
#include "StandInMakerServer.h"

#include <gtest/gtest.h>

using namespace live_test;
using Action = BiliLiveSession::PresenceAction;

namespace {

class LivePresenceTest : public LiveStreamTest {};

TEST_F(LivePresenceTest, LoginAndOfflineReachTheMakerServer)
{
    LogCapture log;
    StandInMakerServer maker;
    maker.Script("login", StandInMakerServer::Answer::Rejected("busy"));
    AccountManager manager;
    ASSERT_TRUE(manager.Init(maker.Host(), maker.Port(), maker.PublicKeyPem(), maker.AppToken()));
    BiliLiveSession::SetPresenceHook(
        [&manager](Action action, std::uint64_t uid, const std::string& roomId, BiliLiveSession::PresenceDone done) {
            auto completion = [done = std::move(done)](std::optional<Response> answer) {
                done(answer && answer->code == 200);
            };
            if (action == Action::Login) {
                manager.LoginAsync(uid, roomId, std::move(completion));
            } else {
                manager.SyncOfflineAsync(uid, roomId, std::move(completion));
            }
        });

    {
        RunningSession run(FastOptions());
        ASSERT_TRUE(maker.WaitForRequests(1, 10s)) << log.Dump();
        run.Session().stop();
        ASSERT_TRUE(run.Ended(5s));
    }
    ASSERT_TRUE(maker.WaitForRequests(2, 5s));
    const auto requests = maker.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].action, "login");
    EXPECT_EQ(requests[0].uid, kRobotUid);
    EXPECT_EQ(requests[0].liveRoomId, std::to_string(kRoomId));
    EXPECT_EQ(requests[0].data, "");
    EXPECT_EQ(requests[1].action, "sync_offline");
    EXPECT_EQ(requests[1].uid, kRobotUid);
    EXPECT_EQ(requests[1].liveRoomId, "");
    EXPECT_EQ(requests[1].data, std::to_string(kRoomId));
    EXPECT_TRUE(WaitUntil([&] { return log.Contains(LogLevel::Info, "✓ Async Offline successful: UID=4242"); }))
        << log.Dump();
    EXPECT_TRUE(log.Contains(LogLevel::Error, "Async login failed during on_auth"));
}

}  // namespace
