#include "StandInIngestServer.h"

#include "TestPki.h"

#include <grpcpp/generic/async_generic_service.h>
#include <grpcpp/grpcpp.h>
#include <grpcpp/security/server_credentials.h>

// The stand-in checks signatures with Crypto++, not with the OpenSSL code
// the client signs with, so the two check each other.
#include <cryptopp/filters.h>
#include <cryptopp/hex.h>
#include <cryptopp/hmac.h>
#include <cryptopp/sha.h>

#include <zstd.h>

#include <stdexcept>

namespace {

std::string CryptoppHmacHex(const std::string& key, const std::string& message)
{
    std::string hex;
    CryptoPP::HMAC<CryptoPP::SHA256> hmac(reinterpret_cast<const CryptoPP::byte*>(key.data()), key.size());
    CryptoPP::StringSource(
        message, true, new CryptoPP::HashFilter(hmac, new CryptoPP::HexEncoder(new CryptoPP::StringSink(hex), false)));
    return hex;
}

std::string ToString(const grpc::ByteBuffer& buffer)
{
    std::vector<grpc::Slice> slices;
    std::string text;
    if (!buffer.Dump(&slices).ok()) return text;
    for (const auto& slice : slices) text.append(reinterpret_cast<const char*>(slice.begin()), slice.size());
    return text;
}

}  // namespace

struct StandInIngestServer::Grpc {
    grpc::AsyncGenericService service;
    std::unique_ptr<grpc::ServerCompletionQueue> queue;
    std::unique_ptr<grpc::Server> server;
};

StandInIngestServer::StandInIngestServer(std::string key) : key_(std::move(key)), grpc_(std::make_unique<Grpc>())
{
    grpc::SslServerCredentialsOptions options;
    options.pem_key_cert_pairs.push_back({TestPki::Get().ServerKeyPem(), TestPki::Get().ServerCertPem()});

    grpc::ServerBuilder builder;
    builder.AddListeningPort("127.0.0.1:0", grpc::SslServerCredentials(options), &port_);
    builder.RegisterAsyncGenericService(&grpc_->service);
    grpc_->queue = builder.AddCompletionQueue();
    grpc_->server = builder.BuildAndStart();
    if (!grpc_->server || port_ == 0) throw std::runtime_error("stand-in ingest server did not start");
    thread_ = std::thread([this] { Serve(); });
}

StandInIngestServer::~StandInIngestServer()
{
    {
        // Under the lock, so the serving thread never asks for a call after
        // the shutdown began (gRPC aborts on that).
        std::lock_guard lock(mutex_);
        stopping_ = true;
        grpc_->server->Shutdown(std::chrono::system_clock::now() + std::chrono::milliseconds(200));
    }
    changed_.notify_all();
    grpc_->queue->Shutdown();
    thread_.join();
    void* tag = nullptr;
    bool ok = false;
    while (grpc_->queue->Next(&tag, &ok)) {}
}

void StandInIngestServer::Script(std::vector<Outcome> outcomes)
{
    std::lock_guard lock(mutex_);
    script_.assign(outcomes.begin(), outcomes.end());
}

StandInIngestServer::Outcome StandInIngestServer::NextOutcome()
{
    std::lock_guard lock(mutex_);
    if (script_.empty()) return {};
    Outcome outcome = script_.front();
    script_.pop_front();
    return outcome;
}

// One call at a time, in order: wait for a call, read its one message,
// record it, answer as scripted.
void StandInIngestServer::Serve()
{
    for (;;) {
        grpc::GenericServerContext context;
        grpc::GenericServerAsyncReaderWriter stream(&context);
        void* tag = nullptr;
        bool ok = false;
        {
            std::lock_guard lock(mutex_);
            if (stopping_) return;
            grpc_->service.RequestCall(&context, &stream, grpc_->queue.get(), grpc_->queue.get(), &context);
        }
        if (!grpc_->queue->Next(&tag, &ok) || !ok) return;

        grpc::ByteBuffer request;
        stream.Read(&request, &request);
        if (!grpc_->queue->Next(&tag, &ok)) return;
        if (!ok) {  // the client went away (e.g. its deadline passed while we were busy)
            stream.Finish(grpc::Status::CANCELLED, &stream);
            if (!grpc_->queue->Next(&tag, &ok)) return;
            continue;
        }

        std::multimap<std::string, std::string> metadata;
        for (const auto& [name, value] : context.client_metadata())
            metadata.emplace(std::string(name.data(), name.size()), std::string(value.data(), value.size()));
        Call call = Inspect(context.method(), metadata, ToString(request));

        const Outcome outcome = NextOutcome();
        call.answeredCode = outcome.statusCode;
        {
            std::lock_guard lock(mutex_);
            calls_.push_back(std::move(call));
        }
        changed_.notify_all();

        if (outcome.delay.count() > 0) {
            std::unique_lock lock(mutex_);
            changed_.wait_for(lock, outcome.delay, [this] { return stopping_; });
        }

        if (outcome.statusCode == 0) {
            ingest::v1::SendLogsResponse response;
            response.set_accepted_logs(1);
            const std::string bytes = response.SerializeAsString();
            grpc::Slice slice(bytes);
            stream.WriteAndFinish(grpc::ByteBuffer(&slice, 1), grpc::WriteOptions(), grpc::Status::OK, &stream);
        } else {
            stream.Finish(grpc::Status(static_cast<grpc::StatusCode>(outcome.statusCode), "scripted"), &stream);
        }
        if (!grpc_->queue->Next(&tag, &ok)) return;
        {
            std::lock_guard lock(mutex_);
            ++answered_;
        }
        changed_.notify_all();
    }
}

StandInIngestServer::Call StandInIngestServer::Inspect(const std::string& method,
                                                       const std::multimap<std::string, std::string>& metadata,
                                                       const std::string& body) const
{
    Call call;
    call.method = method;
    auto value = [&](const char* name) {
        const auto it = metadata.find(name);
        return it == metadata.end() ? std::string() : it->second;
    };
    call.machineId = value("x-machine-id");
    call.timestamp = value("x-timestamp");
    call.signature = value("x-signature");
    call.signatureValid =
        !call.signature.empty() && call.signature == CryptoppHmacHex(key_, call.machineId + "|" + call.timestamp);

    ingest::v1::SendLogsRequest request;
    if (!request.ParseFromString(body)) return call;
    call.compression = request.compression();
    call.rawSize = request.raw_size();

    const std::string& payload = request.payload();
    const unsigned long long size = ZSTD_getFrameContentSize(payload.data(), payload.size());
    if (size == ZSTD_CONTENTSIZE_ERROR || size == ZSTD_CONTENTSIZE_UNKNOWN) return call;
    std::string raw(size, '\0');
    const std::size_t got = ZSTD_decompress(raw.data(), raw.size(), payload.data(), payload.size());
    if (ZSTD_isError(got)) return call;
    raw.resize(got);
    call.decompressedSize = got;
    call.batchParsed = call.batch.ParseFromString(raw);
    return call;
}

std::vector<StandInIngestServer::Call> StandInIngestServer::Calls() const
{
    std::lock_guard lock(mutex_);
    return calls_;
}

std::size_t StandInIngestServer::CallCount() const
{
    std::lock_guard lock(mutex_);
    return calls_.size();
}

bool StandInIngestServer::WaitForAnswers(std::size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return answered_ >= count; });
}

bool StandInIngestServer::WaitForCalls(std::size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return calls_.size() >= count; });
}

std::vector<std::string> StandInIngestServer::AcceptedLines() const
{
    std::lock_guard lock(mutex_);
    std::vector<std::string> lines;
    for (const Call& call : calls_) {
        if (call.answeredCode != 0) continue;
        for (const auto& entry : call.batch.logs()) lines.push_back(entry.message());
    }
    return lines;
}
