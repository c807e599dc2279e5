#include "PkOpponentHook.h"

#include "Hook.h"

namespace PkOpponentHook {
namespace {

Hook<void(const User&, const std::vector<User>&)>& ShowOpponentHook()
{
    static auto* const hook = new Hook<void(const User&, const std::vector<User>&)>;
    return *hook;
}

}  // namespace

void SetShowOpponentHook(ShowOpponentFunction showOpponent) { ShowOpponentHook().Set(std::move(showOpponent)); }

void ShowOpponent(const User& opponent, const std::vector<User>& audiences)
{
    ShowOpponentHook().Call(opponent, audiences);
}

}  // namespace PkOpponentHook
