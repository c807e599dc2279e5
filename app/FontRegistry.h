#pragma once

// Font files registered with the application font database once per
// process: Qt keeps every registration (and the font data) until the
// program ends, so registering a file again for every drawn text would grow
// without bound. Safe to call from any thread; needs the GUI application.

#include <QString>

#include <optional>

class FontRegistry {
public:
    // The first family name of the font file (a path or a ":/" resource),
    // registering the file on first use; none when it cannot be registered
    // (a failed registration keeps nothing, so the next call tries again).
    static std::optional<QString> Family(const QString& fontPath);
};
