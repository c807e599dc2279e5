#pragma once

#include <QByteArray>

#include <nlohmann/json.hpp>

// Element 0 of a release list body (a JSON array), or an empty object when
// the body is empty, not JSON, not an array or an empty array. A body that
// does not parse is logged. Never throws.
nlohmann::json ParseFirstJsonEntry(const QByteArray& body);
