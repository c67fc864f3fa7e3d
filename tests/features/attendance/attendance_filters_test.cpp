#include "features/attendance/attendance_card_list.h"
#include "features/attendance/attendance_student_card.h"

#include "attendance_test_env.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

using namespace kav;
using namespace kav::test;
using namespace kav::test::attendance;

namespace {

// A valid national id number for a nine-digit stem.
QString tcOf(int n)
{
    QString digits = QStringLiteral("1%1").arg(n, 8, 10, QLatin1Char('0'));
    int odd = 0, even = 0;
    for (int i = 0; i < 9; ++i)
        (i % 2 == 0 ? odd : even) += digits[i].digitValue();
    const int tenth = ((odd * 7 - even) % 10 + 10) % 10;
    digits += QString::number(tenth);
    int sum = 0;
    for (int i = 0; i < 10; ++i)
        sum += digits[i].digitValue();
    return digits + QString::number(sum % 10);
}

QComboBox *gradeCombo(AttendancePage *page)
{
    for (QComboBox *combo : page->findChildren<QComboBox *>())
        if (combo->objectName().startsWith(QStringLiteral("attendance-grade-")) && combo->isVisible())
            return combo;
    return nullptr;
}

} // namespace

TEST(AttendanceFiltersTest, ALongCourseKeepsAScreenfulOfCardsAndFiltersThroughItsControls)
{
    AttendanceWorld world;
    world.addService(QStringLiteral("math"), QStringLiteral("Matematik"));
    constexpr int kStudents = 120;
    for (int i = 0; i < kStudents; ++i)
        world.registerStudent(i == 57 ? QStringLiteral("Irmak") : QStringLiteral("Öğrenci%1").arg(i, 3, 10, QChar('0')),
                              QStringLiteral("Soyad"), {AttendanceWorld::plan(QStringLiteral("math"))}, tcOf(i),
                              i % 2 ? QStringLiteral("7. Sınıf") : QStringLiteral("8. Sınıf"));
    AttendancePage *page = world.openPage(AttendanceScope{QStringLiteral("math")});
    ASSERT_NE(page, nullptr);
    ASSERT_EQ(page->list()->count(), kStudents);
    const int screenful = page->list()->cardCount();
    EXPECT_GT(screenful, 0);
    EXPECT_LT(screenful, 20);
    // The wheel over a card scrolls the list.
    QScrollBar *bar = page->list()->verticalScrollBar();
    ASSERT_EQ(bar->value(), 0);
    AttendanceStudentCard *first = page->list()->cardAt(0);
    ASSERT_NE(first, nullptr);
    const QPointF at(20, 20);
    QWheelEvent wheel(at, first->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(first, &wheel);
    EXPECT_GT(bar->value(), 0);
    // The last row scrolled into view: still a screenful of cards.
    page->list()->scrollToIndex(kStudents - 1);
    ASSERT_NE(page->list()->cardAt(kStudents - 1), nullptr);
    EXPECT_EQ(page->list()->cardAt(0), nullptr);
    EXPECT_LE(page->list()->cardCount(), screenful + 2);

    // Typing a name narrows the list; "IRMAK" and "Irmak" fold alike.
    auto *search = page->findChild<QLineEdit *>(QStringLiteral("attendance-search"));
    ASSERT_NE(search, nullptr);
    // The rows are computed off the UI thread: each change is shown once they are ready.
    QTest::keyClicks(search, QStringLiteral("IRMAK"));
    ASSERT_TRUE(waitUntil([&] { return page->list()->count() == 1; }));
    EXPECT_EQ(page->rows().front().overview.firstName, QStringLiteral("Irmak"));
    QTest::keyClicks(search, QStringLiteral("x"));
    ASSERT_TRUE(waitUntil([&] { return page->list()->count() == 0; }));
    EXPECT_TRUE(page->findChild<QWidget *>(QStringLiteral("attendance-empty"))->isVisible());
    search->clear();
    ASSERT_TRUE(waitUntil([&] { return page->list()->count() == kStudents; }));

    // A grade from the keyboard: the control is made anew for the chosen grade.
    QComboBox *grade = gradeCombo(page);
    ASSERT_NE(grade, nullptr);
    EXPECT_EQ(grade->objectName(), QStringLiteral("attendance-grade-"));
    EXPECT_EQ(grade->itemText(0), QStringLiteral("Tüm sınıflar"));
    QTest::keyClick(grade, Qt::Key_Down);
    ASSERT_TRUE(waitUntil([&] { return page->list()->count() == kStudents / 2; }));
    drainEvents();
    ASSERT_NE(gradeCombo(page), nullptr);
    EXPECT_EQ(gradeCombo(page)->objectName(), QStringLiteral("attendance-grade-7. Sınıf"));

    // The course is deleted while its page is open: view only, every status.
    onWorker(world.db(), [](db::Connection &c) {
        c.execute(QStringLiteral("UPDATE services SET deleted_at = 1767225600 WHERE id = 'math'"), {});
        c.markChanged(QStringLiteral("services"));
    });
    ASSERT_TRUE(waitUntil([&] { return page->archived(); }));
    EXPECT_EQ(world.workspace->page(), page) << "a change of data keeps the page";
    EXPECT_EQ(page->status(), attendanceStatus::all);
    EXPECT_EQ(page->findChild<QComboBox *>(QStringLiteral("attendance-status"))->currentText(), QStringLiteral("Tümü"));
    ASSERT_TRUE(waitUntil([&] { return page->list()->count() == kStudents / 2; }));
    AttendanceStudentCard *card = page->list()->cardAt(0);
    ASSERT_NE(card, nullptr);
    EXPECT_TRUE(card->findChild<QWidget *>(QStringLiteral("attendance-archived-chip"))->isVisible());
    EXPECT_FALSE(card->mainButton()->isVisible());
}

TEST(AttendanceFiltersTest, ALongCourseIsMeasuredAFewRowsAtATimeAndEndsWithEachRowsHeight)
{
    AttendanceWorld world;
    world.addService(QStringLiteral("math"), QStringLiteral("Matematik"));
    constexpr int kStudents = 120;
    for (int i = 0; i < kStudents; ++i)
        world.registerStudent(QStringLiteral("Öğrenci%1").arg(i, 3, 10, QChar('0')), QStringLiteral("Soyad"),
                              {AttendanceWorld::plan(QStringLiteral("math"))}, tcOf(i));
    AttendancePage *page = world.openPage(AttendanceScope{QStringLiteral("math")});
    ASSERT_NE(page, nullptr);
    AttendanceCardList *list = page->list();
    // The off-screen card the rows are measured with is named after each row it is given.
    AttendanceStudentCard *measure = nullptr;
    for (AttendanceStudentCard *card : list->findChildren<AttendanceStudentCard *>())
        if (card->testAttribute(Qt::WA_DontShowOnScreen))
            measure = card;
    ASSERT_NE(measure, nullptr);
    // Each row measured, by the name the card is given for it.
    QStringList measured;
    QObject::connect(measure, &QObject::objectNameChanged, [&measured, measure] { measured << measure->objectName(); });
    // From here on; the card's name is cleared, so a row bound again is seen too.
    const auto restart = [&measured, measure] {
        measure->setObjectName(QString());
        measured.clear();
    };
    const auto settle = [&measured] {
        for (qsizetype before = -1; before != measured.size();) {
            before = measured.size();
            drainEvents(20);
        }
    };
    settle();
    int shownCount = 0;
    QObject::connect(page, &AttendancePage::rowsShown, [&shownCount] { ++shownCount; });

    // The same rows again: every row keeps its height, none is measured.
    auto *search = page->findChild<QLineEdit *>(QStringLiteral("attendance-search"));
    ASSERT_NE(search, nullptr);
    restart();
    search->setText(QStringLiteral("renci"));
    ASSERT_TRUE(waitUntil([&] { return shownCount > 0; }));
    settle();
    ASSERT_EQ(list->count(), kStudents);
    EXPECT_EQ(measured.size(), 0);

    // A mark changes one row: that row alone is measured again.
    AttendanceStudentCard *first = list->cardAt(0);
    ASSERT_NE(first, nullptr);
    const QString firstPlan = first->data().row.enrollment.id;
    restart();
    QTest::mouseClick(first->mainButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] {
        AttendanceStudentCard *card = list->cardAt(0);
        return card && card->data().row.dayMark.has_value();
    }));
    settle();
    ASSERT_FALSE(measured.isEmpty());
    measured.removeDuplicates();
    EXPECT_EQ(measured.join(QLatin1Char(' ')).toStdString(), ("attendance-row-" + firstPlan).toStdString());

    // Another day's rows are new: only about a screenful is measured before the list answers.
    restart();
    shownCount = 0;
    qsizetype measuredWhenShown = -1;
    QObject::connect(page, &AttendancePage::rowsShown, [&] {
        if (measuredWhenShown < 0)
            measuredWhenShown = measured.size();
    });
    world.clock.advance(24LL * 3600 * 1000);
    ASSERT_TRUE(waitUntil([&] { return measuredWhenShown >= 0; }));
    ASSERT_EQ(list->count(), kStudents);
    EXPECT_LT(measuredWhenShown, kStudents / 2);
    EXPECT_NE(list->cardAt(0), nullptr);

    // Between events the rest follows, each row once.
    ASSERT_TRUE(waitUntil([&] { return measured.size() >= kStudents; }));
    settle();
    EXPECT_EQ(measured.size(), kStudents);
    EXPECT_EQ(QSet<QString>(measured.cbegin(), measured.cend()).size(), kStudents);
    // Every card shown has its own row's height, wherever it lies.
    for (int index : {0, kStudents / 2, kStudents - 1}) {
        list->scrollToIndex(index);
        AttendanceStudentCard *card = list->cardAt(index);
        ASSERT_NE(card, nullptr) << index;
        EXPECT_EQ(card->height(), card->heightForWidth(card->width())) << index;
    }
}
