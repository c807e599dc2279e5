#pragma once

// One of the settings store's word lists (welcome templates, draw-by-lot
// answers) as an editable list model. It keeps no copy: rows are the
// store's list itself. GUI thread only; the GUI thread is the only writer of
// these lists, so reads here take no lock, while each edit changes the list
// under the store's exclusive lock and then saves the settings document.
// Views are told about a change only while that lock is not held (the lock
// is not recursive: a view that reads a setting in its slot must not
// deadlock).

#include <QAbstractListModel>
#include <QString>

#include <string>
#include <vector>

class SettingComboModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Roles {
        TextRole = Qt::UserRole + 1,  // 257, QString
    };

    explicit SettingComboModel(QObject* parent = nullptr);
    // The copy has the same parent and is bound to the same list.
    SettingComboModel(const SettingComboModel& other);

    // Binds the model to one of the store's lists (it must outlive the
    // model); false for a missing list. No save.
    bool setItems(std::vector<std::string>* list);

    // Appends at the end; full-width braces become ASCII ones (templates
    // use "{0}", "{1}").
    Q_INVOKABLE void appendItem(QString item);
    Q_INVOKABLE void removeItem(int index);
    Q_INVOKABLE void clearItems();
    // The entry, or an empty text for a bad index.
    Q_INVOKABLE QString getItem(int index) const;
    // Replaces the entry unchanged (saved even when equal).
    Q_INVOKABLE void setItem(int index, QString item);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    // Resets the model across every settings load of the process-wide store.
    void FollowReloads();
    // Logs the refusal; true when the model is bound (and `index`, when
    // given, names a row).
    bool IsBound() const;
    bool IsRow(int index) const;

    std::vector<std::string>* items_ = nullptr;  // not owned: a list of the store
};
