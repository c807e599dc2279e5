#include "CommandRegistry.h"

#include "BiliLiveCommandDanmu.h"
#include "BiliLiveCommandEntryEffect.h"
#include "BiliLiveCommandGuardBuy.h"
#include "BiliLiveCommandInteractWord.h"
#include "BiliLiveCommandInteractWordV2.h"
#include "BiliLiveCommandOnlineRankV3.h"
#include "BiliLiveCommandPKEnd.h"
#include "BiliLiveCommandPKStart.h"
#include "BiliLiveCommandSendGift.h"
#include "BiliLiveCommandSendGiftV2.h"
#include "BiliLiveCommandSuperChat.h"
#include "BiliLiveRoomStateCommands.h"
#include "EntityPool.h"
#include "MessageDispatcher.h"

#include <memory>

namespace {

template <typename Command>
EntityPool::Creator Make()
{
    return [] { return std::make_shared<Command>(); };
}

}  // namespace

void RegisterLiveCommands()
{
    using Kind = BiliApiUtil::LiveCommand;
    EntityPool& pool = EntityPool::GetInstance();
    pool.SetCreator(Kind::Danmu, Make<BiliLiveCommandDanmu>());
    pool.SetCreator(Kind::InteractWord, Make<BiliLiveCommandInteractWord>());
    pool.SetCreator(Kind::InteractWordV2, Make<BiliLiveCommandInteractWordV2>());
    pool.SetCreator(Kind::EntryEffect, Make<BiliLiveCommandEntryEffect>());
    pool.SetCreator(Kind::Live, Make<BiliLiveCommandLive>());
    pool.SetCreator(Kind::Preparing, Make<BiliLiveCommandPreparing>());
    pool.SetCreator(Kind::RedPocketStart, Make<BiliLiveCommandRedPocketStart>());
    pool.SetCreator(Kind::RedPocketEnd, Make<BiliLiveCommandRedPocketEnd>());
    pool.SetCreator(Kind::AnchorLotStart, Make<BiliLiveCommandAnchorLotStart>());
    pool.SetCreator(Kind::AnchorLotEnd, Make<BiliLiveCommandAnchorLotEnd>());
    pool.SetCreator(Kind::OnlineRankV3, Make<BiliLiveCommandOnlineRankV3>());
    pool.SetCreator(Kind::GuardBuy, Make<BiliLiveCommandGuardBuy>());
    pool.SetCreator(Kind::SuperChat, Make<BiliLiveCommandSuperChat>());
    pool.SetCreator(Kind::SendGift, Make<BiliLiveCommandSendGift>());
    pool.SetCreator(Kind::SendGiftV2, Make<BiliLiveCommandSendGiftV2>());
    // Both start kinds make the one PK start class, each pooled under its own kind.
    for (const Kind kind : {Kind::PKStart, Kind::PKStartNew})
        pool.SetCreator(kind, [kind] { return std::make_shared<BiliLiveCommandPKStart>(kind); });
    pool.SetCreator(Kind::PKEnd, Make<BiliLiveCommandPKEnd>());

    MessageDispatcher& dispatcher = MessageDispatcher::GetInstance();
    dispatcher.SetHandler(KeywordCommand::DrawByLot, &BiliLiveCommandDanmu::HandleDrawByLot);
    dispatcher.SetHandler(KeywordCommand::SignIn, &BiliLiveCommandDanmu::HandleSignIn);
    dispatcher.SetHandler(KeywordCommand::MonthBlindBox, &BiliLiveCommandDanmu::HandleMonthBlindBox);
    dispatcher.SetHandler(KeywordCommand::DayBlindBox, &BiliLiveCommandDanmu::HandleDayBlindBox);
    dispatcher.SetHandler(KeywordCommand::TodayBlindBox, &BiliLiveCommandDanmu::HandleTodayBlindBox);
    dispatcher.SetHandler(KeywordCommand::ThisMonthBlindBox, &BiliLiveCommandDanmu::HandleThisMonthBlindBox);
    dispatcher.SetHandler(KeywordCommand::OpenAI, &BiliLiveCommandDanmu::HandleOpenAI);
}
