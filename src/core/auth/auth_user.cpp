/*
 * Converts the signed-in user between JSON and the struct, and answers permission questions.
 * Reading stops with a FormatError at the first key that is missing or has the wrong type, so a
 * partly filled user never reaches the caller. Keys it does not know are ignored. Writing uses the
 * same key names as reading, so both sides must change together or stored users stop loading.
 */
#include "core/auth/auth_user.h"

#include "core/support/errors.h"

namespace kav {

namespace {

FormatError malformedUser(const char *key)
{
    return FormatError(QStringLiteral("Kullanıcı bilgisi beklenen biçimde değil (%1).").arg(QLatin1String(key)));
}

QString requiredText(const Json &json, const char *key)
{
    auto it = json.find(key);
    // An empty string passes; this checks the type, not the content.
    if (it == json.end() || !it->is_string())
        throw malformedUser(key);
    return fromStd(it->get<std::string>());
}

QStringList requiredTextList(const Json &json, const char *key)
{
    auto it = json.find(key);
    if (it == json.end() || !it->is_array())
        throw malformedUser(key);
    QStringList list;
    for (const Json &item : *it) {
        // One item of another type rejects the whole list, while an empty array is valid and gives
        // an empty list.
        if (!item.is_string())
            throw malformedUser(key);
        list << fromStd(item.get<std::string>());
    }
    return list;
}

Json textList(const QStringList &list)
{
    Json array = Json::array();
    for (const QString &s : list)
        array.push_back(toStd(s));
    return array;
}

} // namespace

AuthUser AuthUser::fromJson(const Json &json)
{
    if (!json.is_object())
        throw FormatError(QStringLiteral("Kullanıcı bilgisi beklenen biçimde değil."));
    AuthUser user;
    user.id = requiredText(json, "id");
    user.fullName = requiredText(json, "full_name");
    user.email = requiredText(json, "email");
    auto title = json.find("title");
    // A null title counts as absent, just like a missing key, but another type such as a number is
    // refused.
    if (title != json.end() && !title->is_null()) {
        if (!title->is_string())
            throw malformedUser("title");
        user.title = fromStd(title->get<std::string>());
    }
    user.role = requiredText(json, "role");
    user.branchIds = requiredTextList(json, "branch_ids");
    user.permissions = requiredTextList(json, "permissions");
    return user;
}

AuthUser AuthUser::fromJsonText(const QString &text)
{
    Json json;
    try {
        // Syntax errors become a FormatError too, so callers handle one type for broken text and
        // for a wrong shape.
        json = Json::parse(text.toStdString());
    } catch (const Json::exception &) {
        throw FormatError(QStringLiteral("Kullanıcı bilgisi beklenen biçimde değil."));
    }
    return fromJson(json);
}

Json AuthUser::toJson() const
{
    Json json = Json::object();
    json["id"] = toStd(id);
    json["full_name"] = toStd(fullName);
    json["email"] = toStd(email);
    json["title"] = jsonOrNull(title);
    json["role"] = toStd(role);
    json["branch_ids"] = textList(branchIds);
    json["permissions"] = textList(permissions);
    return json;
}

QString AuthUser::toJsonText() const
{
    return jsonText(toJson());
}

bool AuthUser::can(const QString &permission) const
{
    // The superadmin role passes even with an empty permission list; other roles need an exact,
    // case-sensitive match.
    return role == QLatin1String("superadmin") || permissions.contains(permission);
}

} // namespace kav
