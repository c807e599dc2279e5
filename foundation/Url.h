#pragma once

// Where an HTTP(S) request goes: scheme, host, port, path, fragment and the
// query parameters. Request sessions take host, port and target from it and
// follow redirects by resolving a Location header against it.

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

// Percent-encoding of query names and values: letters, digits and "-._~"
// stay, a space becomes "%20" (never "+"), every other byte "%XX" in
// upper-case hex.
std::string UrlEncode(std::string_view text);
// The reverse; a "+" also decodes to a space.
std::string UrlDecode(std::string_view text);

class Url {
public:
    // Unique names; iteration order is the map's own.
    using Params = std::unordered_map<std::string, std::string>;
    using ParamList = std::vector<std::pair<std::string, std::string>>;

    // "http", no host, port 80.
    Url();
    // Scheme "http" for port 80, "https" for any other port. The first pair
    // with a given name wins. `path` may already carry a query string.
    Url(std::string host, std::int32_t port, std::string path, const ParamList& params = {});

    const std::string& GetScheme() const { return scheme_; }
    const std::string& GetHost() const { return host_; }
    std::int32_t GetPort() const { return port_; }
    // The path alone, never with the parameters.
    const std::string& GetTarget() const { return path_; }
    const std::string& GetFragment() const { return fragment_; }
    const Params& GetParams() const { return params_; }

    // name=value items joined by "&", each part encoded with UrlEncode.
    std::string GetQueryString() const;
    // The path, followed by "?" and the query when there are parameters.
    std::string GetTargetWithQuery() const;
    // The path with the platform's request signature over the parameters,
    // made with `mixKey` (WithWbiMixKey hands it over).
    std::string GetTargetWithWbiParamSafeQuery(const std::string& mixKey) const;
    // host:port and the target with its query; for log lines.
    std::string ToString() const;

    // Replaces the parameters (first pair with a name wins).
    void SetParams(const ParamList& params);
    // Adds the items of a query string; later items win.
    void ParseQuery(std::string_view query);
    // Fills this Url from an absolute or scheme-less URL text; false (with
    // one ERROR line) when it is malformed.
    bool Parse(std::string_view text);
    // The target of a redirect from `base` to `location`.
    static Url Resolve(const Url& base, std::string_view location);

private:
    void InsertFirstWins(const ParamList& params);

    std::string scheme_ = "http";
    std::string host_;
    std::int32_t port_ = 80;
    std::string path_;
    std::string fragment_;
    Params params_;
};
