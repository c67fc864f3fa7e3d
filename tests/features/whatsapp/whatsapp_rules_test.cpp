/*
 * Checks the rules that turn students, guardians, plans, payments and lessons into WhatsApp links,
 * recipient lists, search keys and message texts. Small builders make rows around one student,
 * s-1, and one plan, p-1. WhatsappCourseSummary picks out the rows of its plan and works out
 * totals and debt, and whatsappTemplate puts these into words. Texts are compared literally, so a
 * change of wording has to be made here too. Figures that cannot be computed must stay visibly
 * unknown through the whole chain.
 */
#include "features/whatsapp/whatsapp_rules.h"

#include <QTimeZone>

#include <gtest/gtest.h>

#include <limits>

namespace kav {
namespace {

// The id matches the studentId the other builders set. Without an argument the student has no
// phone at all, which differs from an empty one.
db::Student student(std::optional<QString> phone = std::nullopt)
{
    db::Student s;
    s.id = QStringLiteral("s-1");
    s.firstName = QStringLiteral("Elif");
    s.lastName = QStringLiteral("Şahin");
    s.phone = phone;
    return s;
}

// The name is the same for all, so guardians differ by id, relation, status and phone. The
// relation shows up in the recipient's key and label, and the status decides whether the guardian
// is listed.
db::Guardian guardian(const QString &id, const QString &relation, const QString &status, const QString &phone)
{
    db::Guardian g;
    g.id = id;
    g.studentId = QStringLiteral("s-1");
    g.relation = relation;
    g.status = status;
    g.fullName = QStringLiteral("Ayşe Şahin");
    g.phone = phone;
    return g;
}

TEST(WhatsappLink, IsByteExact)
{
    // Text is trimmed and then form-encoded: a space becomes a plus sign, so a real plus has to
    // become %2B or it would read back as a space. Other characters are encoded by their UTF-8
    // bytes, as with İ, which gives %C4%B0.
    struct Case {
        const char *phone;
        QString text;
        const char *link;
    } cases[] = {
        {"905321234567", QStringLiteral("Merhaba"), "https://wa.me/905321234567?text=Merhaba"},
        {"905321234567", QStringLiteral("  a b  "), "https://wa.me/905321234567?text=a+b"},
        {"905321234567", QStringLiteral("1+1 & 2"), "https://wa.me/905321234567?text=1%2B1+%26+2"},
        {"905321234567", QStringLiteral("Satır\nİki 💐"),
         "https://wa.me/905321234567?text=Sat%C4%B1r%0A%C4%B0ki+%F0%9F%92%90"},
        {"905321234567", QStringLiteral("a=b?c#d/é"), "https://wa.me/905321234567?text=a%3Db%3Fc%23d%2F%C3%A9"},
    };
    // toEncoded() gives the bytes that would be sent. A decoded & or # in them would cut the
    // message short.
    for (const Case &c : cases)
        EXPECT_EQ(whatsappChatLink(QStringLiteral("wa.me"), QString::fromLatin1(c.phone), c.text).toEncoded(),
                  QByteArray(c.link))
            << c.link;
}

TEST(WhatsappRecipients, OnePerDistinctNumberOfStudentAndActiveGuardians)
{
    // The student's field holds one number in three spellings, split by a comma and a semicolon,
    // and gives one recipient. The mother's field holds two numbers on two lines and gives two.
    // The father is not active and gives none, so three remain.
    const auto recipients =
        whatsappRecipients(student(QStringLiteral("0532 123 45 67,+90 532 123 45 67;5321234567")),
                           {guardian(QStringLiteral("g-1"), QStringLiteral("mother"), QStringLiteral("active"),
                                     QStringLiteral("05321234567\n05551112233")),
                            guardian(QStringLiteral("g-2"), QStringLiteral("father"), QStringLiteral("deceased"),
                                     QStringLiteral("05440000000"))});
    ASSERT_EQ(recipients.size(), 3u);
    EXPECT_EQ(recipients[0].key(), QStringLiteral("student:s-1:905321234567"));
    EXPECT_EQ(recipients[0].label(), QStringLiteral("Öğrenci: Elif Şahin • +905321234567"));
    // The mother shares the student's number and is still listed: duplicates are dropped within
    // one person, not across persons, and relation and id keep the keys apart.
    EXPECT_EQ(recipients[1].key(), QStringLiteral("mother:g-1:905321234567"));
    EXPECT_EQ(recipients[2].label(), QStringLiteral("Anne: Ayşe Şahin • +905551112233"));
}

TEST(WhatsappSearch, FoldsTurkishLetters)
{
    // Dotted and dotless i, in either case, all end as a plain i, which ordinary lower-casing
    // would not do.
    EXPECT_EQ(whatsappSearchText(QStringLiteral("IŞIK İĞDE Çöğüş")), QStringLiteral("isik igde cogus"));
    // Both sides must be folded before they are compared: the name becomes isil ozcelik and the
    // query isil ozc.
    EXPECT_TRUE(
        whatsappSearchText(QStringLiteral("Işıl Özçelik")).contains(whatsappSearchText(QStringLiteral("ISIL OZC"))));
}

// Zero months makes an open plan, with no agreed hours and a price of 500 TL for each lesson. Any
// other value makes a plan of 12,000 TL and 96 hours. Those figures do not follow the months, and
// only 12 agrees with 8 hours a month.
db::Enrollment plan(qint64 months)
{
    db::Enrollment e;
    e.id = QStringLiteral("p-1");
    e.studentId = QStringLiteral("s-1");
    e.months = months;
    e.totalPriceCents = months ? 1200000 : 50000;
    e.totalHours = months ? 96 : 0;
    e.monthlyHours = months ? 8 : 0;
    e.status = QStringLiteral("active");
    return e;
}

// The id comes from the amount, so two payments of the same amount share an id. Amounts are in
// cents: 200000 is 2,000 TL.
db::Payment payment(const QString &plan, qint64 cents, std::optional<QString> note = std::nullopt)
{
    db::Payment p;
    p.id = QStringLiteral("pay-") + QString::number(cents);
    p.studentId = QStringLiteral("s-1");
    p.enrollmentId = plan;
    p.amountCents = cents;
    p.note = note;
    return p;
}

// The day falls in October 2025 and must be a valid one. A deleted lesson keeps its hours and
// differs only in having deletedAt set. Hours beyond int are written to the field afterwards.
db::AttendanceData lesson(const QString &plan, int day, int hours, bool deleted = false)
{
    db::AttendanceData a;
    a.id = QStringLiteral("a-%1-%2").arg(plan).arg(day);
    a.studentId = QStringLiteral("s-1");
    a.enrollmentId = plan;
    a.attendanceDate = QDateTime(QDate(2025, 10, day), QTime(0, 0), QTimeZone::utc());
    a.hours = hours;
    if (deleted)
        a.deletedAt = a.attendanceDate;
    return a;
}

TEST(WhatsappCourseSummary, CountsThePlansOwnLiveRowsWithoutTheDeposit)
{
    // Of the three payments only 200000 counts: the 50000 is marked as a deposit by its note and
    // the 70000 belongs to p-2. Of the four lessons two count, 3 + 2 = 5 hours, as one is deleted
    // and one is on p-2.
    const WhatsappCourseSummary summary(
        plan(12),
        {payment(QStringLiteral("p-1"), 200000),
         payment(QStringLiteral("p-1"), 50000, QStringLiteral("Kayıt sırasında alınan peşinat (Kapora)")),
         payment(QStringLiteral("p-2"), 70000)},
        {lesson(QStringLiteral("p-1"), 2, 3), lesson(QStringLiteral("p-1"), 9, 2),
         lesson(QStringLiteral("p-1"), 10, 4, true), lesson(QStringLiteral("p-2"), 3, 3)});
    EXPECT_EQ(summary.paidCents(), 200000);
    ASSERT_EQ(summary.entries().size(), 2u);
    EXPECT_EQ(summary.entries()[0].attendanceDate.date().day(), 9); // newest first
    EXPECT_EQ(summary.attendedHours(), 5);
}

// Stored values no device writes: the summary gives no number where they give none.
TEST(WhatsappCourseSummary, PaymentsOrCountsBeyondTheRulesGiveNoDebt)
{
    constexpr qint64 largest = std::numeric_limits<qint64>::max();
    const WhatsappCourseSummary overflowing(
        plan(12), {payment(QStringLiteral("p-1"), largest), payment(QStringLiteral("p-1"), largest)}, {});
    // The sum of both payments does not fit 64 bits, so there is no total, neither a wrapped nor a
    // capped one, and no debt either.
    EXPECT_EQ(overflowing.paidCents(), std::nullopt);
    EXPECT_FALSE(overflowing.debt().computable());
    // The month count is 2^31 + 3, just beyond a 32-bit int. Payments can still be added up, to 0,
    // and only the debt is refused.
    const WhatsappCourseSummary longest(plan(2'147'483'651LL), {}, {});
    EXPECT_EQ(longest.paidCents(), 0);
    EXPECT_FALSE(longest.debt().computable());
    // The same plan with ordinary values has a debt, so the refusals around it come from the odd
    // values and not from the lack of rows.
    EXPECT_TRUE(WhatsappCourseSummary(plan(12), {}, {}).debt().computable());

    // A mark beyond a day's count (narrowed to int it read 3 hours) and marks that add up
    // beyond 64 bits.
    db::AttendanceData beyondADay = lesson(QStringLiteral("p-1"), 2, 0);
    beyondADay.hours = 3 - (qint64(1) << 32);
    const WhatsappCourseSummary narrowed(plan(12), {}, {beyondADay});
    // The value is -4294967293. The total repeats it unchanged, and the debt is where it is turned
    // down.
    EXPECT_EQ(narrowed.attendedHours(), 3 - (qint64(1) << 32));
    EXPECT_FALSE(narrowed.debt().computable());
    db::AttendanceData first = lesson(QStringLiteral("p-1"), 3, 0);
    db::AttendanceData second = lesson(QStringLiteral("p-1"), 4, 0);
    first.hours = second.hours = largest;
    const WhatsappCourseSummary summed(plan(12), {}, {first, second});
    EXPECT_EQ(summed.attendedHours(), std::nullopt);
    EXPECT_FALSE(summed.debt().computable());
    // The attended side reads as not computable while the slash for the agreed hours still
    // follows, so one unknown figure does not remove the line.
    EXPECT_TRUE(whatsappTemplate(&summed, std::nullopt, nullptr, student(QStringLiteral("05321234567")),
                                 QStringLiteral("attendance"))
                    .contains(QStringLiteral("Katılım: Hesaplanamıyor / ")));

    // The payment reminder states no figure the panel cannot compute, nor that nothing is due.
    const WhatsappCourseSummary openEnded(plan(0), {}, {first, second});
    // An open plan's debt grows out of its lessons, so hours that cannot be added up leave it
    // without an amount.
    EXPECT_FALSE(openEnded.debt().computable());
    // Points to the summaries above, which must live as long as the loop. Plans with a term speak
    // of the remaining contract debt, the open one of accrued lesson fees.
    const struct {
        const WhatsappCourseSummary *summary;
        const char *balanceLine;
    } reminders[] = {
        {&overflowing, "Kalan sözleşme borcu: Hesaplanamıyor\n"}, {&longest, "Kalan sözleşme borcu: Hesaplanamıyor\n"},
        {&narrowed, "Kalan sözleşme borcu: Hesaplanamıyor\n"},    {&summed, "Kalan sözleşme borcu: Hesaplanamıyor\n"},
        {&openEnded, "Biriken ders ücreti: Hesaplanamıyor\n"},
    };
    for (const auto &r : reminders) {
        const QString text = whatsappTemplate(r.summary, std::nullopt, nullptr, student(QStringLiteral("05321234567")),
                                              QStringLiteral("payment"));
        EXPECT_TRUE(text.contains(QStringLiteral("*Ödeme tutarı: Hesaplanamıyor*\n"))) << text.toStdString();
        EXPECT_TRUE(text.contains(QString::fromUtf8(r.balanceLine))) << text.toStdString();
        // No amount in lira may appear anywhere, as even a zero would be read as a real figure.
        EXPECT_FALSE(text.contains(QStringLiteral(" TL"))) << text.toStdString();
        EXPECT_FALSE(text.contains(QStringLiteral("bulunmuyor"))) << text.toStdString();
        // The closing follows the unknown balance directly. The sentence that asks for payment,
        // which stands between them in the golden text below, is left out when there is no amount
        // to ask for.
        EXPECT_TRUE(
            text.contains(QStringLiteral("Hesaplanamıyor\n\nHerhangi bir sorunuz veya yardım talebiniz olursa")))
            << text.toStdString();
    }
}

TEST(WhatsappTemplate, GoldenTexts)
{
    const db::Student s = student(QStringLiteral("05321234567"));
    // The fields are id, relation, name and number. The relation selects the salutation: student
    // here, parent for the next one.
    const WhatsappRecipient toStudent{QStringLiteral("s-1"), QStringLiteral("student"), QStringLiteral("Elif Şahin"),
                                      QStringLiteral("905321234567")};
    const WhatsappRecipient toGuardian{QStringLiteral("g-1"), QStringLiteral("guardian"), QStringLiteral("Ayşe Şahin"),
                                       QStringLiteral("905551112233")};
    // One lesson of 3 hours on the plan with a term; the open plan gets two lessons, 3 and 2
    // hours.
    const WhatsappCourseSummary monthly(plan(12), {}, {lesson(QStringLiteral("p-1"), 2, 3)});
    const WhatsappCourseSummary open(plan(0), {},
                                     {lesson(QStringLiteral("p-1"), 2, 3), lesson(QStringLiteral("p-1"), 4, 2)});
    const QString tail = QStringLiteral("\n\nSaygılarımızla,\nVEXA Yönetimi 💐");

    // Without a summary the text is a general invitation to get in touch, although a payment text
    // was asked for. Without a recipient the parent is greeted with no name.
    EXPECT_EQ(whatsappTemplate(nullptr, std::nullopt, nullptr, s, QStringLiteral("payment")),
              QStringLiteral("Değerli Velimiz, 💐\n\nElif Şahin öğrencimizin eğitimi hakkında bizimle iletişime "
                             "geçebilirsiniz. Herhangi bir sorunuz veya yardım talebiniz olursa size yardımcı olmaktan "
                             "memnuniyet duyarız.") +
                  tail);
    // A student is addressed directly, so the sentence does not name them a second time. The
    // course stands in brackets, and 3 / 96 sets attended hours against the plan's total.
    EXPECT_EQ(whatsappTemplate(&monthly, QStringLiteral("Matematik"), &toStudent, s, QStringLiteral("attendance")),
              QStringLiteral("Değerli Öğrencimiz Elif Şahin, 💐\n\nEğitiminiz (Matematik) hakkında yoklama "
                             "bilgilendirmesidir.\n\nKatılım: 3 / 96 saat.\nHerhangi bir sorunuz olursa bizimle "
                             "iletişime geçebilirsiniz.") +
                  tail);
    // With no course name the brackets go as well. An open plan has no total to compare with, so
    // lessons and hours are counted instead: 2 lessons, 3 + 2 = 5 hours.
    EXPECT_EQ(whatsappTemplate(&open, std::nullopt, &toGuardian, s, QStringLiteral("attendance")),
              QStringLiteral("Değerli Velimiz Ayşe Şahin, 💐\n\nElif Şahin öğrencimizin eğitimi hakkında yoklama "
                             "bilgilendirmesidir.\n\nKatılım: 2 ders • 5 saat.\nHerhangi bir sorunuz olursa bizimle "
                             "iletişime geçebilirsiniz.") +
                  tail);
    // Amounts come from the plan's debt; the open plan names what its lessons earned.
    const auto &d = open.debt();
    EXPECT_GT(d.accruedCents(), 0);
    // Two lessons at 50000 cents make 100000, written as 1.000,00 TL in Turkish style. The 5 hours
    // play no part in it. Nothing has been paid, so the amount due and the accrued fee are equal.
    EXPECT_EQ(whatsappTemplate(&open, QStringLiteral("Birebir"), &toGuardian, s, QStringLiteral("payment")),
              QStringLiteral("Değerli Velimiz Ayşe Şahin, 💐\n\nElif Şahin öğrencimizin eğitimi (Birebir) için ödeme "
                             "bilgilendirmesidir.\n\n*Ödeme tutarı: 1.000,00 TL*\nBiriken ders ücreti: 1.000,00 TL\n\n"
                             "Ödemenizi tamamlamanızı rica ederiz. Herhangi bir sorunuz veya yardım talebiniz olursa "
                             "bizimle iletişime geçebilirsiniz.") +
                  tail);
    const QString monthlyPayment =
        whatsappTemplate(&monthly, QStringLiteral("Matematik"), &toStudent, s, QStringLiteral("payment"));
    // No payments were given, so the whole price of 1200000 cents remains. Only this line is
    // checked, not the full text as for the others.
    EXPECT_TRUE(monthlyPayment.contains(QStringLiteral("Kalan sözleşme borcu: ") + QStringLiteral("12.000,00 TL")))
        << monthlyPayment.toStdString();
}

} // namespace
} // namespace kav
