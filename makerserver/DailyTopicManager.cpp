#include "DailyTopicManager.h"

#include "AccountManager.h"
#include "DailyTopicModel.h"
#include "Logger.h"
#include "SharedThreadPool.h"
#include "User.h"

#include <QMetaObject>
#include <QTimer>

#include <boost/asio/post.hpp>
#include <nlohmann/json.hpp>

#include <atomic>
#include <memory>

DailyTopicManager* DailyTopicManager::GetInstance()
{
    static DailyTopicManager* instance = new DailyTopicManager(AccountManager::GetInstance(), kAnswerLimit);
    return instance;
}

DailyTopicManager::DailyTopicManager(AccountManager& client, std::chrono::milliseconds answerLimit, QObject* parent)
    : QObject(parent),
      client_(client),
      answerLimit_(answerLimit)
{
}

DailyTopicManager::~DailyTopicManager()
{
    std::lock_guard lock(lifetime_->mutex);
    lifetime_->alive = false;
}

void DailyTopicManager::setIsLoading(bool value)
{
    if (isLoading_ == value) return;
    isLoading_ = value;
    emit isLoadingChanged();
}

void DailyTopicManager::setHasData(bool value)
{
    if (hasData_ == value) return;
    hasData_ = value;
    emit hasDataChanged();
}

void DailyTopicManager::setErrorMessage(const QString& value)
{
    if (errorMessage_ == value) return;
    errorMessage_ = value;
    emit errorMessageChanged();
}

void DailyTopicManager::loadTopics(QString openId)
{
    if (hasData_ && model_) {
        emit topicsLoaded(model_);
        return;
    }
    setIsLoading(true);
    setErrorMessage(QString());

    const auto uid = User::UidFromText(openId.toStdString());
    if (!uid) {
        setIsLoading(false);
        setErrorMessage(QStringLiteral("无效的 UID 格式"));
        LOG_ERROR("Invalid UID format");
        return;
    }
    FetchTopicsTask(*uid);
}

// Sends the request from the worker pool (its encryption stays off the GUI
// thread) without any thread waiting for the answer: the answer or this
// manager's own time limit, whichever comes first, reaches OnTopicsResponse
// on the GUI thread; the other is ignored.
void DailyTopicManager::FetchTopicsTask(std::uint64_t uid)
{
    auto answered = std::make_shared<std::atomic<bool>>(false);
    QTimer::singleShot(answerLimit_, this, [this, answered] {
        if (answered->exchange(true)) return;
        LOG_ERROR("GetDailyTopic request timeout");
        OnTopicsResponse(std::nullopt);
    });

    AccountManager* client = &client_;
    boost::asio::post(GetSharedThreadPool(), [this, client, uid, answered, lifetime = lifetime_] {
        std::lock_guard alive(lifetime->mutex);
        if (!lifetime->alive) return;
        try {
            client->GetDailyTopicAsync(uid, [this, answered, lifetime](std::optional<Response> response) {
                if (answered->exchange(true)) return;  // the limit passed first
                // A call posted before the destructor ran is removed with the object.
                std::lock_guard lock(lifetime->mutex);
                if (!lifetime->alive) return;
                QMetaObject::invokeMethod(
                    this, [this, response = std::move(response)]() mutable { OnTopicsResponse(std::move(response)); },
                    Qt::QueuedConnection);
            });
        } catch (const std::exception& e) {
            LOG_ERROR("Daily topic request failed: {}", e.what());
        }
    });
}

void DailyTopicManager::OnTopicsResponse(std::optional<Response> response)
{
    setIsLoading(false);
    if (!response || response->code != 200) {
        setHasData(false);
        setErrorMessage(response ? QStringLiteral("加载失败: %1").arg(QString::fromStdString(response->message))
                                 : QStringLiteral("加载失败"));
        LOG_ERROR("Failed to load topics: {}", response ? response->message : std::string("No response"));
        return;
    }

    const QList<DailyTopicItem> topics = ParseTopics(response->data);
    if (topics.isEmpty()) {
        setHasData(false);
        setErrorMessage(QStringLiteral("返回的话题列表为空"));
        LOG_WARNING("Received empty topics list");
        return;
    }

    // The old model goes through the event loop, after views saw its successor.
    if (model_) model_->deleteLater();
    model_ = new DailyTopicModel(this);
    model_->setTopics(topics);
    setHasData(true);
    emit topicsLoaded(model_);
    LOG_INFO("Successfully loaded {} topics", topics.size());
}

void DailyTopicManager::clearTopics()
{
    if (model_) model_->clear();
    setHasData(false);
    setErrorMessage(QString());
}

QList<DailyTopicItem> DailyTopicManager::ParseTopics(const std::string& data)
{
    QList<DailyTopicItem> topics;
    try {
        const nlohmann::json root = nlohmann::json::parse(data);
        if (!root.is_object() || !root.contains("topics") || !root.at("topics").is_array()) return topics;
        for (const auto& element : root.at("topics")) {
            if (!element.is_object() || !element.contains("topic") || !element.contains("inspiration")) continue;
            topics.append({QString::fromStdString(element.at("topic").get<std::string>()),
                           QString::fromStdString(element.at("inspiration").get<std::string>())});
        }
    } catch (const std::exception& e) {
        LOG_ERROR("Failed to parse topics JSON: {}", e.what());
    }
    return topics;
}
