#pragma once

#include "core/support/json.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace kav {

// The signed-in user. Its JSON form is what the server sends and what the
// credential store keeps under the session's user key.
struct AuthUser {
    QString id;
    QString fullName;
    QString email;
    std::optional<QString> title;
    QString role;
    QStringList branchIds;
    QStringList permissions;

    // Every key but `title` is required with its type; otherwise a FormatError.
    static AuthUser fromJson(const Json &json);
    static AuthUser fromJsonText(const QString &text);
    Json toJson() const;
    // Compact JSON text of toJson().
    QString toJsonText() const;

    bool can(const QString &permission) const;

    bool operator==(const AuthUser &other) const = default;
};

} // namespace kav
