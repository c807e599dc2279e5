// Runs the overlay server on a free loopback-reachable port for the browser
// test of the overlay page, and takes orders on standard input, one JSON
// object a line; answers "ok" once each order has been carried out (and
// anything it sent has been written).
//
//   {"cmd":"sender","uid":1,"name":"…","avatar":"<base64>"}
//   {"cmd":"gift-info","id":2,"name":"…","price":100,"image":"<base64>"}
//   {"cmd":"gift","uid":1,"giftId":2,"count":3,"guard":0}   composed from the caches, sent from a worker thread
//   {"cmd":"guard","uid":1,"name":"…","level":3,"count":1,"price":198000}
//                                                           a guard purchase's card, as the command and
//                                                           the start-up wiring hand it on, from a worker thread
//   {"cmd":"raw","json":"{…}"}                              BroadcastGift as given
//   {"cmd":"merge"|"sort","value":true}, {"cmd":"speed","value":1.5}, {"cmd":"hours","value":6}
//   {"cmd":"restart","downMs":500}   closes every connection, listens again after downMs
//
// Argument: the folder of the drawn card pictures (background0..3.png, guard1..3.png).
// Prints "port N" first.

#include "BiliLiveCommandGuardBuy.h"
#include "CommandHooks.h"
#include "FieldGiftSource.h"
#include "GiftDisplayServer.h"
#include "Logger.h"

#include <QCoreApplication>
#include <QFile>
#include <QTimer>

#include <nlohmann/json.hpp>

#include <iostream>
#include <mutex>
#include <thread>

namespace {

using Json = nlohmann::json;

std::string Base64OfFile(const std::string& path)
{
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly)) {
        std::cerr << "missing picture " << path << std::endl;
        std::exit(2);
    }
    return file.readAll().toBase64().toStdString();
}

class ScriptedSource : public FieldGiftSource {
public:
    explicit ScriptedSource(const std::string& pictureDir)
    {
        for (int i = 0; i < 4; ++i)
            backgrounds.push_back(Base64OfFile(pictureDir + "/background" + std::to_string(i) + ".png"));
        for (int i = 1; i <= 3; ++i) guards.push_back(Base64OfFile(pictureDir + "/guard" + std::to_string(i) + ".png"));
    }
};

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::cerr << "usage: overlay_page_host PICTURE_DIR" << std::endl;
        return 2;
    }
    QCoreApplication app(argc, argv);
    Logger::Options options;
    options.level = LogLevel::Info;
    options.asynchronous = false;
    options.echoToConsole = true;  // stderr, for the test's failure output
    Logger::Init(options);

    auto source = std::make_shared<ScriptedSource>(argv[1]);
    // Replaced on the GUI thread while a restart runs; the reader thread
    // reaches it only under the lock.
    std::mutex serverMutex;
    std::unique_ptr<GiftDisplayServer> server;
    quint16 port = 0;
    auto startServer = [&] {
        auto started = std::make_unique<GiftDisplayServer>();
        started->SetSource(source);
        if (!started->Start(port)) {
            std::cerr << "cannot listen" << std::endl;
            std::exit(3);
        }
        port = started->GetPort();
        std::lock_guard lock(serverMutex);
        server = std::move(started);
    };
    startServer();
    std::cout << "port " << port << std::endl;

    auto onGuiThread = [&app](std::function<void()> call) {
        QMetaObject::invokeMethod(&app, std::move(call), Qt::QueuedConnection);
    };
    auto answer = [] { std::cout << "ok" << std::endl; };

    std::thread reader([&] {
        std::string line;
        while (std::getline(std::cin, line)) {
            const Json order = Json::parse(line, nullptr, false);
            if (order.is_discarded() || !order.contains("cmd")) {
                std::cerr << "bad order: " << line << std::endl;
                continue;
            }
            const std::string cmd = order["cmd"];
            if (cmd == "gift" || cmd == "guard") {
                // From this thread, as the gift commands do from the worker pool.
                std::lock_guard lock(serverMutex);
                if (!server) {
                    std::cerr << "no server while restarting" << std::endl;
                    std::exit(4);
                }
                if (cmd == "gift") {
                    server->BroadcastUserGift(order["uid"].get<uint64_t>(), order["giftId"].get<uint32_t>(),
                                              order["count"].get<int32_t>(), order.value("guard", 0));
                } else {
                    User buyer;
                    buyer.SetUid(order["uid"].get<uint64_t>());
                    buyer.SetUname(order["name"].get<std::string>());
                    ShowOnOverlay(*server, BiliLiveCommandGuardBuy::ShownOnOverlay(
                                               buyer, order["level"].get<uint32_t>(), order["count"].get<uint32_t>(),
                                               order["price"].get<uint32_t>()));
                }
                onGuiThread(answer);
                continue;
            }
            onGuiThread([&, order, cmd] {
                if (cmd == "sender") {
                    std::lock_guard l(source->mutex);
                    source->senders[order["uid"].get<uint64_t>()] = {order["name"], order["avatar"]};
                } else if (cmd == "gift-info") {
                    std::lock_guard l(source->mutex);
                    source->gifts[order["id"].get<uint32_t>()] = {order["name"], order["price"].get<uint32_t>(),
                                                                  order["image"]};
                } else if (cmd == "raw") {
                    server->BroadcastGift(QString::fromStdString(order["json"].get<std::string>()));
                } else if (cmd == "merge") {
                    {
                        std::lock_guard l(source->mutex);
                        source->merge = order["value"];
                    }
                    server->BroadcastMergeMode(order["value"].get<bool>());
                } else if (cmd == "sort") {
                    {
                        std::lock_guard l(source->mutex);
                        source->sortByValue = order["value"];
                    }
                    server->BroadcastSortMode(order["value"].get<bool>());
                } else if (cmd == "speed") {
                    {
                        std::lock_guard l(source->mutex);
                        source->speed = order["value"].get<float>();
                    }
                    server->BroadcastScrollSpeed(order["value"].get<double>());
                } else if (cmd == "hours") {
                    {
                        std::lock_guard l(source->mutex);
                        source->hours = order["value"].get<uint32_t>();
                    }
                    server->BroadcastGiftExpirationTime(order["value"].get<uint32_t>());
                } else if (cmd == "restart") {
                    std::unique_ptr<GiftDisplayServer> stopped;
                    {
                        std::lock_guard lock(serverMutex);
                        stopped = std::move(server);
                    }
                    stopped.reset();  // closes every connection
                    QTimer::singleShot(order.value("downMs", 500), &app, [&] { startServer(); });
                } else {
                    std::cerr << "unknown order: " << cmd << std::endl;
                }
                answer();
            });
        }
        onGuiThread([&app] { app.quit(); });
    });

    const int result = app.exec();
    reader.join();
    server.reset();
    Logger::Shutdown();
    return result;
}
