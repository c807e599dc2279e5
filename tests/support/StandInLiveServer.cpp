#include "StandInLiveServer.h"

#include "WbiSign.h"

#include <nlohmann/json.hpp>

namespace {

void PutBigEndian(std::string& out, uint32_t value, int width)
{
    for (int shift = (width - 1) * 8; shift >= 0; shift -= 8) out.push_back(static_cast<char>((value >> shift) & 0xFF));
}

uint32_t ReadBigEndian(std::string_view bytes, size_t offset, int width)
{
    uint32_t value = 0;
    for (int i = 0; i < width; ++i) value = (value << 8) | static_cast<uint8_t>(bytes[offset + i]);
    return value;
}

std::string FromHex(std::string_view hex)
{
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    return out;
}

}  // namespace

StandInLiveServer::StandInLiveServer() : StandInLiveServer(Options{}) {}

StandInLiveServer::StandInLiveServer(Options options)
    : options_(std::move(options)),
      mixKey_(options_.mixKey),
      stream_("/sub", StandInOptions{.tls = true, .minTls = TlsVersion::Tls13, .maxTls = TlsVersion::Tls13})
{
    platform_.Route("GET", kDanmuInfoPath, [this](const RecordedRequest& request) { return AnswerDanmuInfo(request); });
    platform_.Route("POST", kRoomEntryPath,
                    StandInHttpServer::Reply{.status = 200,
                                             .headers = {{"Content-Type", "application/json"}},
                                             .body = R"({"code":0,"message":"0","ttl":1,"data":null})"});
    stream_.OnMessage(
        [this](const StandInWebSocketServer::Frame& frame, StandInWebSocketServer::Connection& connection) {
            return AnswerFrame(frame, connection);
        });
}

StandInHttpServer::Reply StandInLiveServer::AnswerDanmuInfo(const RecordedRequest& request)
{
    size_t fetch = 0;
    std::optional<StandInHttpServer::Reply> scripted;
    {
        std::lock_guard lock(mutex_);
        fetch = ++fetches_;
        if (override_) scripted = override_;
        if (auto it = scripted_.find(fetch); it != scripted_.end()) scripted = it->second;
    }
    if (scripted) return *scripted;

    std::map<std::string, std::string> params;
    for (const auto& [name, value] : request.query)
        if (name != "w_rid") params.emplace(name, value);
    std::string mixKey;
    {
        std::lock_guard lock(mutex_);
        mixKey = mixKey_;
    }
    const auto expected = SignWbiParams(params, mixKey);
    const auto given = request.Query("w_rid");
    const bool signedWell = request.Query("wts").has_value() && given && *given == expected.at("w_rid");
    StandInHttpServer::Reply reply{.status = 200, .headers = {{"Content-Type", "application/json; charset=utf-8"}}};
    if (!signedWell) {
        std::lock_guard lock(mutex_);
        ++badSignatures_;
        reply.body = R"({"code":-352,"message":"-352","ttl":1})";
        return reply;
    }
    const nlohmann::json decoy = {{"host", options_.danmuHost}, {"port", 2243}, {"wss_port", 9}, {"ws_port", 2244}};
    const nlohmann::json stream = {
        {"host", options_.danmuHost}, {"port", 2243}, {"wss_port", stream_.Port()}, {"ws_port", 2244}};
    nlohmann::json hostList = nlohmann::json::array();
    {
        std::lock_guard lock(mutex_);
        for (Listed server : servers_) hostList.push_back(server == Listed::Stream ? stream : decoy);
    }
    nlohmann::json body = {
        {"code", 0},
        {"message", "0"},
        {"ttl", 1},
        {"data",
         {{"group", "live"},
          {"business_id", 0},
          {"refresh_row_factor", 0.125},
          {"refresh_rate", 100},
          {"max_delay", 5000},
          {"token", TokenOf(fetch)},
          {"host_list", hostList}}},
    };
    reply.body = body.dump();
    return reply;
}

std::vector<StandInWebSocketServer::Outgoing> StandInLiveServer::AnswerFrame(
    const StandInWebSocketServer::Frame& frame, StandInWebSocketServer::Connection& connection)
{
    AuthAnswer answer;
    {
        std::lock_guard lock(mutex_);
        answer = authAnswer_;
    }
    for (const Packet& packet : Decode(frame.payload)) {
        if (packet.operation == 7) {
            if (!answer.before.empty()) connection.Send({answer.before, true});
            if (!answer.reply.empty()) connection.Send({answer.reply, true});
            if (answer.close) connection.CloseWith(answer.closeCode, answer.closeReason, answer.closeAfter);
        } else if (packet.operation == 2 && answer.answerHeartbeats) {
            connection.Send({HeartbeatReply(), true});
        }
    }
    return {};
}

void StandInLiveServer::SetMixKey(std::string mixKey)
{
    std::lock_guard lock(mutex_);
    mixKey_ = std::move(mixKey);
}

void StandInLiveServer::ScriptDanmuInfo(size_t fetch, StandInHttpServer::Reply reply)
{
    std::lock_guard lock(mutex_);
    scripted_[fetch] = std::move(reply);
}

void StandInLiveServer::SetDanmuInfoReply(std::optional<StandInHttpServer::Reply> reply)
{
    std::lock_guard lock(mutex_);
    override_ = std::move(reply);
}

void StandInLiveServer::SetCloseAfterAuth(bool close, bool answerFirst)
{
    SetAuthAnswer({.reply = !close || answerFirst ? AuthReply() : std::string(), .close = close});
}

void StandInLiveServer::SetAuthAnswer(AuthAnswer answer)
{
    std::lock_guard lock(mutex_);
    authAnswer_ = std::move(answer);
}

void StandInLiveServer::SetServerList(std::vector<Listed> servers)
{
    std::lock_guard lock(mutex_);
    servers_ = std::move(servers);
}

std::vector<RecordedRequest> StandInLiveServer::DanmuInfoRequests() const
{
    std::vector<RecordedRequest> out;
    for (auto& request : platform_.Requests())
        if (request.path == kDanmuInfoPath) out.push_back(std::move(request));
    return out;
}

size_t StandInLiveServer::BadSignatures() const
{
    std::lock_guard lock(mutex_);
    return badSignatures_;
}

std::vector<StandInLiveServer::ClientFrame> StandInLiveServer::Frames() const
{
    std::vector<ClientFrame> out;
    for (auto& frame : stream_.Frames()) {
        auto packets = Decode(frame.payload);
        out.push_back({frame.arrival, frame.binary, std::move(frame.payload), std::move(packets), frame.connection});
    }
    return out;
}

std::vector<std::pair<std::chrono::steady_clock::time_point, StandInLiveServer::Packet>> StandInLiveServer::Packets(
    uint32_t operation) const
{
    std::vector<std::pair<std::chrono::steady_clock::time_point, Packet>> out;
    for (const auto& frame : Frames())
        for (const auto& packet : frame.packets)
            if (packet.operation == operation) out.emplace_back(frame.arrival, packet);
    return out;
}

bool StandInLiveServer::WaitForPackets(uint32_t operation, size_t count, std::chrono::milliseconds timeout) const
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (Packets(operation).size() >= count) return true;
        const size_t frames = stream_.Frames().size();
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return false;
        stream_.WaitForFrames(frames + 1, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now));
    }
}

std::string StandInLiveServer::Encode(std::string_view body, uint32_t operation, uint16_t version, uint32_t sequence)
{
    std::string out;
    PutBigEndian(out, static_cast<uint32_t>(16 + body.size()), 4);
    PutBigEndian(out, 16, 2);
    PutBigEndian(out, version, 2);
    PutBigEndian(out, operation, 4);
    PutBigEndian(out, sequence, 4);
    out.append(body);
    return out;
}

std::vector<StandInLiveServer::Packet> StandInLiveServer::Decode(std::string_view bytes)
{
    std::vector<Packet> packets;
    size_t offset = 0;
    while (bytes.size() - offset >= 16) {
        Packet packet;
        packet.totalSize = ReadBigEndian(bytes, offset, 4);
        packet.headerSize = static_cast<uint16_t>(ReadBigEndian(bytes, offset + 4, 2));
        packet.version = static_cast<uint16_t>(ReadBigEndian(bytes, offset + 6, 2));
        packet.operation = ReadBigEndian(bytes, offset + 8, 4);
        packet.sequence = ReadBigEndian(bytes, offset + 12, 4);
        if (packet.totalSize < 16 || packet.totalSize > bytes.size() - offset) break;
        packet.body = std::string(bytes.substr(offset + 16, packet.totalSize - 16));
        offset += packet.totalSize;
        packets.push_back(std::move(packet));
    }
    return packets;
}

const std::string& StandInLiveServer::AuthReply()
{
    // Captured from the platform: version 0, operation 8, sequence 1.
    static const std::string reply = FromHex("0000001a001000000000000800000001") + R"({"code":0})";
    return reply;
}

std::string StandInLiveServer::AuthReplyWithCode(int code)
{
    return Encode(nlohmann::json{{"code", code}}.dump(), 8, 0, 1);
}

const std::string& StandInLiveServer::HeartbeatReply()
{
    // Captured: operation 3 with the popularity as a 4-byte body.
    static const std::string reply = FromHex("00000014001000000000000300000000000576b5");
    return reply;
}
