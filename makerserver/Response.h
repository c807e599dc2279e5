#pragma once

// The answer of one maker-server request. Every request delivers it as an
// optional: empty for any failure (no connection, an HTTP error, a reply that
// does not parse or decrypt). A download's HTTP 404 with the maker's sealed
// reply is an answer: the one its payload gives.

#include <string>

struct Response {
    int code = 0;         // 200 success; 401 when the server rejected the envelope
    std::string message;  // the server's message, may be empty
    std::string data;     // a JSON string value as sent; any other value as compact JSON; empty for null or none

    bool operator==(const Response&) const = default;
};
