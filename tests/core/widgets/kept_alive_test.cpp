/*
 * Checks that an object held through KeptAlive in a coroutine can still be read after the signal
 * that closes it, and is deleted once the coroutine ends. Each test starts waitAndRead before it
 * shows the object, then makes it close or destroys it, and awaits the task for what the coroutine
 * saw. Where the object deletes itself on close, a QPointer taken beforehand tells when it is
 * gone.
 */
#include "core/widgets/kept_alive.h"

#include "core/widgets/widget_test_util.h"

#include <QAbstractButton>
#include <QDialog>
#include <QMenu>
#include <QMessageBox>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

using namespace kav;
using namespace kav::test;

namespace {

// What a coroutine saw: whether it resumed with the signal, and what it read from the
// object afterwards.
struct Seen {
    bool signalled = false;
    QString read;
};

// Holds the object, waits for the signal and reads the object after the wait.
template <typename T, typename Signal, typename Read> QCoro::Task<Seen> waitAndRead(T *object, Signal signal, Read read)
{
    // A local of the coroutine lives in its frame, so the hold spans the co_await and ends when
    // the coroutine finishes.
    KeptAlive<T> held(object);
    const auto value = co_await held.next(signal);
    Seen seen;
    seen.signalled = value.has_value();
    // Without a value the wait ended with no signal and the object may be gone, so read is not
    // called and the string stays empty.
    if (value && held)
        seen.read = read(held.get(), *value);
    co_return seen;
}

class KeptAliveTest : public ::testing::Test {
protected:
    KeptAliveTest()
    {
        window.resize(400, 300);
        window.show();
        drainEvents();
    }

    // The object is deleted once the coroutine is done with it.
    static bool deletedLater(const QPointer<QObject> &object)
    {
        // The object may outlive the task by some turns of the event loop, so its end is waited
        // for rather than checked at once.
        return waitUntil([&] { return object.isNull(); });
    }

    QWidget window;
};

TEST_F(KeptAliveTest, ADialogDeletedOnCloseGivesItsResultAndStaysReadableUntilTheWaitIsOver)
{
    const struct {
        const char *name;
        bool accept;
        int result;
    } cases[] = {{"accepted", true, QDialog::Accepted}, {"escaped", false, QDialog::Rejected}};
    for (const auto &c : cases) {
        auto *dialog = new QDialog(&window);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->setObjectName(QStringLiteral("asked"));
        QPointer<QObject> watch(dialog);
        // A QCoro task runs at once up to its first suspension, so the wait is in place before the
        // dialog opens and can finish. The reader joins name and result: accepting gives
        // "asked:1", Escape gives "asked:0".
        auto task = waitAndRead(dialog, &QDialog::finished, [](QDialog *d, int result) {
            return d->objectName() + QLatin1Char(':') + QString::number(result);
        });
        // Unlike exec(), open() returns at once, which leaves the test free to drive the dialog
        // itself.
        dialog->open();
        ASSERT_TRUE(waitUntil([&] { return dialog->isVisible(); }));
        if (c.accept)
            dialog->accept();
        else
            QTest::keyClick(dialog, Qt::Key_Escape);
        const Seen seen = await(std::move(task), 5000);
        EXPECT_TRUE(seen.signalled) << c.name;
        EXPECT_EQ(seen.read, QStringLiteral("asked:%1").arg(c.result)) << c.name;
        EXPECT_TRUE(deletedLater(watch)) << c.name;
    }
}

TEST_F(KeptAliveTest, AMessageBoxTellsWhichButtonWasClicked)
{
    auto *box = new QMessageBox(QMessageBox::Question, QStringLiteral("Kaydı sil"), QStringLiteral("Silinsin mi?"),
                                QMessageBox::Yes | QMessageBox::No, &window);
    box->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<QObject> watch(box);
    // The result code is ignored; the answer comes from clickedButton(), so the box and its
    // buttons must still exist after it has closed.
    auto task = waitAndRead(box, &QDialog::finished, [](QMessageBox *b, int) {
        return b->standardButton(b->clickedButton()) == QMessageBox::Yes ? QStringLiteral("yes") : QStringLiteral("no");
    });
    box->open();
    ASSERT_TRUE(waitUntil([&] { return box->isVisible(); }));
    QTest::mouseClick(box->button(QMessageBox::Yes), Qt::LeftButton);
    const Seen seen = await(std::move(task), 5000);
    EXPECT_TRUE(seen.signalled);
    EXPECT_EQ(seen.read, QStringLiteral("yes"));
    EXPECT_TRUE(deletedLater(watch));
}

TEST_F(KeptAliveTest, AMenuDeletedOnCloseGivesTheChosenEntry)
{
    auto *menu = new QMenu(&window);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->addAction(QStringLiteral("Düzenle"));
    menu->addAction(QStringLiteral("Sil"));
    QPointer<QObject> watch(menu);
    // The action belongs to the menu, so reading its text after the wait works only while the menu
    // is kept alive.
    auto task = waitAndRead(menu, &QMenu::triggered, [](QMenu *, QAction *action) { return action->text(); });
    menu->popup(window.mapToGlobal(QPoint(10, 10)));
    ASSERT_TRUE(waitUntil([&] { return menu->isVisible(); }));
    // The menu pops up with no entry selected: the first Down moves to "Düzenle", the second to
    // "Sil", and Return triggers that one.
    QTest::keyClick(menu, Qt::Key_Down);
    QTest::keyClick(menu, Qt::Key_Down);
    QTest::keyClick(menu, Qt::Key_Return);
    const Seen seen = await(std::move(task), 5000);
    EXPECT_TRUE(seen.signalled);
    EXPECT_EQ(seen.read, QStringLiteral("Sil"));
    EXPECT_TRUE(deletedLater(watch));
}

TEST_F(KeptAliveTest, AnObjectDestroyedWithItsParentEndsTheWaitWithNothing)
{
    // Owned here so that the test can destroy it, and the dialog with it, while the coroutine is
    // still waiting; the window would otherwise delete it at the end.
    auto parent = std::make_unique<QWidget>(&window);
    auto *dialog = new QDialog(parent.get());
    auto task = waitAndRead(dialog, &QDialog::finished, [](QDialog *, int) { return QStringLiteral("read"); });
    dialog->open();
    ASSERT_TRUE(waitUntil([&] { return dialog->isVisible(); }));
    // Holding the dialog does not stop its parent from deleting it. The wait must then end without
    // a value instead of hanging.
    parent.reset();
    const Seen seen = await(std::move(task), 5000);
    EXPECT_FALSE(seen.signalled);
    EXPECT_TRUE(seen.read.isEmpty());
}

} // namespace
