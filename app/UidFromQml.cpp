#include "UidFromQml.h"

#include "Logger.h"
#include "User.h"

std::optional<std::uint64_t> UidFromQml(const QString& text)
{
    auto uid = User::UidFromText(text.toStdString());
    // The text itself stays out of the log: it may be anything a user typed.
    if (!uid) LOG_WARNING("Refused a UID that is not decimal text below 2^64 ({} characters)", text.size());
    return uid;
}
