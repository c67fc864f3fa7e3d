/*
 * Drives the dialog with shown windows and checks the layout it picks, its size, where the focus
 * lands and what its route returns. Most tests build a window that is all navigator, fill the
 * options with a form, open the dialog as a route and drain the events before they look at
 * geometry or focus. An opened route is closed and then awaited while its window still exists. The
 * layout rule is also tested as a plain function of sizes, and the always-dialog widths on a
 * dialog shown without a navigator.
 */
#include "core/widgets/adaptive_form_dialog.h"
#include "core/widgets/card_shadow.h"
#include "core/widgets/navigator.h"

#include "support/test_util.h"
#include "widget_test_util.h"

#include <QDir>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace kav;
using Layout = AdaptiveFormDialog::Layout;

namespace {

// A shown window that is all navigator, over an empty page.
Navigator *showNavigatorIn(QWidget &window, QSize size)
{
    test::ensureTheme();
    auto *navigator = new Navigator(new QWidget);
    auto *layout = new QVBoxLayout(&window);
    // Without margins the navigator is exactly as large as the window, so the sizes the tests pass
    // are the ones a route gets; a margin would shift cases such as 599 against 600.
    layout->setContentsMargins(0, 0, 0, 0);
    // The layout makes the window the navigator's parent, so the returned pointer is valid only as
    // long as the caller's window.
    layout->addWidget(navigator);
    window.resize(size);
    window.show();
    return navigator;
}

} // namespace

// An alert needs at least 600 by 500, both limits included; one pixel less on either side gives
// the full screen. The inset comes off the height first: 540 - 60 = 480, which is below 500. With
// alwaysDialog set the size no longer matters, so even 320 by 400 stays a dialog.
TEST(AdaptiveFormDialogTest, ChoosesItsLayoutByTheWindow)
{
    const struct {
        const char *what;
        bool alwaysDialog;
        bool sectioned;
        QSize window;
        int inset;
        Layout expected;
    } cases[] = {
        {"599 wide however tall", false, false, {599, 2000}, 0, Layout::FullScreen},
        {"600 by 500", false, false, {600, 500}, 0, Layout::Alert},
        {"499 high", false, false, {900, 499}, 0, Layout::FullScreen},
        {"keyboard inset leaves 480", false, false, {800, 540}, 60, Layout::FullScreen},
        {"always a dialog", true, false, {320, 400}, 0, Layout::Dialog},
        {"sectioned", true, true, {320, 400}, 0, Layout::Sectioned},
    };
    // A failed row does not stop the loop, so the streamed text tells which row it was.
    for (const auto &c : cases)
        EXPECT_EQ(AdaptiveFormDialog::chooseLayout(c.alwaysDialog, c.sectioned, c.window, c.inset), c.expected)
            << c.what;
}

// Text typed before and between the layout switches must survive, because the same form widget is
// carried from one layout to the other and back.
TEST(AdaptiveFormDialogTest, ResizingSwitchesLayoutsAndKeepsTheForm)
{
    QWidget window;
    Navigator *navigator = showNavigatorIn(window, QSize(1000, 700));

    auto *form = new QWidget;
    auto *fields = new QVBoxLayout(form);
    auto *name = new QLineEdit;
    fields->addWidget(name);
    auto *save = new QPushButton(QStringLiteral("Kaydet"));
    int closed = 0;
    AdaptiveFormDialog::Options options;
    options.title = QStringLiteral("Veli Ekle");
    options.content = form;
    options.actions = {save};
    options.onClose = [&] { ++closed; };
    auto *dialog = new AdaptiveFormDialog(options);
    auto route = AdaptiveFormDialog::open(*navigator, dialog);
    test::drainEvents();
    // The empty page counts as one, so the open dialog makes two.
    ASSERT_EQ(navigator->depth(), 2);
    EXPECT_EQ(dialog->layoutKind(), Layout::Alert);
    // A window 1000 wide leaves room for the card's full default width.
    EXPECT_EQ(dialog->surface()->width(), AdaptiveFormDialog::defaultMaxWidth);

    name->setFocus();
    QTest::keyClicks(name, QStringLiteral("Zeynep"));
    // One pixel under the width limit, with the height still above 500, so the width alone causes
    // the switch.
    window.resize(599, 700);
    test::drainEvents();
    EXPECT_EQ(dialog->layoutKind(), Layout::FullScreen);
    EXPECT_EQ(dialog->surface()->geometry(), dialog->rect());
    EXPECT_EQ(dialog->content(), form);
    EXPECT_TRUE(name->isVisible());
    EXPECT_EQ(name->text(), QStringLiteral("Zeynep"));
    EXPECT_TRUE(dialog->surface()->isAncestorOf(save));
    ASSERT_NE(dialog->closeButton(), nullptr);
    EXPECT_TRUE(dialog->surface()->isAncestorOf(dialog->closeButton()));
    // With onClose set the full screen offers the close button in place of a back button; the next
    // test covers the opposite case.
    EXPECT_EQ(dialog->findChild<QToolButton *>(QStringLiteral("form-back-button")), nullptr);

    // The second half lands after "Zeynep" only if the caret also stayed at the end of the text.
    QTest::keyClicks(name, QStringLiteral(" Kaya"));
    window.resize(1000, 700);
    test::drainEvents();
    EXPECT_EQ(dialog->layoutKind(), Layout::Alert);
    EXPECT_EQ(name->text(), QStringLiteral("Zeynep Kaya"));

    // The close button calls the caller; the caller closes the route with its value.
    EXPECT_EQ(dialog->closeButton()->toolTip(), QStringLiteral("Formu kapat"));
    // The click only runs onClose and leaves the route open; the value the awaiter gets comes from
    // the dismiss that follows.
    dialog->closeButton()->click();
    EXPECT_EQ(closed, 1);
    dialog->dismiss(QStringLiteral("kaydedildi"));
    EXPECT_EQ(test::await(std::move(route)).toString(), QStringLiteral("kaydedildi"));
    EXPECT_EQ(navigator->depth(), 1);
}

TEST(AdaptiveFormDialogTest, WithoutOnCloseNoCloseButtonAndABackButtonFullScreen)
{
    QWidget window;
    Navigator *navigator = showNavigatorIn(window, QSize(480, 640));
    AdaptiveFormDialog::Options options;
    options.title = QStringLiteral("Ödeme Geçmişi");
    options.content = new QLineEdit;
    auto *dialog = new AdaptiveFormDialog(options);
    auto route = AdaptiveFormDialog::open(*navigator, dialog, true);
    test::drainEvents();
    EXPECT_EQ(dialog->layoutKind(), Layout::FullScreen);
    EXPECT_EQ(dialog->closeButton(), nullptr);
    auto *back = dialog->findChild<QToolButton *>(QStringLiteral("form-back-button"));
    ASSERT_NE(back, nullptr);
    back->click();
    // The back button closes the route without a value, so the awaited QVariant is invalid, unlike
    // one closed through dismiss with a string.
    EXPECT_FALSE(test::await(std::move(route)).isValid());
    EXPECT_EQ(navigator->depth(), 1);
}

TEST(AdaptiveFormDialogTest, AlwaysDialogLayouts)
{
    test::ensureTheme();
    struct Case {
        bool sectioned;
        QSize window;
        int expectedWidth;
    };
    // The plain dialog is exactly maxWidth wide. The sectioned one adds 24 on both sides, 700 + 48
    // = 748, as long as the window has room; at 560 it is held to 560 - 16 = 544.
    const Case cases[] = {{false, {1000, 800}, 700}, {true, {1000, 800}, 700 + 2 * 24}, {true, {560, 800}, 560 - 16}};
    for (const Case &c : cases) {
        AdaptiveFormDialog::Options options;
        options.title = QStringLiteral("Öğrenci Ekle");
        options.content = new QLineEdit;
        options.alwaysDialog = true;
        options.maxWidth = 700;
        // These two options are all that differs between the plain and the sectioned rows, and
        // with them set the layout becomes Sectioned.
        if (c.sectioned) {
            options.contentColor = Theme::scheme().surfaceContainerLow;
            options.footerLeading = new QPushButton(QStringLiteral("Taslak"));
        }
        options.actions = {new QPushButton(QStringLiteral("Kaydet"))};
        AdaptiveFormDialog dialog(options);
        // Sized before it is shown, as no navigator is there to give the dialog its size.
        dialog.resize(c.window);
        dialog.show();
        test::drainEvents();
        EXPECT_EQ(dialog.layoutKind(), c.sectioned ? Layout::Sectioned : Layout::Dialog);
        EXPECT_EQ(dialog.surface()->width(), c.expectedWidth);
    }
}

// Saves a picture of the alert at 900 wide and of the full screen at 480 wide. It asserts only
// that the files could be written, not how they look.
TEST(AdaptiveFormDialogTest, Screenshot)
{
    QWidget window;
    Navigator *navigator = showNavigatorIn(window, QSize(900, 640));
    auto *form = new QWidget;
    auto *fields = new QVBoxLayout(form);
    for (const char *placeholder : {"Ad Soyad", "Telefon", "E-posta"}) {
        auto *field = new QLineEdit;
        field->setPlaceholderText(QString::fromUtf8(placeholder));
        fields->addWidget(field);
    }
    auto *cancel = new QPushButton(QStringLiteral("Vazgeç"));
    Theme::setVariant(cancel, ButtonVariant::Text);
    AdaptiveFormDialog::Options options;
    options.title = QStringLiteral("Veli Ekle");
    options.content = form;
    options.actions = {cancel, new QPushButton(QStringLiteral("Kaydet"))};
    // An empty handler is enough to make the close button appear in the pictures.
    options.onClose = [] {};
    auto *dialog = new AdaptiveFormDialog(options);
    auto route = AdaptiveFormDialog::open(*navigator, dialog);
    test::drainEvents();
    const QString folder = kav::test::binPath(QStringLiteral("/../screenshots"));
    // Saving an image does not create missing folders, so the folder has to exist first.
    QDir().mkpath(folder);
    ASSERT_TRUE(window.grab().save(folder + QStringLiteral("/adaptive_form_dialog.png")));
    window.resize(480, 640);
    test::drainEvents();
    ASSERT_TRUE(window.grab().save(folder + QStringLiteral("/adaptive_form_dialog_full.png")));
    navigator->pop();
    test::await(std::move(route));
}

// The card's shadow lies outside the card, where Qt repaints nothing by itself: once a
// growing form has resized the card, what the window shows must match a fresh paint
// around it (a stale scrim there left a grey square in the card's corners).
TEST(AdaptiveFormDialogTest, TheShadowFollowsTheCardWhenTheFormGrows)
{
    test::ensureTheme();
    // The form dialog and the navigator's own dialog both put the form on a card, so both go
    // through the same check.
    for (const bool formDialog : {true, false}) {
        SCOPED_TRACE(formDialog ? "form dialog" : "navigator dialog");
        QWidget window;
        Navigator *navigator = showNavigatorIn(window, QSize(1000, 700));
        // The check reads pixels back from the screen, so the window has to be on it first.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

        auto *form = new QWidget;
        auto *fields = new QVBoxLayout(form);
        auto *body = new QLabel(QStringLiteral("Öğrenci Bilgileri"));
        body->setMinimumSize(500, 80);
        fields->addWidget(body);
        QCoro::Task<QVariant> route;
        QWidget *card = nullptr;
        if (formDialog) {
            AdaptiveFormDialog::Options options;
            options.title = QStringLiteral("Yeni öğrenci");
            options.content = form;
            options.alwaysDialog = true;
            options.contentColor = Theme::scheme().surfaceContainerLow;
            auto *dialog = new AdaptiveFormDialog(options);
            route = AdaptiveFormDialog::open(*navigator, dialog);
            card = dialog->surface();
        } else {
            route = navigator->showDialog(form);
            // The navigator's dialog gives no access to its card, so it is reached as the form's
            // parent, which is set only once showDialog has run.
            card = form->parentWidget();
        }
        ASSERT_NE(card, nullptr);
        test::drainEvents();
        const int before = card->height();

        // The body's minimum height goes from 80 to 520, which is 440 more, so a card that follows
        // it passes the 300 mark clearly. The resize arrives through later layout events, hence
        // the polling.
        body->setMinimumHeight(520);
        QTRY_VERIFY(card->height() > before + 300);
        test::drainEvents();

        // The card's place in window coordinates, widened to the reach of its shadow and cut at
        // the window's edge, beyond which there is nothing to compare.
        const QRect around =
            cardShadowBounds(QRect(card->mapTo(&window, QPoint(0, 0)), card->size())).intersected(window.rect());
        // This grab takes what is on the screen, stale pixels included, while the next one makes
        // the window paint itself anew. Any difference between them is an area that was not
        // repainted.
        const QImage shown =
            window.screen()->grabWindow(window.winId()).toImage().copy(around).convertToFormat(QImage::Format_RGB32);
        const QImage fresh = window.grab().toImage().copy(around).convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(shown.size(), fresh.size());
        int stale = 0;
        for (int y = 0; y < shown.height(); ++y)
            for (int x = 0; x < shown.width(); ++x) {
                const QColor a = shown.pixelColor(x, y);
                const QColor b = fresh.pixelColor(x, y);
                // A difference of up to 2 in a channel is tolerated; 3 in a single channel already
                // counts the pixel as stale.
                if (std::abs(a.red() - b.red()) > 2 || std::abs(a.green() - b.green()) > 2 ||
                    std::abs(a.blue() - b.blue()) > 2)
                    ++stale;
            }
        EXPECT_EQ(stale, 0);
        navigator->pop();
        test::await(std::move(route));
    }
}

// A dialog opens on its form's first field, whatever layout it takes: on an action, the
// first blank or Enter typed would cancel or save. The form moves to a new parent once: each
// move polishes and lays out every widget of a form again, and the dialog used to be built
// at a window's default size first and again at its route's.
TEST(AdaptiveFormDialogTest, OpensOnTheFormsFirstFieldMovingTheFormOnce)
{
    // Counts how often the watched widget gets a new parent. It returns false so that the widget
    // still handles the event itself.
    struct ParentChanges : QObject {
        int count = 0;
        bool eventFilter(QObject *, QEvent *event) override
        {
            count += event->type() == QEvent::ParentChange;
            return false;
        }
    };
    for (const bool alwaysDialog : {false, true}) {
        // Without alwaysDialog the first size gives the alert and the second the full screen; with
        // it, both sizes keep the dialog.
        for (const QSize size : {QSize(1000, 700), QSize(480, 640)}) {
            SCOPED_TRACE(std::to_string(alwaysDialog) + " " + std::to_string(size.width()));
            QWidget window;
            Navigator *navigator = showNavigatorIn(window, size);
            auto *form = new QWidget;
            auto *fields = new QVBoxLayout(form);
            auto *reason = new QLineEdit;
            fields->addWidget(reason);
            fields->addWidget(new QLineEdit);
            ParentChanges moves;
            // Installed before the dialog is built, so a move made in its constructor counts as
            // well as one made while opening.
            form->installEventFilter(&moves);
            AdaptiveFormDialog::Options options;
            options.title = QStringLiteral("Devralma nedeni");
            options.content = form;
            options.alwaysDialog = alwaysDialog;
            options.onClose = [] {};
            options.actions = {new QPushButton(QStringLiteral("Vazgeç")), new QPushButton(QStringLiteral("Kaydet"))};
            auto route = AdaptiveFormDialog::open(*navigator, new AdaptiveFormDialog(options));
            test::drainEvents();
            EXPECT_EQ(QApplication::focusWidget(), reason);
            EXPECT_EQ(moves.count, 1);
            form->removeEventFilter(&moves);
            navigator->pop();
            test::await(std::move(route));
        }
    }
}

// A dialog opened from a form gives the focus back to the field that opened it, even when
// another window (a file dialog) had the focus meanwhile; with no opener known, the form's
// first field takes it. Never the close button, where a Return would drop the form.
TEST(AdaptiveFormDialogTest, AClosedChildNeverHandsTheFocusToTheCloseButton)
{
    // With the other window, the focus must return to the opener; after clearFocus there is no
    // opener to be found, so the first field is expected.
    for (const bool otherWindow : {true, false}) {
        SCOPED_TRACE(otherWindow ? "another window had the focus" : "nothing had the focus");
        QWidget window;
        Navigator *navigator = showNavigatorIn(window, QSize(1000, 700));
        window.activateWindow();
        // The application has a focus widget only in its active window, so the test waits for
        // activation before it relies on focus.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        auto *form = new QWidget;
        auto *fields = new QVBoxLayout(form);
        auto *first = new QLineEdit;
        auto *opener = new QLineEdit;
        fields->addWidget(first);
        fields->addWidget(opener);
        AdaptiveFormDialog::Options options;
        options.title = QStringLiteral("Veli Ekle");
        options.content = form;
        options.onClose = [] {};
        auto route = AdaptiveFormDialog::open(*navigator, new AdaptiveFormDialog(options));
        test::drainEvents();
        // The second field is used on purpose: returning to it cannot be mistaken for the fallback
        // to the first.
        opener->setFocus(Qt::TabFocusReason);

        QWidget chooser;
        auto *name = new QLineEdit(&chooser);
        if (otherWindow) {
            chooser.show();
            chooser.activateWindow();
            ASSERT_TRUE(QTest::qWaitForWindowActive(&chooser));
            // The application's focus is now in the chooser, while the form's window still
            // remembers the opener as its own focus widget.
            name->setFocus();
        } else {
            // This also makes the window forget the field, so the child dialog opens with no
            // opener known.
            opener->clearFocus();
        }
        auto child = navigator->showDialog(new QPushButton(QStringLiteral("Tamam")));
        chooser.hide();
        test::drainEvents();
        navigator->pop();
        test::await(std::move(child));
        // The focus is read only once this window is active again, since the chooser may have
        // taken the activation.
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        test::drainEvents();
        EXPECT_EQ(QApplication::focusWidget(), otherWindow ? opener : first);

        navigator->pop();
        test::await(std::move(route));
    }
}
