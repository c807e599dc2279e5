#pragma once

// Reading the viewer description "uinfo" of the JSON entry and interaction
// messages into a User.

#include "User.h"

#include <simdjson.h>

namespace UinfoJson {

// The viewer: "uid" of `uidHolder` (the uinfo itself or the object around it),
// "base"."name" of `uinfo`, then the optional levels "guard"."level" (through
// SetGuardLevel), "wealth"."level" and, when `withMedal`, "medal"."level";
// missing or mistyped levels stay 0. A missing uid or name is logged as one
// ERROR line and returns false.
bool Read(const simdjson::dom::object& uidHolder, const simdjson::dom::object& uinfo, User& user, bool withMedal);

}  // namespace UinfoJson
