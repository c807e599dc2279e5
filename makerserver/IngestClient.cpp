#include "IngestClient.h"

#include "Endpoints.h"
#include "IngestSignature.h"
#include "Logger.h"

#include <grpcpp/create_channel.h>
#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/grpcpp.h>
#include <grpcpp/security/credentials.h>

#include <openssl/x509.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

std::optional<std::string> ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

struct IngestClient::Channel {
    std::shared_ptr<grpc::Channel> channel;
    std::unique_ptr<grpc::GenericStub> stub;
};

std::string IngestClient::TrustedRootsPem()
{
    // The system bundle as OpenSSL finds it (SSL_CERT_FILE overrides).
    const char* envFile = std::getenv(X509_get_default_cert_file_env());
    const std::string systemFile = envFile && *envFile ? envFile : X509_get_default_cert_file();
    std::string pem = ReadFile(systemFile).value_or("");

    const std::string extraCa = Endpoints::Get().ExtraCaFile();
    if (!extraCa.empty()) {
        if (const auto extra = ReadFile(extraCa)) {
            if (!pem.empty() && pem.back() != '\n') pem.push_back('\n');
            pem += *extra;
        } else {
            LOG_ERROR("Cannot read extra CA file {}", extraCa);
        }
    }
    return pem;
}

IngestClient::IngestClient(const std::string& target) : channel_(std::make_unique<Channel>())
{
    grpc::SslCredentialsOptions options;
    options.pem_root_certs = TrustedRootsPem();
    channel_->channel = grpc::CreateCustomChannel(target, grpc::SslCredentials(options), grpc::ChannelArguments());
    channel_->stub = std::make_unique<grpc::GenericStub>(channel_->channel);
}

IngestClient::~IngestClient() = default;

bool IngestClient::Send(const std::string& requestBody, const std::string& key, const std::string& machineId,
                        std::chrono::milliseconds deadline)
{
    const std::string timestamp = std::to_string(IngestSignature::NowMillis());

    grpc::ClientContext context;
    context.set_deadline(std::chrono::system_clock::now() + deadline);
    context.AddMetadata("x-machine-id", machineId);
    context.AddMetadata("x-timestamp", timestamp);
    context.AddMetadata("x-signature", IngestSignature::Sign(key, machineId, timestamp));

    grpc::Slice slice(requestBody);
    const grpc::ByteBuffer request(&slice, 1);

    grpc::CompletionQueue queue;
    bool completed = false;
    grpc::Status status;
    {
        std::unique_ptr<grpc::GenericClientAsyncResponseReader> call =
            channel_->stub->PrepareUnaryCall(&context, kMethod, request, &queue);
        if (call) {
            grpc::ByteBuffer response;  // released unread
            call->StartCall();
            call->Finish(&response, &status, this);
            void* tag = nullptr;
            bool ok = false;
            completed = queue.Next(&tag, &ok) && ok;
        }
    }
    queue.Shutdown();
    void* tag = nullptr;
    bool ok = false;
    while (queue.Next(&tag, &ok)) {}
    return completed && status.ok();
}
