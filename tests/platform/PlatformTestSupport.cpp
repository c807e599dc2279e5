#include "PlatformTestSupport.h"

#include "EncryptorUtil.h"
#include "Endpoints.h"
#include "ScratchWorkingDirectory.h"
#include "WbiSign.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

namespace {

std::string Md5Hex(const std::string& text)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(text.data(), text.size(), digest, &size, EVP_md5(), nullptr);
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < size; ++i) {
        out.push_back(hex[digest[i] >> 4]);
        out.push_back(hex[digest[i] & 15]);
    }
    return out;
}

class PlatformEnvironment : public ScratchWorkingDirectory {
public:
    PlatformEnvironment() : ScratchWorkingDirectory("corvalen-platform-") {}
    void SetUp() override
    {
        ScratchWorkingDirectory::SetUp();
        Endpoints::Get().Set("resourceDatabaseKey", EncryptorUtil::Encrypt(PlatformTest::kResourceKey));
        SetWbiMixKeyHook([] { return std::string(PlatformTest::kMixKey); });
    }
};

const auto* gEnvironment = ::testing::AddGlobalTestEnvironment(new PlatformEnvironment);

}  // namespace

bool PlatformTest::SignatureValid(const RecordedRequest& request) { return SignatureValid(request, kMixKey); }

bool PlatformTest::SignatureValid(const RecordedRequest& request, const std::string& mixKey)
{
    std::string rest, rid;
    bool hasWts = false;
    std::size_t start = 0;
    const std::string& query = request.rawQuery;
    while (start <= query.size()) {
        const auto end = std::min(query.find('&', start), query.size());
        const std::string item = query.substr(start, end - start);
        if (item.rfind("w_rid=", 0) == 0) {
            rid = item.substr(6);
        } else {
            if (item.rfind("wts=", 0) == 0) hasWts = true;
            rest += (rest.empty() ? "" : "&") + item;
        }
        start = end + 1;
    }
    return hasWts && !rid.empty() && rid == Md5Hex(rest + mixKey);
}
