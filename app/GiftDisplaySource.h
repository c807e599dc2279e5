#pragma once

// What the gift overlay reads from the rest of the program: the four overlay
// settings, the gift-sender and gift-picture caches, and the delivered card
// backgrounds and guard frames. The base class answers with the settings'
// defaults and empty caches; the program installs a source backed by the
// settings store and the databases at start-up.
//
// The settings are read on the GUI thread; the caches and pictures also on
// the worker threads that compose gift messages, so overrides must be
// thread-safe.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class GiftDisplaySource {
public:
    // A sender found in the per-room gift-sender cache.
    struct Sender {
        std::string name;
        std::string avatarBase64;  // the avatar picture file, Base64
    };
    // A gift found in the gift picture cache.
    struct Gift {
        std::string name;
        uint32_t price = 0;  // one piece, thousandths of a yuan
        std::string imageBase64;
    };

    virtual ~GiftDisplaySource() = default;

    virtual bool IsGiftMergeEnabled() const { return true; }
    virtual float GetGiftScrollSpeed() const { return 1.0f; }     // pixels per animation frame
    virtual uint32_t GetGiftExpirationTime() const { return 6; }  // hours, 0 = never
    virtual bool IsGiftSortByValue() const { return false; }

    virtual std::optional<Sender> FindSender(uint64_t uid) const { return std::nullopt; }
    virtual std::optional<Gift> FindGift(uint32_t giftId) const { return std::nullopt; }
    // Base64 PNGs in table order: backgrounds by value tier, most valuable
    // first; guard frames by guard level 1, 2, 3.
    virtual std::vector<std::string> GetBackgroundImages() const { return {}; }
    virtual std::vector<std::string> GetGuardImages() const { return {}; }
};
