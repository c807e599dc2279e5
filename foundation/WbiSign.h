#pragma once

// The platform's request signature: "wts" (signing time, whole seconds since
// 1970) and "w_rid" (MD5 over the sorted, encoded parameters and the mix key)
// for signed queries and signed form bodies.

#include <functional>
#include <map>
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
