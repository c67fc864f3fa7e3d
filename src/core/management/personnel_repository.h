#pragma once

#include "core/network/http_client.h"
#include "core/support/errors.h"
#include "core/support/json.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace kav {

// A change the back-end accepted whose list refresh afterwards failed; the message is the
// refresh's. The change must not be sent again.
class PersonnelRefreshError : public StateError {
public:
    using StateError::StateError;
};

// One user as the management page saves it; the texts as typed.
struct PersonnelInput {
    // None: a new user.
    std::optional<QString> id;
    QString fullName;
    QString email;
    QString title;
    QString tc;
    QString phone;
    // Sent as typed (sign-in does not trim it); empty: unchanged on an edit.
    QString password;
    QStringList branchIds;
    QStringList permissions;
    bool isActive = true;
    // An edit's branches and permissions as the form opened with them. Given, only what the
    // user ticked or cleared changes the lists the back-end holds at the save: the local
    // copy may lack rights (a colleague known from the sync directory alone has none here).
    struct Rights {
        QStringList branchIds;
        QStringList permissions;
    };
    std::optional<Rights> openedWith;

    // The user object sent to the back-end (keys in the back-end's order).
    Json toJson() const;
};

// Administers personnel on the back-end's `admin/users` resource. After every
// change the whole list is fetched again and handed to the local store, which
// replaces its personnel copy with it.
class PersonnelRepository : public QObject {
    Q_OBJECT
public:
    // Replaces the local personnel tables with the server's list (a JSON array of objects).
    using ReplacePersonnel = std::function<QCoro::Task<>(Json list)>;
    using ReadToken = std::function<QCoro::Task<std::optional<QString>>()>;

    struct Options {
        // The back-end origin; empty: the build's setting.
        QString baseUrl;
        // None: the stored session's token.
        ReadToken readToken;
    };

    explicit PersonnelRepository(ReplacePersonnel replacePersonnel, QObject *parent = nullptr);
    PersonnelRepository(ReplacePersonnel replacePersonnel, Options options, QObject *parent = nullptr);
    ~PersonnelRepository() override;

    // Fetches the list and hands it to the store.
    QCoro::Task<> refresh();
    // Creates (no id) or updates the user, then refreshes; a failed refresh after an
    // accepted change is a PersonnelRefreshError.
    QCoro::Task<> save(PersonnelInput user);
    QCoro::Task<> deleteUser(QString userId);
    // The HTTP client's own error is passed on unchanged.
    QCoro::Task<> restore(QString userId);

    HttpClient &client() const { return *m_client; }

private:
    QCoro::Task<QString> requireToken();
    // The back-end's list; a failed request is the operation's `failure`.
    QCoro::Task<Json> fetchList(QString token, QString failure);
    // Applies an edit's ticks and clears to the user's lists in the back-end's list.
    static void applyToServerRights(PersonnelInput &user, const Json &list);
    QString usersUrl(const QString &suffix = {}) const;

    ReplacePersonnel m_replacePersonnel;
    Options m_options;
    HttpClient *m_client;
};

} // namespace kav
