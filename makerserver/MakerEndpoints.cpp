#include "MakerEndpoints.h"

#include "Endpoints.h"

MakerEndpoints MakerEndpoints::Load()
{
    const Endpoints& endpoints = Endpoints::Get();
    MakerEndpoints values;
    values.host = endpoints.Text("makerHost", kPlaceholderHost);
    values.port = endpoints.Text("makerPort", "8080");
    values.publicKeyPem = endpoints.Text("makerPublicKey", "");
    values.appToken = endpoints.Text("makerAppToken", "");
    return values;
}
