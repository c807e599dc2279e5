#include "Base64.h"

#include <cryptopp/base64.h>
#include <cryptopp/filters.h>

std::string Base64Encode(std::string_view bytes)
{
    std::string encoded;
    CryptoPP::StringSource(reinterpret_cast<const CryptoPP::byte*>(bytes.data()), bytes.size(), true,
                           new CryptoPP::Base64Encoder(new CryptoPP::StringSink(encoded), /*insertLineBreaks=*/false));
    return encoded;
}

std::string Base64Decode(std::string_view text)
{
    std::string decoded;
    CryptoPP::StringSource(reinterpret_cast<const CryptoPP::byte*>(text.data()), text.size(), true,
                           new CryptoPP::Base64Decoder(new CryptoPP::StringSink(decoded)));
    return decoded;
}
