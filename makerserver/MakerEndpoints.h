#pragma once

// Where the maker's request API lives and the keys it needs, from
// "endpoints.json". The host has no usable built-in value: the placeholder
// does not resolve, so requests fail with a resolve error until a host is
// configured or fetched at start-up. Without a public key every request is
// refused before anything is sent.

#include <string>

struct MakerEndpoints {
    static constexpr const char* kPlaceholderHost = "maker.invalid";

    std::string host;          // "makerHost"
    std::string port;          // "makerPort" (a number or digit text) as decimal text; "80" means plain HTTP
    std::string publicKeyPem;  // "makerPublicKey", RSA public key as PEM text
    std::string appToken;      // "makerAppToken", deciphered (EncryptorUtil); empty when it does not decipher

    static MakerEndpoints Load();
};
