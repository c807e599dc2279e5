#include "PkOpponentHook.h"

#include "InstalledFunction.h"

namespace PkOpponentHook {
namespace {

InstalledFunction<void(const User&, const std::vector<User>&)>& Installed()
{
    static auto* const installed = new InstalledFunction<void(const User&, const std::vector<User>&)>;
    return *installed;
}

}  // namespace

void SetShowOpponent(ShowOpponentFunction showOpponent) { Installed().Install(std::move(showOpponent)); }

void ShowOpponent(const User& opponent, const std::vector<User>& audiences)
{
    Installed().Call(opponent, audiences);
}

}  // namespace PkOpponentHook
