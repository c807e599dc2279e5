#pragma once

// The stage of the end-to-end run, shared by the test and the load bench:
// the loopback platform and live stream every platform host points at, the
// history key, the captured messages, and helpers that drive the real
// window (by object name) while the GUI thread's event loop runs.

#include "DanmakuModel.h"
#include "DataBase.h"
#include "EncryptorUtil.h"
#include "Endpoints.h"
#include "MainProgram.h"
#include "PumpEventsUntil.h"
#include "SendGiftV2.pb.h"
#include "StandInLiveServer.h"
#include "TestPki.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QThread>

#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace EndToEnd {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

constexpr std::uint64_t kRobotUid = 5000000001ULL;
constexpr std::uint64_t kOwnerUid = 8080;
constexpr const char* kHistoryKey = "end to end history key";
constexpr const char* kMixKey = "ea1db124af3c7062474693fa704f4ff8";  // of the wbi_img below
constexpr int kClosedPort = 9;                                       // nothing listens on loopback's discard port

inline std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The platform's messages as captured, under <source>/../shared/fixtures.
inline fs::path FixtureDir()
{
    const char* source = std::getenv("CORVALEN_SOURCE_DIR");
    return source ? fs::path(source) / ".." / "shared" / "fixtures" / "messages" : fs::path();
}

// One captured message, compact as the platform sends it.
inline std::string Fixture(const std::string& name) { return json::parse(ReadFile(FixtureDir() / name)).dump(); }

// The output of the sqlcipher shell over the history database.
inline std::string Sqlcipher(const std::string& script)
{
    const fs::path input = fs::current_path() / "shell-input.sql";
    std::ofstream(input) << "PRAGMA key = '" << kHistoryKey << "';\n.headers off\n" << script;
    const std::string command =
        "sqlcipher '" + (fs::current_path() / DataBase::kFileName).string() + "' < '" + input.string() + "' 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    std::string out;
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    ::pclose(pipe);
    return out;
}

// Packets compressed into one version-3 (brotli) packet, as the platform batches them.
inline std::string BrotliFrame(const std::vector<std::string>& bodies)
{
    std::string raw;
    for (const auto& body : bodies) raw += StandInLiveServer::Encode(body, 5);
    std::size_t size = BrotliEncoderMaxCompressedSize(raw.size());
    std::string packed(size, '\0');
    EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, raw.size(),
                                      reinterpret_cast<const uint8_t*>(raw.data()), &size,
                                      reinterpret_cast<uint8_t*>(packed.data())));
    packed.resize(size);
    return StandInLiveServer::Encode(packed, 5, 3);
}

inline std::string ProtobufGift()
{
    Corvalen::SendGiftV2 gift;
    gift.set_uid(4242);
    gift.set_uname("协议送礼人");
    auto* entry = gift.add_gift();
    entry->set_gift_id(30607);
    entry->set_gift_name("协议礼物");
    entry->set_num(3);
    entry->set_price(1000);
    entry->set_action("投喂");
    const std::string payload = gift.SerializeAsString();
    const QByteArray base64 = QByteArray::fromStdString(payload).toBase64();
    return json{{"cmd", "SEND_GIFT_V2"}, {"data", {{"pb", base64.toStdString()}}}}.dump();
}

inline json Nav()
{
    return {{"code", 0},
            {"data",
             {{"isLogin", true},
              {"mid", kRobotUid},
              {"uname", "robot"},
              {"face", ""},
              {"wbi_img",
               {{"img_url", "https://i0.hdslb.com/bfs/wbi/7cd084941338484aae1ad9425b84077c.png"},
                {"sub_url", "https://i0.hdslb.com/bfs/wbi/4932caff0ff746eab6f01bf08b70ac45.png"}}}}}};
}

inline json Room()
{
    return {{"code", 0},
            {"msg", "ok"},
            {"message", "ok"},
            {"data",
             {{"uid", kOwnerUid},
              {"attention", 10},
              {"online", 20},
              {"live_status", 1},
              {"parent_area_id", 1},
              {"area_id", 2}}}};
}

inline StandInHttpServer::Reply JsonReply(const json& body)
{
    return StandInHttpServer::Reply{
        .status = 200, .headers = {{"Content-Type", "application/json; charset=utf-8"}}, .body = body.dump()};
}

inline QObject* Named(QObject* root, const char* name) { return root ? root->findChild<QObject*>(name) : nullptr; }

inline QQuickItem* LoadedPage(QObject* window)
{
    QObject* loader = Named(window, "mainLoader");
    return loader ? loader->property("item").value<QQuickItem*>() : nullptr;
}

inline QString Text(QObject* item) { return item ? item->property("text").toString() : QString(); }

inline void Click(QQuickWindow* window, QQuickItem* item)
{
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseClick(window, Qt::LeftButton, {}, centre.toPoint());
}

inline std::vector<std::string> LiveRows()
{
    std::vector<std::string> rows;
    auto* model = DanmakuModel::Instance();
    for (int row = 0; row < model->rowCount(); ++row) {
        const QModelIndex index = model->index(row);
        rows.push_back(model->data(index, DanmakuModel::UserRole).toString().toStdString() + ": " +
                       model->data(index, DanmakuModel::TextRole).toString().toStdString());
    }
    return rows;
}

inline bool AnyRowHas(const std::string& text)
{
    for (const auto& row : LiveRows())
        if (row.find(text) != std::string::npos) return true;
    return false;
}

inline std::string Joined(const std::vector<std::string>& rows)
{
    std::string all;
    for (const auto& row : rows) all += row + "\n";
    return all;
}

// The program as main starts it, in this process: settings store and logger
// first, then the application and the engine; Load brings up the window with
// the overlay on a free port, and a quit only ends the event loop.
class InProcessProgram {
public:
    std::optional<int> Load() { return MainProgram::Load(application, engine, options); }
    QQuickWindow* Window() const
    {
        return engine.rootObjects().isEmpty() ? nullptr : qobject_cast<QQuickWindow*>(engine.rootObjects().first());
    }

private:
    static inline int argc = 1;
    static inline char name[] = "Corvalen-gui";
    static inline char* argv[] = {name, nullptr};
    bool initialised_ = (MainProgram::InitProcess(), true);

public:
    QGuiApplication application{argc, argv};
    QQmlApplicationEngine engine;
    MainProgram::Options options{.overlayPort = 0, .shutdownOnQuit = false};
};

// The danmaku the robot sent, in arrival order.
inline std::vector<RecordedRequest> SentDanmaku(StandInLiveServer& live)
{
    std::vector<RecordedRequest> sent;
    for (auto& request : live.Platform().Requests())
        if (request.path == "/msg/send") sent.push_back(std::move(request));
    return sent;
}

// Points every platform host at `live`, the maker at a closed port, and
// scripts the platform's answers: a logged-in robot account, a live room, a
// QR code not yet scanned, a sent danmaku accepted.
inline void SetUpStage(StandInLiveServer& live)
{
    auto& endpoints = Endpoints::Get();
    endpoints.Set("extraCaFile", TestPki::Get().CaFile().string());
    for (const char* api : {"biliApi", "biliLiveApi", "biliPassport"}) {
        endpoints.Set(std::string(api) + "Host", "127.0.0.1");
        endpoints.Set(std::string(api) + "Port", live.Platform().Port());
    }
    endpoints.Set("configPrimaryHost", "127.0.0.1:" + std::to_string(kClosedPort));
    endpoints.Set("configBackupHost", "127.0.0.1:" + std::to_string(kClosedPort));
    endpoints.Set("makerHost", "127.0.0.1");
    endpoints.Set("makerPort", std::to_string(kClosedPort));
    endpoints.Set("historyDatabaseKey", EncryptorUtil::Encrypt(kHistoryKey));

    auto& platform = live.Platform();
    platform.Route("GET", "/x/web-interface/nav", JsonReply(Nav()));
    platform.Route("GET", "/room/v1/Room/get_info", JsonReply(Room()));
    platform.Route("GET", "/x/frontend/finger/spi",
                   JsonReply({{"code", 0}, {"data", {{"b_3", "b3-value"}, {"b_4", "b4-value"}}}}));
    platform.Route("GET", "/x/passport-login/web/qrcode/generate",
                   JsonReply({{"code", 0}, {"data", {{"url", "https://passport.example/scan"}, {"qrcode_key", "k"}}}}));
    platform.Route("GET", "/x/passport-login/web/qrcode/poll", JsonReply({{"code", 0}, {"data", {{"code", 86101}}}}));
    platform.Route("POST", "/msg/send", JsonReply({{"code", 0}, {"data", json::object()}, {"message", ""}}));
}

// The phone confirms the scan: the next poll answers with the login cookies.
inline void ConfirmScan(StandInLiveServer& live)
{
    auto confirmed = JsonReply({{"code", 0}, {"data", {{"code", 0}}}});
    for (const char* piece :
         {"SESSDATA=sess-e2e", "bili_jct=csrf-e2e", "DedeUserID=5000000001", "DedeUserID__ckMd5=md", "sid=sid-e2e"})
        confirmed.headers.emplace_back("Set-Cookie", std::string(piece) + "; Path=/");
    live.Platform().Route("GET", "/x/passport-login/web/qrcode/poll", confirmed);
}

}  // namespace EndToEnd
