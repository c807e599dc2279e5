#pragma once

// The gift senders' avatar cache (the history database's sendGiftUser_
// rows), refreshed from gift messages: an avatar is fetched once per change
// of the sender's avatar URL, without waiting for the answer. A message that
// names no avatar (a guard purchase) has it looked up in the sender's profile.

#include "User.h"

#include <chrono>
#include <functional>
#include <string>

class Url;

namespace GiftSenderAvatar {

// Starts the fetch of `sender`'s avatar when its URL differs from the cached
// one, unless that URL is being fetched already or failed less than a minute
// ago. True when nothing had to be done or the fetch was started; false when
// the URL is not an http(s) URL. The completion (on the worker pool) stores
// the picture with the sender as it was at this call.
bool Refresh(const User& sender);

// True when the cache holds an avatar of `uid` in the current room.
bool IsKnown(std::uint64_t uid);

// Looks `sender`'s profile up on the worker pool (never waiting in the
// caller), stores the avatar it names as Refresh does, then runs `then` on
// the worker pool. `then` runs exactly once, also when the profile or the
// picture fails or the picture's address is being fetched already, at the
// latest after the profile's wait limit and the picture's.
void LookUpThen(const User& sender, std::function<void()> then);

// The picture's wait limit of LookUpThen (tests shorten it).
constexpr std::chrono::seconds kProfilePictureWaitLimit{10};
void SetProfilePictureWaitLimit(std::chrono::milliseconds limit);

// Parses a picture address for fetching: https when it names no scheme;
// false unless the scheme is http or https.
bool ParsePictureUrl(const std::string& text, Url& url);

}  // namespace GiftSenderAvatar
