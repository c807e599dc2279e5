#pragma once

// The number a blind-box statistics keyword names: "<day>日盲盒" (1 to 31) and
// "<month>月盲盒" (1 to 12), the number in ASCII digits without a leading
// zero. -1 for anything else; never throws.

#include <string>

int ParseBlindBoxDay(const std::string& text);
int ParseBlindBoxMonth(const std::string& text);
