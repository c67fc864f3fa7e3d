/*
 * Tests how a section card arranges its header as the width changes, then its badges, a header
 * supplied by the caller and the pane heading. The width that decides is the card's width without
 * its padding, and the cases sit in pairs one pixel apart to hold each limit in place. A window is
 * shown and its events drained before any geometry is read.
 */
#include "core/widgets/form_section_card.h"

#include "widget_test_util.h"

#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

using namespace kav;

namespace {

// A filled pixmap gives an icon that is not null without needing an image file.
QIcon someIcon()
{
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::black);
    return QIcon(pixmap);
}

} // namespace

TEST(FormSectionCardTest, HeaderFollowsItsWidth)
{
    test::ensureTheme();
    struct Case {
        int headerWidth;
        bool trailingBeside;
        bool badge;
    };
    // The trailing button stands beside the title from 440 up and moves below it at 439. The icon
    // badge stays down to 160 and is dropped at 159.
    const Case cases[] = {{440, true, true}, {439, false, true}, {160, false, true}, {159, false, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.headerWidth);
        FormSectionCard::Options options;
        options.title = QStringLiteral("Veli Bilgileri");
        options.icon = someIcon();
        options.count = QStringLiteral("2");
        options.trailing = new QPushButton(QStringLiteral("Veli Ekle"));
        options.padding = QMargins(16, 16, 16, 16);
        options.child = new QLabel(QStringLiteral("Gövde"));
        FormSectionCard card(options);
        // The padding of 16 on the left and right is added back, so a header of 440 needs a card
        // of 472.
        card.resize(c.headerWidth + 32, 240);
        card.show();
        test::drainEvents();
        // A minimum width could keep the card wider than asked, and the case would then test
        // another header width.
        ASSERT_EQ(card.width(), c.headerWidth + 32);
        EXPECT_EQ(card.trailingBeside(), c.trailingBeside);
        EXPECT_EQ(card.showsIconBadge(), c.badge);
        QWidget *trailing = options.trailing;
        // Beside means sharing the title row's vertical centre; otherwise the button must begin
        // below the row's last pixel.
        if (c.trailingBeside)
            EXPECT_EQ(trailing->geometry().center().y(), card.titleRow()->geometry().center().y());
        else
            EXPECT_GT(trailing->geometry().top(), card.titleRow()->geometry().bottom());
        // The button may not be wider than the header, not even at 159.
        EXPECT_LE(trailing->width(), c.headerWidth);
        // The body comes 12 below the header.
        EXPECT_GT(options.child->geometry().top(), trailing->geometry().bottom());
    }
}

TEST(FormSectionCardTest, BadgesAndOwnHeader)
{
    test::ensureTheme();
    auto *badge = qobject_cast<QLabel *>(FormSectionCard::countBadge(QStringLiteral("12")));
    ASSERT_NE(badge, nullptr);
    EXPECT_EQ(badge->text(), QStringLiteral("12"));
    // The badge is made without a card to own it, so the test deletes it; the same goes for the
    // icon badge below.
    delete badge;
    QWidget *icon = FormSectionCard::iconBadge(someIcon());
    EXPECT_EQ(icon->size(), QSize(28, 28));
    delete icon;

    FormSectionCard::Options options;
    options.title = QStringLiteral("Görünmez");
    options.header = new QLabel(QStringLiteral("Kendi başlığı"));
    options.child = new QLabel(QStringLiteral("Gövde"));
    FormSectionCard card(options);
    // The supplied header replaces the title row, even though a title is set as well.
    EXPECT_EQ(card.titleRow(), nullptr);
    // As a child of the card, the header is deleted together with it.
    EXPECT_EQ(options.header->parentWidget(), &card);

    FormPaneHeading heading(2, QStringLiteral("EĞİTİM VE ÖDEME"));
    // The label is looked up by its object name, which has to stay the same in the heading.
    auto *label = heading.findChild<QLabel *>(QStringLiteral("form-pane-label"));
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), QStringLiteral("EĞİTİM VE ÖDEME"));
}
