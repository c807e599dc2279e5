#include "ReleaseEntry.h"

#include "Logger.h"

nlohmann::json ParseFirstJsonEntry(const QByteArray& body)
{
    if (body.isEmpty()) return nlohmann::json::object();
    nlohmann::json list;
    try {
        list = nlohmann::json::parse(body.begin(), body.end());
    } catch (const nlohmann::json::exception& error) {
        LOG_ERROR("JSON Parse Error: {}", error.what());
        return nlohmann::json::object();
    }
    if (!list.is_array() || list.empty()) return nlohmann::json::object();
    return list[0];
}
