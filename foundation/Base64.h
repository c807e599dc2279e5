#pragma once

// Base64 of the standard alphabet with "=" padding, on one line. Decoding
// skips every character outside the alphabet (line breaks, spaces, padding);
// both throw only what the cipher library throws on an internal failure.

#include <string>
#include <string_view>

std::string Base64Encode(std::string_view bytes);
std::string Base64Decode(std::string_view text);
