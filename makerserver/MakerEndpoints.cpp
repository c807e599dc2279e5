#include "MakerEndpoints.h"

#include "EncryptorUtil.h"
#include "Endpoints.h"
#include "Logger.h"

MakerEndpoints MakerEndpoints::Load()
{
    const Endpoints& endpoints = Endpoints::Get();
    MakerEndpoints values;
    values.host = endpoints.Text("makerHost", kPlaceholderHost);
    values.port = std::to_string(endpoints.Port("makerPort", 8080));
    values.publicKeyPem = endpoints.Text("makerPublicKey", "");
    // Stored enciphered like the other secrets; a text that does not
    // decipher counts as no token, and is never shown.
    if (const std::string token = endpoints.Text("makerAppToken", ""); !token.empty()) {
        if (auto clear = EncryptorUtil::TryDecrypt(token)) {
            values.appToken = std::move(*clear);
        } else {
            LOG_ERROR("endpoints key makerAppToken does not decipher; no application token is sent");
        }
    }
    return values;
}
