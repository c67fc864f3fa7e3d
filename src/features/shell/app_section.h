#pragma once

#include "features/shell/shell_icons.h"

#include <QString>

#include <array>

namespace kav {

// The shell's sections, in menu order.
enum class AppSection { home, students, attendance, finance, management, profile };

inline constexpr std::array<AppSection, 6> kAppSections = {AppSection::home,       AppSection::students,
                                                           AppSection::attendance, AppSection::finance,
                                                           AppSection::management, AppSection::profile};

// The value's name ("home", "students", ...).
QString appSectionName(AppSection section);
// "AppSection." followed by the value's name.
QString appSectionText(AppSection section);
// The menu label and the narrow top bar's title.
QString appSectionTitle(AppSection section);

// One entry of the shell's menu.
struct MenuItem {
    ShellIcon icon;
    QString label;
    AppSection section;

    friend bool operator==(const MenuItem &, const MenuItem &) = default;
};

} // namespace kav
