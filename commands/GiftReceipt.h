#pragma once

// What both gift commands do with each gift a viewer sent: thank the sender
// (grouped in the outgoing queue), write the gift row and, for a gift that
// came out of a blind box, the blind-box row; then, a step of its own, the
// sender's avatar and the overlay cards of the gifts whose whole-yuan value
// reaches the configured minimum. The sender's blacklist test comes before,
// in the command.

#include "User.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class GiftReceipt {
public:
    // `boxName` is empty for an ordinary gift; otherwise every gift of the
    // receipt came out of that box, priced `boxPrice`. Both outlive the receipt.
    GiftReceipt(const User& sender, const std::string& boxName, std::uint32_t boxPrice)
        : sender_(sender),
          boxName_(boxName),
          boxPrice_(boxPrice)
    {
    }

    // One gift: `count` pieces of `name` at `price` each (thousandths of a
    // yuan). `describe` names the gift in the ERROR line of a row that could
    // not be written; it is called only then.
    void ThankAndRecord(const std::string& name, std::uint32_t count, std::uint32_t price,
                        const std::function<std::string()>& describe) const;
    // Stores the gift's picture in the background (the next messages never
    // wait for a picture host) and logs how that ended, naming the gift by
    // `description`. A download of this gift already under way stores it.
    static void CachePicture(std::uint32_t giftId, const std::string& name, std::uint32_t price,
                             const std::string& imageUrl, std::string description);
    // One gift of the message, for the overlay.
    struct Shown {
        std::uint32_t giftId = 0;
        std::uint32_t count = 0;
        std::uint32_t price = 0;  // one piece, thousandths of a yuan
        std::string name;         // the gift's, as the message named it
    };
    // The sender's avatar and the overlay cards, in the order given. Each
    // gift that reaches the overlay minimum is shown under the sender's name
    // from the message (and the gift's name and price from it where the
    // picture cache does not know the gift), once its picture download has
    // settled. A sender the
    // avatar cache knows has the avatar refreshed in the background and the
    // cards shown at once; for one it does not know the cards wait for the
    // avatar's lookup (GiftSenderAvatar::LookUpThen, a few seconds at most).
    void RefreshAvatarAndShow(const std::vector<Shown>& gifts) const;

private:
    const User& sender_;
    const std::string& boxName_;
    const std::uint32_t boxPrice_;
};
