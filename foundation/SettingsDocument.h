#pragma once

// The settings document of the robot account, one JSON object: how it is
// built from the values of the settings store and how a document is applied
// to them. The caller holds the store's lock (shared to build, exclusive to
// apply or reset); nothing here takes it.
//
// Most keys are simple: one member of the store written as a plain JSON
// value and read back by the rules of its type. They are listed once, in
// the key table of SettingsDocument.cpp, with their initial values; the
// other keys (the platform's room id with its mark "roomIdChosen" and the
// danmaku length limit, the AI
// settings, the per-viewer welcome texts, the timed danmaku, the blacklist,
// the time stamp and the mark "settingsProvisional") have code of their own.
//
// A provisional document was not read from a good copy (the settings row or
// the maker's copy) but made from the defaults, or kept while the maker's
// copy could not be had: it carries "settingsProvisional": true, which
// readers that do not know the key ignore. Such a document stays in the
// settings row only; it is never uploaded and never registers a code.

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

class Config;

class SettingsDocument {
public:
    // Gives every simple key its initial value (a new store).
    static void SetInitialValues(Config& config);

    // Every persisted value back to what a new account starts with: the
    // simple keys, the lists and maps emptied, the AI settings, the room
    // (the built-in default, not chosen) and the danmaku length limit; the
    // store is no longer provisional.
    static void Reset(Config& config);

    // The document of the store's values, "timestamp" the current time
    // (left out unless `stamped`: two documents then compare by their
    // values), as compact text with the keys in ascending order.
    static std::string Build(const Config& config, bool stamped = true);

    // Applies the members of `document` that have an accepted type, in load
    // order; a document that is not an object applies nothing. A member of
    // the wrong type (a word list with an element that is no string
    // included) is not applied, with a WARNING naming the key, never its
    // value; an entry of a list or map that cannot be read is skipped (an
    // ERROR each). Returns the names of the keys not applied in full, in
    // load order, each once. The store is provisional exactly when the
    // document carries the mark. A "robotAuthorizationCode" of the wrong
    // type leaves the store's code empty but is kept as it was: Build
    // writes it back unchanged. A text past the bound of a settings text
    // (TextBound::Setting) is applied cut to it; `textsCut`, when given,
    // says whether one was.
    static std::vector<std::string> Apply(const nlohmann::json& document, Config& config, bool* textsCut = nullptr);

    // Whether `document` carries the mark of a provisional document (any
    // value but false counts), and setting or removing it.
    static bool IsProvisional(const nlohmann::json& document);
    static void SetProvisional(nlohmann::json& document, bool provisional);

    // A JSON value written as the document is: UTF-8 without escaping
    // (invalid bytes replaced), compact or indented by `indent` spaces.
    static std::string ToText(const nlohmann::json& value, int indent = -1);

private:
    // Calls `visit` with each entry of the key table, in load order.
    template <typename Visit>
    static void ForEachSimpleKey(Visit&& visit);
};
