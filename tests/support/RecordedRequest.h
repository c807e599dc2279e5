#pragma once

// One HTTP request as a loopback stand-in received it (also the upgrade
// request of a WebSocket connection). Field names keep the client's case;
// the lookups below compare names without case.

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// Ordered name/value pairs; repeated names are kept in arrival order.
using FieldList = std::vector<std::pair<std::string, std::string>>;

struct RecordedRequest {
    std::string method;    // "GET", "POST", ...
    std::string target;    // as sent: path plus "?query"
    std::string path;      // target up to '?', not decoded
    std::string rawQuery;  // after '?', not decoded ("" when absent)
    FieldList query;       // rawQuery split on '&' and '=', percent-decoded ('+' is a space)
    FieldList form;        // the body, decoded likewise, for application/x-www-form-urlencoded
    FieldList headers;
    std::string body;
    std::chrono::steady_clock::time_point arrival;

    // First header of that name, or nullopt.
    std::optional<std::string> Header(const std::string& name) const;
    // Every header of that name, in order.
    std::vector<std::string> Headers(const std::string& name) const;
    // First query / form parameter of that exact name, or nullopt.
    std::optional<std::string> Query(const std::string& key) const;
    std::optional<std::string> Form(const std::string& key) const;

    // Fills path, rawQuery, query from target and form from body and
    // the Content-Type header (call after those are set).
    void Parse();
};

// "a=1&b=%E4%BD%A0+x" -> {{"a","1"},{"b","你 x"}}; a bad escape is kept as is.
FieldList DecodeUrlEncoded(const std::string& text);
