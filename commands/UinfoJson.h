#pragma once

// Reading the viewer description "uinfo" of the JSON entry and interaction
// messages into a User.

#include "User.h"

#include <simdjson.h>

namespace UinfoJson {

// "base"."name" as the user's name; the error code when it is missing or no string.
simdjson::error_code ReadName(const simdjson::dom::object& uinfo, User& user);
// The optional levels: "guard"."level" (through SetGuardLevel), "wealth"."level"
// and, when `withMedal`, "medal"."level". Missing or mistyped ones stay 0.
void ReadLevels(const simdjson::dom::object& uinfo, User& user, bool withMedal);

}  // namespace UinfoJson
