#include "core/support/json.h"

namespace kav {

QString jsonText(const Json &j)
{
    return QString::fromStdString(j.dump());
}

Json jsonOrNull(const std::optional<QString> &s)
{
    return s ? Json(s->toStdString()) : Json(nullptr);
}

} // namespace kav
