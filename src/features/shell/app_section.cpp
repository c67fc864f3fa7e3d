/*
 * Maps each section of the shell to its texts: an identifier, a prefixed form of it and a Turkish
 * title for display. The identifier also serves the shell as the key that tells whether the
 * current page still fits.
 */
#include "features/shell/app_section.h"

namespace kav {

QString appSectionName(AppSection section)
{
    // Has no default label, so a compiler can warn when a new enumerator lacks a case.
    switch (section) {
    case AppSection::home:
        return QStringLiteral("home");
    case AppSection::students:
        return QStringLiteral("students");
    case AppSection::attendance:
        return QStringLiteral("attendance");
    case AppSection::finance:
        return QStringLiteral("finance");
    case AppSection::management:
        return QStringLiteral("management");
    case AppSection::profile:
        return QStringLiteral("profile");
    }
    return {};
}

QString appSectionText(AppSection section)
{
    // For finance this gives "AppSection.finance".
    return QStringLiteral("AppSection.") + appSectionName(section);
}

QString appSectionTitle(AppSection section)
{
    switch (section) {
    case AppSection::home:
        return QStringLiteral("Ana Sayfa");
    case AppSection::students:
        return QStringLiteral("Öğrenciler");
    case AppSection::attendance:
        return QStringLiteral("Yoklama");
    case AppSection::finance:
        return QStringLiteral("Finans");
    case AppSection::management:
        return QStringLiteral("Ayarlar");
    case AppSection::profile:
        return QStringLiteral("Profilim");
    }
    // Reached only by a value outside the enumerators.
    return {};
}

} // namespace kav
