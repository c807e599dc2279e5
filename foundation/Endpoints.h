#pragma once

// The deployment's own settings: service hosts, the extra CA certificate and
// every secret with a built-in value. Read once from the optional
// "endpoints.json" in the working directory; every key has a default at the
// place that reads it, so a missing file or key means the built-in value.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <shared_mutex>
#include <string>
#include <string_view>

class Endpoints {
public:
    static constexpr const char* kFileName = "endpoints.json";

    // The process-wide instance; the first call reads "endpoints.json".
    static Endpoints& Get();

    // Reads a file's values in place of the current ones; a missing file is
    // no error, a malformed one is logged (with the line and column where it
    // goes wrong) and leaves every key at its default.
    void LoadFile(const std::filesystem::path& path);
    // Replaces single keys (tests point the hosts at loopback stand-ins).
    void Set(std::string_view key, nlohmann::json value);
    void Reset();

    // Each value in its natural JSON type; anything else is logged as an
    // ERROR naming the key, and the fallback is used.
    std::string Text(std::string_view key, std::string_view fallback) const;
    // A JSON integer, or a text of decimal digits alone ("8443").
    std::int64_t Integer(std::string_view key, std::int64_t fallback) const;
    // An Integer from 1 to 65535.
    std::int32_t Port(std::string_view key, std::int32_t fallback) const;
    bool Flag(std::string_view key, bool fallback) const;

    // PEM file of a certificate authority trusted beside the system store.
    std::string ExtraCaFile() const { return Text("extraCaFile", ""); }

private:
    Endpoints() = default;

    mutable std::shared_mutex mutex_;
    nlohmann::json values_ = nlohmann::json::object();
};
