#pragma once

// The daily topics behind the daily topic page, a QML singleton. loadTopics
// asks the maker's server (action "topic") without blocking any thread,
// publishes a successful list as a DailyTopicModel through topicsLoaded and
// keeps it: later loads hand out the same model until clearTopics. Lives on
// the GUI thread; every field and model is touched there only.

#include "DailyTopicItem.h"
#include "Response.h"

#include <QList>
#include <QObject>
#include <QString>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

class AccountManager;
class DailyTopicModel;

class DailyTopicManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("QML.Element", "auto")
    Q_CLASSINFO("QML.Singleton", "true")
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY isLoadingChanged)
    Q_PROPERTY(bool hasData READ hasData NOTIFY hasDataChanged)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY errorMessageChanged)

public:
    static constexpr std::chrono::milliseconds kAnswerLimit{std::chrono::seconds(10)};

    // The process-wide manager, made on first use on the GUI thread; never deleted.
    static DailyTopicManager* GetInstance();

    // A separately owned manager (tests): its own request client and limit.
    DailyTopicManager(AccountManager& client, std::chrono::milliseconds answerLimit, QObject* parent = nullptr);
    // Requests still under way are cut loose: their answers are dropped.
    ~DailyTopicManager() override;

    bool isLoading() const { return isLoading_; }
    bool hasData() const { return hasData_; }
    QString errorMessage() const { return errorMessage_; }
    // Each emits its notify signal only when the value changes.
    void setIsLoading(bool value);
    void setHasData(bool value);
    void setErrorMessage(const QString& value);

    // The model published last, or null.
    DailyTopicModel* currentModel() const { return model_; }

    // Reads {"topics":[{"topic":..,"inspiration":..},..]}; elements that are
    // not objects or lack a key are skipped. On malformed JSON or a value of
    // the wrong type it logs and returns the pairs read before the fault.
    static QList<DailyTopicItem> ParseTopics(const std::string& data);

signals:
    void isLoadingChanged();
    void hasDataChanged();
    void errorMessageChanged();
    void topicsLoaded(QObject* model);

public slots:
    // openId: the robot account's uid as decimal text.
    void loadTopics(QString openId);
    void clearTopics();

private:
    void FetchTopicsTask(std::uint64_t uid);
    void OnTopicsResponse(std::optional<Response> response);

    // Shared with the request tasks and their completions, which may outlive
    // this manager: they reach it only while it lives. Recursive, as a
    // refused request completes at once inside the task.
    struct Lifetime {
        std::recursive_mutex mutex;
        bool alive = true;
    };

    AccountManager& client_;
    const std::chrono::milliseconds answerLimit_;
    const std::shared_ptr<Lifetime> lifetime_ = std::make_shared<Lifetime>();
    bool isLoading_ = false;
    bool hasData_ = false;
    QString errorMessage_;
    DailyTopicModel* model_ = nullptr;  // child of this manager
};
