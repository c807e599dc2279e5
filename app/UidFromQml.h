#pragma once

// Uids cross into QML as decimal text and come back as text: a JavaScript
// number holds whole numbers exactly only up to 2^53, uids reach 2^64 - 1.
// Roles, properties and return values give QString::number(uid); what a
// page hands back goes through UidFromQml.

#include <QString>

#include <cstdint>
#include <optional>

// The uid of a page's text, parsed strictly (User::UidFromText: digits
// only, at most 2^64 - 1); none, with a WARNING, for any other text.
std::optional<std::uint64_t> UidFromQml(const QString& text);
