#pragma once

#include <QString>

// One daily topic: the topic text and the inspiration that goes with it.
struct DailyTopicItem {
    QString topic;
    QString inspiration;

    bool operator==(const DailyTopicItem&) const = default;
};
