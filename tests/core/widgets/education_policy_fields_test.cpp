/*
 * Tests the education policy fields twice over: the static rules get plain text, and the shown
 * widget gets key presses and cycle choices. The fixture's callback appends what the widget
 * reports to `reported`, so a refused entry shows as an empty list and an accepted one as a
 * complete policy at its end. A fixture test has to call build first, because the typing and
 * choosing helpers work on the widget it creates.
 */
#include "core/widgets/education_policy_fields.h"
#include "core/widgets/form_text_field.h"

#include "support/test_util.h"
#include "widget_test_util.h"

#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

using namespace kav;
using kav::test::drainEvents;

namespace {

class PolicyFieldsTest : public ::testing::Test {
protected:
    // The widget is shown here because isVisible is false for the children of a hidden parent,
    // which would spoil the checks on the interval field.
    void build(const EducationPolicy &policy)
    {
        test::ensureTheme();
        fields = std::make_unique<EducationPolicyFields>(policy,
                                                         [this](const EducationPolicy &p) { reported.push_back(p); });
        fields->resize(520, 420);
        fields->show();
        drainEvents();
    }

    // Replaces the field's text by typing, as a user would; `reported` then holds only
    // what the last keystroke reported.
    void type(FormTextField *field, const QString &text)
    {
        QLineEdit *edit = field->lineEdit();
        edit->setFocus();
        edit->selectAll();
        if (text.isEmpty())
            reported.clear();
        // Backspace removes the selection and so empties the field. For \"25\" the 2 is typed
        // next, `reported` is cleared and the 5 follows, so a report made for the lone 2 does not
        // count. For an empty text the Backspace is itself the last keystroke, hence the earlier
        // clear.
        QTest::keyClick(edit, Qt::Key_Backspace);
        QTest::keyClicks(edit, text.chopped(text.isEmpty() ? 0 : 1));
        if (!text.isEmpty()) {
            reported.clear();
            QTest::keyClicks(edit, text.right(1));
        }
    }

    // setCurrentIndex does not send `activated`, which Qt keeps for a choice by the user, so it is
    // sent by hand. `cycle` must be among the box's data values, as findData gives -1 for others.
    void chooseCycle(const QString &cycle)
    {
        QComboBox *box = fields->cycleField();
        const int index = box->findData(cycle);
        box->setCurrentIndex(index);
        Q_EMIT box->activated(index);
    }

    std::unique_ptr<EducationPolicyFields> fields;
    // Policies in the order they were reported, so back() is the newest. Check that it is not
    // empty before calling back().
    std::vector<EducationPolicy> reported;
};

// The messages are written out again here, so a changed wording in the fields fails these tests
// until both agree.
const QString kHoursError = QStringLiteral("1–24 tam saat girin.");
const QString kEveryError = QStringLiteral("1–7440 girin.");
const QString kWarningError = QStringLiteral("Ön uyarı kesin ödeme eşiğinden önce olmalı.");

} // namespace

TEST(EducationPolicyFieldRules, ValidatesEachField)
{
    // Both edges of 1 to 24 with their refused neighbours, then input that is no whole number:
    // empty, a decimal comma and a letter.
    const struct {
        const char *hours;
        std::optional<QString> error;
    } hours[] = {{"0", kHoursError}, {"25", kHoursError},  {"24", std::nullopt}, {"1", std::nullopt},
                 {"", kHoursError},  {"2,5", kHoursError}, {"x", kHoursError}};
    for (const auto &c : hours)
        EXPECT_EQ(EducationPolicyFields::hoursError(QString::fromUtf8(c.hours)), c.error) << c.hours;

    // The interval runs from 1 to 7440 inclusive; an empty text is refused like a number out of
    // range.
    const struct {
        const char *every;
        std::optional<QString> error;
    } every[] = {
        {"0", kEveryError}, {"1", std::nullopt}, {"7440", std::nullopt}, {"7441", kEveryError}, {"", kEveryError}};
    for (const auto &c : every)
        EXPECT_EQ(EducationPolicyFields::everyError(QString::fromUtf8(c.every)), c.error) << c.every;

    // For days and hours the warning must lie below the interval: 7 of 8 passes, 8 of 8 does not.
    // Monthly ignores the interval, even an empty one, and allows up to 31. In the other cycles an
    // empty or unreadable interval refuses even a warning of 0 or 5, because there is nothing to
    // compare it with.
    const struct {
        const char *warning;
        const char *every;
        const char *cycle;
        std::optional<QString> error;
    } warning[] = {
        {"8", "8", "days", kWarningError},    {"7", "8", "days", std::nullopt},
        {"31", "8", "monthly", std::nullopt}, {"32", "8", "monthly", kWarningError},
        {"0", "", "monthly", std::nullopt},   {"0", "1", "hours", std::nullopt},
        {"0", "", "days", kWarningError},     {"-1", "8", "hours", kWarningError},
        {"", "8", "hours", kWarningError},    {"5", "x", "hours", kWarningError},
    };
    for (const auto &c : warning)
        EXPECT_EQ(EducationPolicyFields::warningError(QString::fromUtf8(c.warning), QString::fromUtf8(c.every),
                                                      QString::fromUtf8(c.cycle)),
                  c.error)
            << c.warning << " " << c.every << " " << c.cycle;
}

TEST_F(PolicyFieldsTest, ReportsEachValidPolicyAndNothingElse)
{
    // The arguments are hours per day, interval, warning and cycle, so this policy starts out
    // valid with a warning of 2 below an interval of 8.
    build(EducationPolicy(3, 8, 2, QStringLiteral("days")));
    EXPECT_EQ(fields->hoursField()->text(), QStringLiteral("3"));
    EXPECT_TRUE(fields->everyField()->isVisible());

    type(fields->warningField(), QStringLiteral("8"));
    EXPECT_TRUE(reported.empty()) << "warning 8 of every 8 is refused";
    EXPECT_FALSE(fields->validate());
    EXPECT_EQ(fields->warningField()->errorText(), kWarningError);

    type(fields->warningField(), QStringLiteral("7"));
    ASSERT_FALSE(reported.empty());
    // The report carries the whole policy, with the untouched hours and interval beside the new
    // warning.
    EXPECT_EQ(reported.back(), EducationPolicy(3, 8, 7, QStringLiteral("days")));
    EXPECT_TRUE(fields->validate());

    reported.clear();
    type(fields->hoursField(), QStringLiteral("25"));
    type(fields->hoursField(), QStringLiteral("0"));
    EXPECT_TRUE(reported.empty());
    EXPECT_FALSE(fields->validate());
    EXPECT_EQ(fields->hoursField()->errorText(), kHoursError);
    type(fields->hoursField(), QStringLiteral("24"));
    ASSERT_FALSE(reported.empty());
    EXPECT_EQ(reported.back().hoursPerDay(), 24);

    reported.clear();
    type(fields->everyField(), QString());
    EXPECT_TRUE(reported.empty());
    EXPECT_FALSE(fields->validate());
    EXPECT_EQ(fields->everyField()->errorText(), kEveryError);
    // Emptying the interval breaks two fields at once: the warning of 7 was valid against 8, but
    // has no number to stay below now.
    EXPECT_EQ(fields->warningField()->errorText(), kWarningError);
    type(fields->everyField(), QStringLiteral("7441"));
    EXPECT_FALSE(fields->validate());
    EXPECT_EQ(fields->everyField()->errorText(), kEveryError);
    EXPECT_TRUE(reported.empty());
}

TEST_F(PolicyFieldsTest, MonthlyHidesTheIntervalAndKeepsItsValue)
{
    build(EducationPolicy(3, 12, 2, QStringLiteral("monthly")));
    EXPECT_FALSE(fields->everyField()->isVisible());
    EXPECT_EQ(fields->warningField()->label()->text(), QStringLiteral("Kaç eğitim günü önce uyarı?"));

    // A warning of 31 would be refused against the interval of 12 in a cycle of days. Monthly
    // accepts it, and the report still carries the hidden 12.
    type(fields->warningField(), QStringLiteral("31"));
    ASSERT_FALSE(reported.empty());
    EXPECT_EQ(reported.back(), EducationPolicy(3, 12, 31, QStringLiteral("monthly"))) << "hidden interval reported";
    reported.clear();
    type(fields->warningField(), QStringLiteral("32"));
    EXPECT_TRUE(reported.empty());
    EXPECT_FALSE(fields->validate());

    // The warning has to be valid for the next cycle before the switch: 32 is not below 12 and
    // would be refused under hours, whereas 0 passes.
    type(fields->warningField(), QStringLiteral("0"));
    chooseCycle(QStringLiteral("hours"));
    EXPECT_TRUE(fields->everyField()->isVisible());
    EXPECT_EQ(fields->everyField()->text(), QStringLiteral("12"));
    EXPECT_EQ(fields->everyField()->label()->text(), QStringLiteral("Her kaç katılım saati?"));
    EXPECT_EQ(fields->warningField()->label()->text(), QStringLiteral("Kaç saat önce uyarı?"));
    EXPECT_EQ(reported.back(), EducationPolicy(3, 12, 0, QStringLiteral("hours")));
    chooseCycle(QStringLiteral("days"));
    EXPECT_EQ(fields->everyField()->label()->text(), QStringLiteral("Her kaç eğitim günü?"));
    EXPECT_EQ(reported.back().paymentCycle(), QStringLiteral("days"));

    // QPixmap::save creates no folders, so the path is made first. The picture shows the state
    // after the last choice, with days as the cycle.
    const QString folder = kav::test::binPath(QStringLiteral("/../screenshots"));
    QDir().mkpath(folder);
    EXPECT_TRUE(fields->grab().save(folder + QStringLiteral("/education_policy_fields.png")));
}
