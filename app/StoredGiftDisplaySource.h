#pragma once

// The overlay's data from the program's own stores: the four overlay settings
// from the settings store, senders from the per-room gift-sender cache of the
// history database, gifts from the gift picture cache, and the card
// backgrounds and guard frames from the delivered picture database.

#include "GiftDisplaySource.h"

class CommonDatabase;
class Config;
class DataBase;
class ResourceDatabase;

class StoredGiftDisplaySource : public GiftDisplaySource {
public:
    // A store left empty is the process-wide one, reached at each call (so
    // nothing is opened before the first gift).
    struct Stores {
        Config* config = nullptr;
        DataBase* history = nullptr;
        ResourceDatabase* resources = nullptr;
        CommonDatabase* common = nullptr;
    };

    StoredGiftDisplaySource() = default;
    explicit StoredGiftDisplaySource(Stores stores) : stores_(stores) {}

    bool IsGiftMergeEnabled() const override;
    float GetGiftScrollSpeed() const override;
    uint32_t GetGiftExpirationTime() const override;
    bool IsGiftSortByValue() const override;

    std::optional<Sender> FindSender(uint64_t uid) const override;
    std::optional<Gift> FindGift(uint32_t giftId) const override;
    std::vector<std::string> GetBackgroundImages() const override;
    std::vector<std::string> GetGuardImages() const override;

private:
    Config& Settings() const;

    Stores stores_;
};
