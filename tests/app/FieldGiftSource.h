#pragma once

// A gift display source whose answers are plain fields. Every read takes the
// lock, so a test may change the fields under it while another thread reads.

#include "GiftDisplaySource.h"

#include <map>
#include <mutex>
#include <string>
#include <vector>

class FieldGiftSource : public GiftDisplaySource {
public:
    mutable std::mutex mutex;
    bool merge = true;
    float speed = 1.0f;
    uint32_t hours = 6;
    bool sortByValue = false;
    std::map<uint64_t, Sender> senders;
    std::map<uint32_t, Gift> gifts;
    std::vector<std::string> backgrounds;
    std::vector<std::string> guards;

    bool IsGiftMergeEnabled() const override
    {
        std::lock_guard l(mutex);
        return merge;
    }
    float GetGiftScrollSpeed() const override
    {
        std::lock_guard l(mutex);
        return speed;
    }
    uint32_t GetGiftExpirationTime() const override
    {
        std::lock_guard l(mutex);
        return hours;
    }
    bool IsGiftSortByValue() const override
    {
        std::lock_guard l(mutex);
        return sortByValue;
    }
    std::optional<Sender> FindSender(uint64_t uid) const override
    {
        std::lock_guard l(mutex);
        auto it = senders.find(uid);
        return it == senders.end() ? std::nullopt : std::optional(it->second);
    }
    std::optional<Gift> FindGift(uint32_t giftId) const override
    {
        std::lock_guard l(mutex);
        auto it = gifts.find(giftId);
        return it == gifts.end() ? std::nullopt : std::optional(it->second);
    }
    std::vector<std::string> GetBackgroundImages() const override
    {
        std::lock_guard l(mutex);
        return backgrounds;
    }
    std::vector<std::string> GetGuardImages() const override
    {
        std::lock_guard l(mutex);
        return guards;
    }
};
