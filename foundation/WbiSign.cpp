#include "WbiSign.h"

#include "Clock.h"
#include "Hook.h"
#include "Url.h"

#include <fmt/format.h>
#include <openssl/evp.h>
#include <nlohmann/json.hpp>

#include <chrono>

namespace {

std::string Md5Hex(const std::string& text)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), digest, &length, EVP_md5(), nullptr);
    std::string hex;
    hex.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) hex += fmt::format("{:02x}", digest[i]);
    return hex;
}

template <typename Map>
WbiParams Sign(const Map& params, const std::string& mixKey)
{
    WbiParams signedParams;
    for (const auto& [name, value] : params) {
        if (name != "w_rid") signedParams.emplace(name, value);
    }
    if (!signedParams.contains("wts")) {
        const auto seconds =
            std::chrono::duration_cast<std::chrono::seconds>(Clock::Get().Now().time_since_epoch()).count();
        signedParams.emplace("wts", std::to_string(seconds));
    }
    std::string text;
    for (const auto& [name, value] : signedParams) {
        if (!text.empty()) text += '&';
        text += UrlEncode(name);
        text += '=';
        text += UrlEncode(FilterWbiValue(value));
    }
    text += mixKey;
    signedParams["w_rid"] = Md5Hex(text);
    return signedParams;
}

template <typename Map>
std::string Build(const Map& params, const std::string& mixKey)
{
    std::string query;
    for (const auto& [name, value] : Sign(params, mixKey)) {
        if (!query.empty()) query += '&';
        query += UrlEncode(name);
        query += '=';
        query += UrlEncode(value);
    }
    return query;
}

Hook<void(WbiMixKeyDone)>& MixKeyHook()
{
    static auto* const hook = new Hook<void(WbiMixKeyDone)>;
    return *hook;
}

Hook<void(const std::string&, WbiKeyRenewed)>& RenewalHook()
{
    static auto* const hook = new Hook<void(const std::string&, WbiKeyRenewed)>;
    return *hook;
}

}  // namespace

std::string FilterWbiValue(std::string_view value)
{
    std::string out;
    out.reserve(value.size());
    for (const char c : value) {
        if (c != '!' && c != '\'' && c != '(' && c != ')' && c != '*') out.push_back(c);
    }
    return out;
}

WbiParams SignWbiParams(const std::unordered_map<std::string, std::string>& params, const std::string& mixKey)
{
    return Sign(params, mixKey);
}

WbiParams SignWbiParams(const std::map<std::string, std::string>& params, const std::string& mixKey)
{
    return Sign(params, mixKey);
}

std::string BuildWbiQuery(const std::unordered_map<std::string, std::string>& params, const std::string& mixKey)
{
    return Build(params, mixKey);
}

std::string BuildWbiQuery(const std::map<std::string, std::string>& params, const std::string& mixKey)
{
    return Build(params, mixKey);
}

void SetWbiMixKeyHook(WbiMixKeySource hook) { MixKeyHook().Set(std::move(hook)); }

void SetWbiMixKeyHook(std::function<std::string()> key)
{
    if (!key) return MixKeyHook().Clear();
    MixKeyHook().Set([key = std::move(key)](WbiMixKeyDone done) { done(key()); });
}

void WithWbiMixKey(WbiMixKeyDone done)
{
    if (!MixKeyHook().Call(done)) done(std::string());
}

bool RefusesWbiKey(std::string_view body)
{
    const auto answer = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
    if (!answer.is_object()) return false;
    const auto code = answer.find("code");
    return code != answer.end() && code->is_number_integer() && code->get<long long>() == kWbiKeyRefusedCode;
}

void SetWbiKeyRenewalHook(WbiKeyRenewal hook) { RenewalHook().Set(std::move(hook)); }

void WithRenewedWbiMixKey(const std::string& refusedKey, WbiKeyRenewed done)
{
    if (!RenewalHook().Call(refusedKey, done)) done(std::nullopt);
}
