// The gift, guard, super chat, PK and online rank kinds get their classes
// from the registration, each pooled under its own kind.

#include "BiliLiveCommandGuardBuy.h"
#include "BiliLiveCommandOnlineRankV3.h"
#include "BiliLiveCommandPKEnd.h"
#include "BiliLiveCommandPKStart.h"
#include "BiliLiveCommandSendGift.h"
#include "BiliLiveCommandSendGiftV2.h"
#include "BiliLiveCommandSuperChat.h"
#include "CommandRegistry.h"
#include "EntityPool.h"

#include <gtest/gtest.h>

#include <typeindex>

TEST(RegisteredGiftAndPkKindsTest, EachKindMakesItsClass)
{
    using Kind = BiliApiUtil::LiveCommand;
    RegisterLiveCommands();
    const std::pair<Kind, std::type_index> cases[] = {
        {Kind::OnlineRankV3, typeid(BiliLiveCommandOnlineRankV3)}, {Kind::GuardBuy, typeid(BiliLiveCommandGuardBuy)},
        {Kind::SuperChat, typeid(BiliLiveCommandSuperChat)},       {Kind::SendGift, typeid(BiliLiveCommandSendGift)},
        {Kind::SendGiftV2, typeid(BiliLiveCommandSendGiftV2)},     {Kind::PKStart, typeid(BiliLiveCommandPKStart)},
        {Kind::PKStartNew, typeid(BiliLiveCommandPKStart)},        {Kind::PKEnd, typeid(BiliLiveCommandPKEnd)},
    };
    auto& pool = EntityPool::GetInstance();
    for (const auto& [kind, type] : cases) {
        SCOPED_TRACE(static_cast<int>(kind));
        auto command = pool.Acquire(kind);
        ASSERT_TRUE(command);
        EXPECT_EQ(std::type_index(typeid(*command)), type);
        EXPECT_EQ(command->GetCommandType(), kind);
        const auto pooled = pool.PooledCount(kind);
        BiliLiveCommandBase* const lent = command.get();
        command.ReturnToPool();
        EXPECT_EQ(pool.PooledCount(kind), pooled + 1);
        EXPECT_EQ(pool.Acquire(kind).get(), lent) << "found again under its own kind";
    }
}
