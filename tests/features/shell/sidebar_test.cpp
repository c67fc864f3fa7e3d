/*
 * Checks the sidebar's calculations against small tables of values, then drives a real attendance
 * menu from the resting rail through half to full expansion. The calculations need no window,
 * while the menu is themed, shown and clicked. One set of inputs is changed and passed in again
 * for each stage, so the stages depend on their order.
 */
#include "features/shell/sidebar.h"

#include "shell_test_env.h"

#include <QMenu>
#include <QTest>

#include <gtest/gtest.h>

using namespace kav;
using namespace kav::test;

TEST(SidebarTest, Initials)
{
    // Two words at most count, extra spaces are skipped and an empty name gives no initials. Both
    // i and ı become a plain I, though Turkish casing would turn i into İ.
    const struct {
        const char *name;
        const char *initials;
    } cases[] = {
        {"Ali Veli Can", "AV"}, {"Ali  Veli", "AV"},  {"  ali", "A"}, {"", ""},
        {"ismail ılgaz", "II"}, {"Ömer şahin", "ÖŞ"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Sidebar::_initials(QString::fromUtf8(c.name)), QString::fromUtf8(c.initials));
    }
}

TEST(SidebarTest, LabelsFadeInOverTheLastPartOfTheExpansion)
{
    // Opacity stays 0 up to 0.55, then rises linearly: (0.775 - 0.55) / 0.45 = 0.5. An overshoot
    // such as 1.2 is held at 1.
    const struct {
        double t, opacity;
    } cases[] = {{0.0, 0.0}, {0.55, 0.0}, {0.775, 0.5}, {1.0, 1.0}, {1.2, 1.0}};
    for (const auto &c : cases)
        EXPECT_NEAR(Sidebar::_sidebarLabelOpacity(c.t), c.opacity, 1e-9) << c.t;
}

TEST(SidebarTest, RowPlacesItsIconByTheExpansion)
{
    SidebarRow row;
    row.style = SidebarRowStyle::regular();
    row.width = 180;
    row.progress = 1;
    EXPECT_EQ(row.iconX(), row.style.iconLeft);
    row.progress = 0;
    // Centred on x = 26 of the 52-pixel rail column.
    EXPECT_EQ(row.iconX() + row.style.iconSize / 2.0, 26.0);
    // Progress is still 0 here, yet the expected width has no term for it: 180 - 32 = 148, less
    // the label's left edge and 10. A trailing icon raises that last gap to 28.
    EXPECT_EQ(row.labelWidth(), 180 - 32 - row.style.labelLeft - 10);
    row.trailingIcon = ShellIcon::expandMore;
    EXPECT_EQ(row.labelWidth(), 180 - 32 - row.style.labelLeft - 28);
    EXPECT_EQ(row.trailingX(), 180 - 32 - 24);
}

TEST(SidebarTest, RailPopupListsTheCourses)
{
    applyShellTheme();
    AttendanceSidebarMenu menu;
    std::vector<std::optional<AttendanceScope>> chosen;
    const AttendanceScope math{QStringLiteral("svc-math")};
    const AttendanceScope chess{QStringLiteral("svc-chess")};
    AttendanceSidebarMenu::Inputs in;
    in.destinations = {{math, QStringLiteral("Matematik"), 3, false}, {chess, QStringLiteral("Satranç"), 1, true}};
    in.collapsed = true;
    in.progress = 0;
    in.onSelect = [&](std::optional<AttendanceScope> scope) { chosen.push_back(scope); };
    bool toggled = false;
    in.onToggle = [&] { toggled = true; };
    menu.setInputs(in);
    menu.resize(160, 200);
    menu.show();
    ASSERT_TRUE(menu.offersPopup());
    // On the rail at rest a tap on the entry opens the pop-up, not the list.
    QTest::mouseClick(menu.tile(), Qt::LeftButton, {}, QPoint(20, 10));
    // The click returns while the pop-up is open, so opening it must not block in a nested event
    // loop.
    ASSERT_NE(menu.popupMenu(), nullptr);
    EXPECT_TRUE(menu.popupMenu()->isVisible());
    QStringList texts;
    for (QAction *action : menu.popupMenu()->actions())
        texts << action->text();
    EXPECT_EQ(texts, (QStringList{QStringLiteral("Eğitimleri Gör"), QStringLiteral("Matematik Yoklaması"),
                                  QStringLiteral("Satranç Yoklaması (Arşiv)")}));
    // The third action is the archived chess course, which can still be chosen.
    menu.popupMenu()->actions()[2]->trigger();
    // This value selects with an empty scope, while the unknown course below is ignored, so three
    // choices make two calls.
    menu.choosePopupValue(QStringLiteral("courses"));
    menu.choosePopupValue(QStringLiteral("service:unknown"));
    ASSERT_EQ(chosen.size(), 2u);
    EXPECT_EQ(chosen[0], chess);
    EXPECT_FALSE(chosen[1]);
    EXPECT_FALSE(toggled);
    menu.popupMenu()->close();

    // While the rail is still collapsing the inline list shows, shrinking and taking no taps.
    in.progress = 0.5;
    in.open = true;
    menu.setInputs(in);
    // The menu is still marked collapsed, so the pop-up depends on the progress too.
    EXPECT_FALSE(menu.offersPopup());
    ASSERT_EQ(menu.entries().size(), 2u);
    EXPECT_TRUE(menu.entries()[0]->testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_EQ(menu.entries()[0]->focusPolicy(), Qt::NoFocus);
    const int half = menu.list()->height();
    in.progress = 1;
    in.collapsed = false;
    menu.setInputs(in);
    // Heights are whole pixels, hence the tolerance: a full height of 81 may halve to 40, which
    // doubles to 80.
    EXPECT_NEAR(menu.list()->height(), 2 * half, 1);
    EXPECT_FALSE(menu.entries()[0]->testAttribute(Qt::WA_TransparentForMouseEvents));
    // Icons by kind: an archived course shows the history clock.
    EXPECT_EQ(menu.entries()[1]->inputs().icon, ShellIcon::history);
    EXPECT_EQ(menu.entries()[0]->inputs().icon, ShellIcon::book);
}
