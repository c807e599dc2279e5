#pragma once

// Shared pieces of the platform tests: a scratch working directory for the
// whole process (cookie file, picture database under a known key), a known
// signing mix key,
// and an independent check of a signed query.

#include "RecordedRequest.h"

#include <string>

namespace PlatformTest {

inline constexpr const char* kMixKey = "ea1db124af3c7062474693fa704f4ff8";
// The picture database's key in this test process, for the sqlcipher shell.
inline constexpr const char* kResourceKey = "platform picture key";

// True when the raw query carries "wts" and a "w_rid" that is the MD5 of the
// rest of the query (in its order) followed by kMixKey (or `mixKey`).
bool SignatureValid(const RecordedRequest& request);
bool SignatureValid(const RecordedRequest& request, const std::string& mixKey);

}  // namespace PlatformTest
