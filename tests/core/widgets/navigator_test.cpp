#include "core/widgets/navigator.h"
#include "core/widgets/theme.h"

#include "widget_test_util.h"

#include <QGraphicsOpacityEffect>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace kav;
using kav::test::await;

namespace {

// A small dialog body: a text field and a button that closes the dialog with the text.
QWidget *makeForm(const QString &name)
{
    auto *form = new QWidget;
    form->setObjectName(name);
    auto *layout = new QVBoxLayout(form);
    auto *edit = new QLineEdit(form);
    edit->setObjectName(name + QStringLiteral("-edit"));
    auto *ok = new QPushButton(QStringLiteral("Tamam"), form);
    ok->setObjectName(name + QStringLiteral("-ok"));
    layout->addWidget(edit);
    layout->addWidget(ok);
    QObject::connect(ok, &QPushButton::clicked, form,
                     [form, edit] { Navigator::of(form)->popRoute(form, edit->text()); });
    return form;
}

// Waits for a dialog's text, the way a screen does.
QCoro::Task<std::optional<QString>> askText(Navigator *navigator, QWidget *form)
{
    co_return co_await Navigator::resultAs<QString>(navigator->showDialog(form));
}

class NavigatorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        test::ensureTheme();
        window.resize(800, 600);
        auto *layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        home = new QPushButton(QStringLiteral("Ana sayfa"));
        home->setObjectName(QStringLiteral("home"));
        navigator = new Navigator(home);
        layout->addWidget(navigator);
        window.show();
        window.activateWindow();
        test::drainEvents();
    }

    QWidget window;
    QPushButton *home = nullptr;
    Navigator *navigator = nullptr;
};

} // namespace

TEST_F(NavigatorTest, DialogReturnsTheValueItWasClosedWith)
{
    QWidget *form = makeForm(QStringLiteral("name-form"));
    auto answer = askText(navigator, form);
    EXPECT_EQ(navigator->depth(), 2);
    EXPECT_EQ(navigator->topContent(), form);
    EXPECT_EQ(Navigator::of(form), navigator);
    // The dialog sits centred on a scrim that covers the whole navigator.
    QWidget *route = navigator->findChild<QWidget *>(QStringLiteral("navigator-dialog-route"));
    ASSERT_NE(route, nullptr);
    EXPECT_EQ(route->geometry(), navigator->rect());
    QWidget *card = navigator->findChild<QWidget *>(QStringLiteral("navigator-dialog"));
    ASSERT_NE(card, nullptr);
    EXPECT_NEAR(card->geometry().center().x(), navigator->rect().center().x(), 1);

    auto *edit = form->findChild<QLineEdit *>(QStringLiteral("name-form-edit"));
    EXPECT_TRUE(edit->hasFocus());
    QTest::keyClicks(edit, QStringLiteral("Ali"));
    edit->insert(QStringLiteral(" Işık"));
    QTest::mouseClick(form->findChild<QPushButton *>(QStringLiteral("name-form-ok")), Qt::LeftButton);
    EXPECT_EQ(navigator->depth(), 1);
    EXPECT_EQ(await(std::move(answer)), std::optional<QString>(QStringLiteral("Ali Işık")));
}

TEST_F(NavigatorTest, DismissingGivesNoValue)
{
    struct Case {
        const char *how;
        bool dismissible;
        bool closes;
    };
    const Case cases[] = {
        {"scrim", true, true}, {"escape", true, true}, {"scrim", false, false}, {"escape", false, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.how) + (c.dismissible ? " dismissible" : " fixed"));
        QWidget *form = makeForm(QStringLiteral("form"));
        auto answer = Navigator::resultAs<QString>(navigator->showDialog(form, c.dismissible));
        test::drainEvents();
        QWidget *route = navigator->findChild<QWidget *>(QStringLiteral("navigator-dialog-route"));
        ASSERT_NE(route, nullptr);
        if (std::string(c.how) == "scrim")
            QTest::mouseClick(route, Qt::LeftButton, {}, QPoint(3, 3));
        else
            QTest::keyClick(form->findChild<QLineEdit *>(), Qt::Key_Escape);
        // A click on the scrim never reaches the page under it.
        EXPECT_EQ(navigator->depth(), c.closes ? 1 : 2);
        if (!c.closes)
            navigator->pop();
        EXPECT_EQ(await(std::move(answer)), std::nullopt);
        test::drainEvents();
    }
}

TEST_F(NavigatorTest, PagesStackAndPopInOrder)
{
    auto *first = new QWidget;
    auto *second = new QWidget;
    auto firstResult = navigator->pushPage(first);
    auto secondResult = Navigator::resultAs<int>(navigator->pushPage(second));
    EXPECT_EQ(navigator->depth(), 3);
    EXPECT_EQ(navigator->topContent(), second);
    EXPECT_EQ(first->window(), &window);
    EXPECT_EQ(first->size(), navigator->size());

    EXPECT_TRUE(navigator->pop(42));
    EXPECT_EQ(await(std::move(secondResult)), std::optional<int>(42));
    EXPECT_EQ(navigator->topContent(), first);
    EXPECT_TRUE(navigator->pop());
    EXPECT_FALSE(await(std::move(firstResult)).isValid());
    EXPECT_FALSE(navigator->pop());
    EXPECT_EQ(navigator->depth(), 1);
    EXPECT_EQ(navigator->topContent(), home);
}

TEST_F(NavigatorTest, PopUntilFirstClosesEveryRouteAndRestoresFocus)
{
    home->setFocus();
    test::drainEvents();
    auto page = navigator->pushPage(new QWidget);
    auto dialog = Navigator::resultAs<QString>(navigator->showDialog(makeForm(QStringLiteral("a"))));
    auto nested = Navigator::resultAs<QString>(navigator->showDialog(makeForm(QStringLiteral("b"))));
    QPointer<QWidget> route = navigator->findChild<QWidget *>(QStringLiteral("navigator-page-route"));
    EXPECT_EQ(navigator->depth(), 4);

    navigator->popUntilFirst();
    EXPECT_EQ(navigator->depth(), 1);
    EXPECT_FALSE(await(std::move(page)).isValid());
    EXPECT_EQ(await(std::move(dialog)), std::nullopt);
    EXPECT_EQ(await(std::move(nested)), std::nullopt);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(route.isNull()); // the routes' widgets are gone
    EXPECT_TRUE(home->hasFocus());
}

TEST_F(NavigatorTest, ClosingALowerRouteLeavesTheTopOne)
{
    QWidget *lower = makeForm(QStringLiteral("lower"));
    QWidget *upper = makeForm(QStringLiteral("upper"));
    auto lowerResult = Navigator::resultAs<QString>(navigator->showDialog(lower));
    auto upperResult = Navigator::resultAs<QString>(navigator->showDialog(upper));
    EXPECT_TRUE(navigator->popRoute(lower, QStringLiteral("done")));
    EXPECT_EQ(navigator->topContent(), upper);
    EXPECT_EQ(await(std::move(lowerResult)), std::optional<QString>(QStringLiteral("done")));
    EXPECT_FALSE(navigator->popRoute(lower));
    navigator->pop(QStringLiteral("upper"));
    EXPECT_EQ(await(std::move(upperResult)), std::optional<QString>(QStringLiteral("upper")));
}

TEST_F(NavigatorTest, TabStaysInsideTheTopRoute)
{
    QWidget *form = makeForm(QStringLiteral("trap"));
    auto answer = navigator->showDialog(form);
    auto *edit = form->findChild<QLineEdit *>();
    auto *ok = form->findChild<QPushButton *>();
    ok->setFocusPolicy(Qt::StrongFocus);
    EXPECT_TRUE(edit->hasFocus());
    for (int i = 0; i < 5; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QWidget *focused = QApplication::focusWidget();
        ASSERT_NE(focused, nullptr);
        EXPECT_TRUE(form->isAncestorOf(focused)) << focused->objectName().toStdString();
        EXPECT_NE(focused, home);
    }
    navigator->pop();
    await(std::move(answer));
}

TEST_F(NavigatorTest, DestroyedNavigatorReleasesItsCallers)
{
    auto answer = Navigator::resultAs<QString>(navigator->showDialog(makeForm(QStringLiteral("gone"))));
    delete navigator;
    EXPECT_EQ(await(std::move(answer)), std::nullopt);
}

namespace {

// The application's window: a title bar above a navigator over `page`, shown and active.
// Qt's focus chain reaches the title bar's buttons after the page's controls.
Navigator *showUnderATitleBar(QWidget &window, QWidget *page)
{
    test::ensureTheme();
    window.resize(800, 600);
    auto *layout = new QVBoxLayout(&window);
    layout->addWidget(new QPushButton(QStringLiteral("Küçült")));
    auto *navigator = new Navigator(page);
    layout->addWidget(navigator);
    window.show();
    window.activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
    return navigator;
}

} // namespace

// The control that opened a question can be gone when it closes (the record it deleted);
// the focus then goes to the page's first control, not to whatever Qt's chain offers next.
TEST(NavigatorFocusTest, AGoneOpenerLeavesTheFocusOnThePageNotAboveIt)
{
    auto *page = new QWidget;
    auto *rows = new QVBoxLayout(page);
    auto *keep = new QPushButton(QStringLiteral("Düzenle"));
    auto *remove = new QPushButton(QStringLiteral("Kaydı sil"));
    rows->addWidget(keep);
    rows->addWidget(remove);
    QWidget window;
    Navigator *navigator = showUnderATitleBar(window, page);
    remove->setFocus();
    test::drainEvents();

    auto answer = navigator->showDialog(makeForm(QStringLiteral("question")));
    test::drainEvents();
    delete remove;
    navigator->pop();
    await(std::move(answer));
    test::drainEvents();
    EXPECT_EQ(QApplication::focusWidget(), keep);
}

// A page that swaps its content (tabs, a deleted card) hides the focused control; Qt
// would hand the focus to the next control in the window's chain, the title bar's.
TEST(NavigatorFocusTest, AHiddenControlLeavesTheFocusInItsNearestShownContainer)
{
    for (const bool hideContainer : {true, false}) {
        SCOPED_TRACE(hideContainer ? "its tab goes" : "the control goes");
        auto *page = new QWidget;
        auto *rows = new QVBoxLayout(page);
        auto *tabs = new QPushButton(QStringLiteral("Şubeler"));
        auto *tab = new QWidget;
        auto *tabRows = new QVBoxLayout(tab);
        auto *search = new QLineEdit;
        tabRows->addWidget(search);
        rows->addWidget(tabs);
        rows->addWidget(tab);
        QWidget window;
        showUnderATitleBar(window, page);
        search->setFocus();
        test::drainEvents();
        ASSERT_TRUE(search->hasFocus());

        (hideContainer ? static_cast<QWidget *>(tab) : search)->hide();
        test::drainEvents();
        EXPECT_EQ(QApplication::focusWidget(), tabs);
    }
}

namespace {

// A page that fills itself with one colour and counts how often it is painted.
class CountedPage : public QWidget {
public:
    explicit CountedPage(QColor colour = QColor(0, 120, 200))
        : colour(colour)
    {}

    const QColor colour;
    int paints = 0;

protected:
    void paintEvent(QPaintEvent *) override
    {
        ++paints;
        QPainter(this).fillRect(rect(), colour);
    }
};

// A page's colour under `scrims` dialog scrims.
QColor dimmedPage(QColor page = QColor(0, 120, 200), int scrims = 1)
{
    const QColor scrim = Theme::scheme().scrim;
    const float a = 0.45f;
    for (int i = 0; i < scrims; ++i)
        page = QColor::fromRgbF(page.redF() * (1 - a) + scrim.redF() * a, page.greenF() * (1 - a) + scrim.greenF() * a,
                                page.blueF() * (1 - a) + scrim.blueF() * a);
    return page;
}

// The window filled by a navigator over `home`, shown.
Navigator *showFilling(QWidget &window, QWidget *home)
{
    test::ensureTheme();
    window.resize(800, 600);
    auto *layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *navigator = new Navigator(home);
    layout->addWidget(navigator);
    window.show();
    test::drainEvents();
    return navigator;
}

bool near(QColor a, QColor b, int tolerance = 2)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

// Compares the window as shown with the page under `scrims` scrims, on a grid of points
// away from the dialogs' cards and their shadows; empty when they agree, else how many
// points differ and the first of them.
std::string differencesFromThePage(QWidget &window, QWidget *page, int scrims)
{
    // A route paints its own picture once it has one, the page under it no longer.
    for (const QWidget *route : window.findChildren<QWidget *>(QStringLiteral("navigator-dialog-route")))
        if (route->isVisible() && !route->testAttribute(Qt::WA_OpaquePaintEvent))
            return "a dialog has no picture of the page yet";
    const QImage shown = window.grab().toImage();
    const QImage expected = page->grab().toImage();
    const qreal ratio = shown.devicePixelRatio();
    QRegion cards;
    for (const QWidget *card : window.findChildren<QWidget *>(QStringLiteral("navigator-dialog")))
        if (card->isVisible())
            cards += QRect(card->mapTo(&window, QPoint()), card->size()).adjusted(-48, -48, 48, 48);
    QStringList differences;
    for (int y = 4; y < page->height(); y += 16) {
        for (int x = 4; x < page->width(); x += 16) {
            const QPoint at = page->mapTo(&window, QPoint(x, y));
            if (cards.contains(at))
                continue;
            const QColor want = dimmedPage(expected.pixelColor(QPointF(QPoint(x, y) * ratio).toPoint()), scrims);
            const QColor got = shown.pixelColor(QPointF(at * ratio).toPoint());
            if (!near(got, want, 3))
                differences << QStringLiteral("%1,%2: %3 not %4").arg(x).arg(y).arg(got.name(), want.name());
        }
    }
    if (differences.isEmpty())
        return {};
    return QStringLiteral("%1 points differ: %2")
        .arg(differences.size())
        .arg(differences.mid(0, 4).join(QStringLiteral("; ")))
        .toStdString();
}

} // namespace

// A form being filled repaints inside the dialog only: the page under the scrim (a long
// table) is shown from its picture, taken as the dialog opened and again after a resize.
TEST(NavigatorBackdropTest, ADialogShowsThePageUnderItWithoutPaintingItAgain)
{
    QWidget window;
    auto *page = new CountedPage;
    Navigator *navigator = showFilling(window, page);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    QWidget *form = makeForm(QStringLiteral("backdrop"));
    const int before = page->paints;
    auto answer = askText(navigator, form);
    test::drainEvents();
    auto *edit = form->findChild<QLineEdit *>(QStringLiteral("backdrop-edit"));
    const int opened = page->paints;
    // The opening's frame paints the page once; its picture is that frame's, not a second painting.
    EXPECT_EQ(opened, before + 1);
    for (const QString &typed : {QStringLiteral("A"), QStringLiteral("Ay"), QStringLiteral("Ayşe")}) {
        edit->setText(typed);
        edit->repaint();
        test::drainEvents();
    }
    EXPECT_EQ(page->paints, opened);
    EXPECT_TRUE(near(window.grab().toImage().pixelColor(5, 5), dimmedPage()));

    // Wider: the new strip shows the page too, from a picture at the new size.
    window.resize(900, 650);
    test::drainEvents();
    const QImage wider = window.grab().toImage();
    EXPECT_TRUE(near(wider.pixelColor(890, 640), dimmedPage()));
    const int resized = page->paints;
    edit->setText(QStringLiteral("Ayşe Kaya"));
    edit->repaint();
    test::drainEvents();
    EXPECT_EQ(page->paints, resized);

    // Closed, the page is painted live again.
    navigator->pop();
    await(std::move(answer));
    test::drainEvents();
    EXPECT_GT(page->paints, resized);
    EXPECT_TRUE(near(window.grab().toImage().pixelColor(5, 5), QColor(0, 120, 200)));
}

// A page of two halves: its top half is `top`.
class HalvedPage : public QWidget {
public:
    const QColor top{0, 120, 200};
    const QColor bottom{200, 80, 0};

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(QRect(0, 0, width(), height() / 2), top);
        painter.fillRect(QRect(0, height() / 2, width(), height() - height() / 2), bottom);
    }
};

// The picture lies where the page does when the navigator is not at the window's corner.
TEST(NavigatorBackdropTest, ThePictureOfThePageLinesUpWithIt)
{
    test::ensureTheme();
    QWidget window;
    window.resize(800, 600);
    auto *layout = new QVBoxLayout(&window);
    layout->setContentsMargins(30, 40, 0, 0);
    layout->setSpacing(0);
    auto *page = new HalvedPage;
    auto *navigator = new Navigator(page);
    layout->addWidget(navigator);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    test::drainEvents();

    auto answer = askText(navigator, makeForm(QStringLiteral("halves")));
    test::drainEvents();
    const QImage shown = window.grab().toImage();
    const qreal ratio = shown.devicePixelRatio();
    const QPoint edge = navigator->mapTo(&window, QPoint(5, page->height() / 2)) * ratio;
    EXPECT_TRUE(near(shown.pixelColor(edge.x(), edge.y() - 2), dimmedPage(page->top)));
    EXPECT_TRUE(near(shown.pixelColor(edge.x(), edge.y() + 1), dimmedPage(page->bottom)));
    navigator->pop();
    await(std::move(answer));
}

// Under a dialog over a pushed page, the picture is the page's: the first route, hidden
// under that page, is not painted for it.
TEST(NavigatorBackdropTest, ADialogOverAPageLeavesTheRoutesUnderThePageUnpainted)
{
    QWidget window;
    auto *home = new CountedPage;
    Navigator *navigator = showFilling(window, home);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    auto *pushed = new CountedPage(QColor(200, 80, 0));
    auto page = navigator->pushPage(pushed);
    test::drainEvents();
    const int homePaints = home->paints;
    const int pagePaints = pushed->paints;

    auto answer = askText(navigator, makeForm(QStringLiteral("over-page")));
    test::drainEvents();
    EXPECT_EQ(home->paints, homePaints);
    EXPECT_GT(pushed->paints, pagePaints);
    EXPECT_TRUE(near(window.grab().toImage().pixelColor(5, 5), dimmedPage(pushed->colour)));
    navigator->popUntilFirst();
    await(std::move(answer));
    await(std::move(page));
}

// A message shown or gone under a dialog (a snack bar of the page) shows through its scrim:
// the dialog's picture of what it covers is taken again.
TEST(NavigatorBackdropTest, AMessageShownOrGoneUnderADialogShowsThroughIt)
{
    QWidget window;
    auto *home = new CountedPage;
    Navigator *navigator = showFilling(window, home);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    auto answer = askText(navigator, makeForm(QStringLiteral("over-message")));
    test::drainEvents();
    QWidget *route = navigator->findChild<QWidget *>(QStringLiteral("navigator-dialog-route"));
    ASSERT_TRUE(route);

    auto *message = new CountedPage(QColor(0, 160, 0));
    message->setParent(navigator);
    message->setGeometry(0, 0, 100, 40);
    message->stackUnder(route);
    message->show();
    test::drainEvents();
    EXPECT_TRUE(near(window.grab().toImage().pixelColor(5, 5), dimmedPage(message->colour)));
    message->hide();
    test::drainEvents();
    EXPECT_TRUE(near(window.grab().toImage().pixelColor(5, 5), dimmedPage(home->colour)));
    navigator->popUntilFirst();
    await(std::move(answer));
}

namespace {

// A page whose band follows its width a turn after a resize, through its layout, as pages
// that size their parts in resizeEvent do: the frame painted with the resize shows the band
// at its old width.
class SettlingPage : public QWidget {
public:
    SettlingPage()
    {
        setAutoFillBackground(true);
        QPalette p = palette();
        p.setColor(QPalette::Window, QColor(240, 240, 240));
        setPalette(p);
        band = new CountedPage(QColor(0, 120, 200));
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(band, 0, Qt::AlignLeft);
        layout->addStretch(1);
        band->setFixedHeight(120);
        m_follow.setSingleShot(true);
        m_follow.setInterval(0);
        QObject::connect(&m_follow, &QTimer::timeout, this, [this] { band->setFixedWidth(width()); });
    }

    CountedPage *band;

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QWidget::resizeEvent(event);
        m_follow.start();
    }

private:
    QTimer m_follow;
};

// A box drawn through an opacity effect, as the sidebar's cross-fading parts are.
QWidget *addFadingBox(QWidget *page, QPoint at, QColor colour)
{
    auto *holder = new QWidget(page);
    holder->setGeometry(QRect(at, QSize(120, 80)));
    auto *box = new CountedPage(colour);
    box->setParent(holder);
    box->setGeometry(0, 10, 120, 60);
    auto *effect = new QGraphicsOpacityEffect(box);
    // At rest: the shown part of a cross-fade.
    effect->setOpacity(1.0);
    box->setGraphicsEffect(effect);
    return box;
}

} // namespace

// Widened with a dialog open, the picture under the scrim is the page as laid out for the
// new width, not the frame painted while its parts still had their old sizes.
TEST(NavigatorBackdropTest, ThePictureFollowsTheWindowsSizeAndLinesUpWithThePage)
{
    QWidget window;
    auto *page = new SettlingPage;
    Navigator *navigator = showFilling(window, page);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    window.resize(700, 600);
    test::drainEvents();
    auto answer = askText(navigator, makeForm(QStringLiteral("widened")));
    // The picture may be taken a turn or more later.
    test::waitUntil([&] { return differencesFromThePage(window, page, 1).empty(); });
    EXPECT_EQ(differencesFromThePage(window, page, 1), "");

    window.resize(1152, 650);
    test::waitUntil([&] { return page->band->width() == page->width(); });
    ASSERT_EQ(page->band->width(), page->width());
    EXPECT_EQ(differencesFromThePage(window, page, 1), "");
    window.resize(900, 620);
    // The picture may be taken a turn or more later.
    test::waitUntil([&] { return differencesFromThePage(window, page, 1).empty(); });
    EXPECT_EQ(differencesFromThePage(window, page, 1), "");
    navigator->pop();
    await(std::move(answer));
}

// A dialog over a dialog whose card is opaque (a form: its frames never paint the whole route,
// so its picture is made apart): both pictures show the page as it is, the parts drawn through
// an effect at their own places, also once the upper dialog has closed.
TEST(NavigatorBackdropTest, ANestedDialogShowsThePageUnderBothScrims)
{
    QWidget window;
    auto *page = new CountedPage(QColor(240, 240, 240));
    addFadingBox(page, QPoint(20, 200), QColor(200, 30, 30));
    Navigator *navigator = showFilling(window, page);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    QWidget *form = makeForm(QStringLiteral("lower"));
    form->setAutoFillBackground(true);
    auto lower = askText(navigator, form);
    // The picture may be taken a turn or more later.
    test::waitUntil([&] { return differencesFromThePage(window, page, 1).empty(); });
    EXPECT_EQ(differencesFromThePage(window, page, 1), "");
    auto upper = askText(navigator, makeForm(QStringLiteral("upper")));
    // The picture may be taken a turn or more later.
    test::waitUntil([&] { return differencesFromThePage(window, page, 2).empty(); });
    EXPECT_EQ(differencesFromThePage(window, page, 2), "");

    navigator->pop();
    await(std::move(upper));
    // The picture may be taken a turn or more later.
    test::waitUntil([&] { return differencesFromThePage(window, page, 1).empty(); });
    EXPECT_EQ(differencesFromThePage(window, page, 1), "");
    navigator->pop();
    await(std::move(lower));
}
