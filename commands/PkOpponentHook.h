#pragma once

// How the PK start command hands a fully fetched opponent to the PK page's
// object in the application layer (PkOppositeHomepage: SetOppositeUser,
// SetOppositeAnchorAudiences, Update). The application sets the hook at
// start-up; until then the opponent is only announced and kept in the
// settings store's PK state. Called on a worker thread while the battle's
// robot run goes on, whose end waits for the call: the hook must not wait.

#include "User.h"

#include <functional>
#include <vector>

namespace PkOpponentHook {

// The opponent anchor and the opponent room's rank entries, in the order read.
using ShowOpponentFunction = std::function<void(const User& opponent, const std::vector<User>& audiences)>;

void SetShowOpponentHook(ShowOpponentFunction showOpponent);
void ShowOpponent(const User& opponent, const std::vector<User>& audiences);

}  // namespace PkOpponentHook
