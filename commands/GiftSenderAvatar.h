#pragma once

// The gift senders' avatar cache (the history database's sendGiftUser_
// rows), refreshed from gift messages: an avatar is fetched once per change
// of the sender's avatar URL, without waiting for the answer.

#include "User.h"

#include <string>

class Url;

namespace GiftSenderAvatar {

// Starts the fetch of `sender`'s avatar when its URL differs from the cached
// one, unless that URL is being fetched already or failed less than a minute
// ago. True when nothing had to be done or the fetch was started; false when
// the URL is not an http(s) URL. The completion (on the worker pool) stores
// the picture with the sender as it was at this call.
bool Refresh(const User& sender);

// Parses a picture address for fetching: https when it names no scheme;
// false unless the scheme is http or https.
bool ParsePictureUrl(const std::string& text, Url& url);

}  // namespace GiftSenderAvatar
