#include "CommandRegistry.h"

#include "BiliLiveCommandDanmu.h"
#include "BiliLiveCommandEntryEffect.h"
#include "BiliLiveCommandInteractWord.h"
#include "BiliLiveCommandInteractWordV2.h"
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

    MessageDispatcher& dispatcher = MessageDispatcher::GetInstance();
    dispatcher.SetHandler(KeywordCommand::DrawByLot, &BiliLiveCommandDanmu::HandleDrawByLot);
    dispatcher.SetHandler(KeywordCommand::SignIn, &BiliLiveCommandDanmu::HandleSignIn);
    dispatcher.SetHandler(KeywordCommand::MonthBlindBox, &BiliLiveCommandDanmu::HandleMonthBlindBox);
    dispatcher.SetHandler(KeywordCommand::DayBlindBox, &BiliLiveCommandDanmu::HandleDayBlindBox);
    dispatcher.SetHandler(KeywordCommand::TodayBlindBox, &BiliLiveCommandDanmu::HandleTodayBlindBox);
    dispatcher.SetHandler(KeywordCommand::ThisMonthBlindBox,
                          &BiliLiveCommandDanmu::HandleThisMonthBlindBox);
    dispatcher.SetHandler(KeywordCommand::OpenAI, &BiliLiveCommandDanmu::HandleOpenAI);
}
