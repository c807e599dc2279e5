#include "StoredGiftDisplaySource.h"

#include "CommonDatabase.h"
#include "Config.h"
#include "DataBase.h"
#include "LogThrottle.h"
#include "Logger.h"
#include "ResourceDatabase.h"

#include <exception>

namespace {

// Opening a database throws when it fails (and is retried at the next call);
// a gift then goes out without what that database would have added.
template <typename Store, typename Read>
auto ReadFrom(Store* given, const char* what, Read read) -> decltype(read(Store::GetInstance()))
{
    try {
        return read(given ? *given : Store::GetInstance());
    } catch (const std::exception& e) {
        LOG_THROTTLED(LogLevel::Error, "Gift display cannot open the {}: {}", what, e.what());
        return {};
    }
}

}  // namespace

Config& StoredGiftDisplaySource::Settings() const { return stores_.config ? *stores_.config : Config::GetInstance(); }

bool StoredGiftDisplaySource::IsGiftMergeEnabled() const { return Settings().GetIsGiftMergeEnabled(); }
float StoredGiftDisplaySource::GetGiftScrollSpeed() const { return Settings().GetGiftScrollSpeed(); }
uint32_t StoredGiftDisplaySource::GetGiftExpirationTime() const { return Settings().GetGiftExpirationTime(); }
bool StoredGiftDisplaySource::IsGiftSortByValue() const { return Settings().GetIsGiftSortByValue(); }

std::optional<GiftDisplaySource::Sender> StoredGiftDisplaySource::FindSender(uint64_t uid) const
{
    return ReadFrom(stores_.history, "history database", [uid](DataBase& db) -> std::optional<Sender> {
        const SendGiftUserData record = db.GetSendGiftUser(uid);
        if (record.sender.GetUid() == 0) return std::nullopt;
        return Sender{record.sender.GetUname(), record.faceBase64};
    });
}

std::optional<GiftDisplaySource::Gift> StoredGiftDisplaySource::FindGift(uint32_t giftId) const
{
    return ReadFrom(stores_.resources, "gift picture cache", [giftId](ResourceDatabase& db) -> std::optional<Gift> {
        const GiftImage gift = db.GetGiftById(giftId);
        if (gift.id == 0) return std::nullopt;
        return Gift{gift.name, gift.price, gift.imageBase64};
    });
}

std::vector<std::string> StoredGiftDisplaySource::GetBackgroundImages() const
{
    return ReadFrom(stores_.common, "delivered picture database",
                    [](CommonDatabase& db) { return db.GetBackgroundImages(); });
}

std::vector<std::string> StoredGiftDisplaySource::GetGuardImages() const
{
    return ReadFrom(stores_.common, "delivered picture database",
                    [](CommonDatabase& db) { return db.GetGuardImages(); });
}
