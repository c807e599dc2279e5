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
// settings, the per-viewer welcome texts, the timed danmaku, the blacklist
// and the time stamp) have code of their own.

#include <nlohmann/json.hpp>

#include <string>

class Config;

class SettingsDocument {
public:
    // Gives every simple key its initial value (a new store).
    static void SetInitialValues(Config& config);

    // The document of the store's values, "timestamp" the current time, as
    // compact text with the keys in ascending order.
    static std::string Build(const Config& config);

    // Applies the members of `document` that have an accepted type, in load
    // order; a document that is not an object applies nothing. Throws the
    // JSON error that ends a load (a word list with an element that is no
    // string); the keys applied before it keep their new values.
    static void Apply(const nlohmann::json& document, Config& config);

    // Downloaded settings name a room somebody chose: a document with a
    // "roomId" and no mark of its own gets the mark "roomIdChosen": true.
    static void MarkRoomChosen(nlohmann::json& document);

    // A JSON value written as the document is: UTF-8 without escaping
    // (invalid bytes replaced), compact or indented by `indent` spaces.
    static std::string ToText(const nlohmann::json& value, int indent = -1);

private:
    // Calls `visit` with each entry of the key table, in load order.
    template <typename Visit>
    static void ForEachSimpleKey(Visit&& visit);
};
