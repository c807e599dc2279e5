#pragma once

// The platform's web API on loopback: one StandInHttpServer that every
// platform host of "endpoints.json" points at while it lives (the API,
// live API and passport hosts), with helpers for its JSON replies.
//
//   StandInPlatform platform;
//   platform.Route("GET", "/room/v1/Room/get_info", StandInPlatform::Json({{"code", 0}, ...}));

#include "StandInHttpServer.h"

#include <nlohmann/json.hpp>

class StandInPlatform : public StandInHttpServer {
public:
    StandInPlatform();
    ~StandInPlatform();

    static Reply Json(const nlohmann::json& body, int status = 200);
    static Reply Text(std::string body, int status = 200);
    // Requests for one path, in arrival order.
    std::vector<RecordedRequest> RequestsFor(const std::string& path) const;
};
