#pragma once

// The gift senders' avatar cache (the history database's sendGiftUser_
// rows), refreshed from gift messages: an avatar is fetched once per change
// of the sender's avatar URL, without waiting for the answer. The cards of a
// sender the cache does not know wait for the avatar's lookup, a few seconds
// at most: the avatar the message names, or for a message that names none
// (a guard purchase) the one the sender's profile names. Nothing here waits
// on the worker pool: every request runs on the asynchronous client.

#include "User.h"

#include <chrono>
#include <cstddef>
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

// Looks `sender`'s avatar up (the one `sender` names, else its profile's)
// and stores it with `sender` as given, then runs `then` on the worker pool.
// `then` runs exactly once: when the lookup ends (stored or not), or when
// kCardWaitLimit has passed, whichever comes first; at once when the uid's
// lookup failed less than a minute ago or too many cards or lookups wait
// (see AvatarLookups). One lookup per uid at a time: further cards of a
// sender being looked up wait for that lookup.
void LookUpThen(const User& sender, std::function<void()> then);

// Lookups running or queued now (tests wait for them to end).
std::size_t LookupsUnderWay();

// How long a card waits for its sender's avatar.
constexpr std::chrono::seconds kCardWaitLimit{3};
// The picture's wait limit of a lookup (tests shorten it); the profile's is
// BiliUserInfo's.
constexpr std::chrono::seconds kProfilePictureWaitLimit{10};
void SetProfilePictureWaitLimit(std::chrono::milliseconds limit);

// Parses a picture address for fetching: https when it names no scheme;
// false unless the scheme is http or https.
bool ParsePictureUrl(const std::string& text, Url& url);

}  // namespace GiftSenderAvatar
