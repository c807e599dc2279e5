#pragma once

// The platform's request signature: "wts" (signing time, whole seconds since
// 1970) and "w_rid" (MD5 over the sorted, encoded parameters and the mix key)
// for signed queries and signed form bodies.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

using WbiParams = std::map<std::string, std::string>;

// The value without "!", "'", "(", ")" and "*".
std::string FilterWbiValue(std::string_view value);

// The parameters (any "w_rid" dropped) plus "wts" (kept when given) and the
// new "w_rid", sorted by name bytewise.
WbiParams SignWbiParams(const std::unordered_map<std::string, std::string>& params, const std::string& mixKey);
WbiParams SignWbiParams(const std::map<std::string, std::string>& params, const std::string& mixKey);

// The signed parameters as a query text (to follow "?" or to send as a form
// body); values are encoded unfiltered.
std::string BuildWbiQuery(const std::unordered_map<std::string, std::string>& params, const std::string& mixKey);
std::string BuildWbiQuery(const std::map<std::string, std::string>& params, const std::string& mixKey);

// Where signed requests take their mix key from: `done` gets it once, and
// nothing waits for it. The start-up wiring sets BilibiliConfig::GetWbiMixKey
// here (at once while the key is fresh, else on the worker pool once its
// refresh answered); until then `done` gets an empty key at once.
using WbiMixKeyDone = std::function<void(const std::string& mixKey)>;
using WbiMixKeySource = std::function<void(WbiMixKeyDone done)>;
void SetWbiMixKeyHook(WbiMixKeySource hook);
// A source whose key is always at hand.
void SetWbiMixKeyHook(std::function<std::string()> key);
void WithWbiMixKey(WbiMixKeyDone done);

// The platform's answer to a signed request signed with a key it no longer
// takes (it changes its keys about once a day): code -352.
inline constexpr int kWbiKeyRefusedCode = -352;
// Whether `body` is such an answer (a JSON object whose "code" is -352).
bool RefusesWbiKey(std::string_view body);

// Where a signed request refused with `refusedKey` takes the key to sign
// again with: `done` gets it once, or nothing when there is no other (the
// account gave the same key, was asked a moment ago, or did not answer).
// Nothing waits for it. The start-up wiring sets
// BilibiliConfig::RenewWbiMixKey here; until then `done` gets nothing at
// once. A request signs again at most once.
using WbiKeyRenewed = std::function<void(std::optional<std::string> mixKey)>;
using WbiKeyRenewal = std::function<void(const std::string& refusedKey, WbiKeyRenewed done)>;
void SetWbiKeyRenewalHook(WbiKeyRenewal hook);
void WithRenewedWbiMixKey(const std::string& refusedKey, WbiKeyRenewed done);
