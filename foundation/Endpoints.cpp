#include "Endpoints.h"

#include "Logger.h"

#include <fstream>
#include <mutex>

Endpoints& Endpoints::Get()
{
    static Endpoints* instance = [] {
        auto* endpoints = new Endpoints();
        endpoints->LoadFile(kFileName);
        return endpoints;
    }();
    return *instance;
}

void Endpoints::LoadFile(const std::filesystem::path& path)
{
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) {
        std::unique_lock lock(mutex_);
        values_ = nlohmann::json::object();
        return;
    }
    std::ifstream in(path, std::ios::binary);
    auto parsed = nlohmann::json::parse(in, nullptr, /*allow_exceptions=*/false);
    if (!parsed.is_object()) {
        LOG_ERROR("{} is not a JSON object; built-in endpoints are used", path.string());
        parsed = nlohmann::json::object();
    }
    std::unique_lock lock(mutex_);
    values_ = std::move(parsed);
}

void Endpoints::Set(std::string_view key, nlohmann::json value)
{
    std::unique_lock lock(mutex_);
    values_[std::string(key)] = std::move(value);
}

void Endpoints::Reset()
{
    std::unique_lock lock(mutex_);
    values_ = nlohmann::json::object();
}

std::string Endpoints::Text(std::string_view key, std::string_view fallback) const
{
    std::shared_lock lock(mutex_);
    const auto it = values_.find(key);
    if (it == values_.end()) return std::string(fallback);
    if (!it->is_string()) {
        LOG_ERROR("endpoints key {} must be a string; the built-in value is used", key);
        return std::string(fallback);
    }
    return it->get<std::string>();
}

std::int64_t Endpoints::Integer(std::string_view key, std::int64_t fallback) const
{
    std::shared_lock lock(mutex_);
    const auto it = values_.find(key);
    if (it == values_.end()) return fallback;
    if (!it->is_number_integer()) {
        LOG_ERROR("endpoints key {} must be an integer; the built-in value is used", key);
        return fallback;
    }
    return it->get<std::int64_t>();
}

bool Endpoints::Flag(std::string_view key, bool fallback) const
{
    std::shared_lock lock(mutex_);
    const auto it = values_.find(key);
    if (it == values_.end()) return fallback;
    if (!it->is_boolean()) {
        LOG_ERROR("endpoints key {} must be true or false; the built-in value is used", key);
        return fallback;
    }
    return it->get<bool>();
}
