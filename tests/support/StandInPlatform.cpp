#include "StandInPlatform.h"

#include "Endpoints.h"

namespace {
constexpr const char* kHostKeys[] = {"biliApiHost", "biliLiveApiHost", "biliPassportHost"};
constexpr const char* kPortKeys[] = {"biliApiPort", "biliLiveApiPort", "biliPassportPort"};
}  // namespace

StandInPlatform::StandInPlatform()
{
    for (const char* key : kHostKeys) Endpoints::Get().Set(key, Host());
    for (const char* key : kPortKeys) Endpoints::Get().Set(key, Port());
}

StandInPlatform::~StandInPlatform()
{
    // Back to ports nobody listens on: a late request fails fast.
    for (const char* key : kPortKeys) Endpoints::Get().Set(key, 9);
}

StandInHttpServer::Reply StandInPlatform::Json(const nlohmann::json& body, int status)
{
    return Reply{
        .status = status, .headers = {{"Content-Type", "application/json; charset=utf-8"}}, .body = body.dump()};
}

StandInHttpServer::Reply StandInPlatform::Text(std::string body, int status)
{
    return Reply{.status = status, .headers = {{"Content-Type", "text/plain"}}, .body = std::move(body)};
}

std::vector<RecordedRequest> StandInPlatform::RequestsFor(const std::string& path) const
{
    std::vector<RecordedRequest> matching;
    for (auto& request : Requests())
        if (request.path == path) matching.push_back(request);
    return matching;
}
