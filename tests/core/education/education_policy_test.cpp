/*
 * Pins down how EducationPolicy turns into JSON text and back, which values it accepts, and how it
 * describes and compares itself. Encoding is checked against literal strings, so key order and
 * spacing count as part of the stored format. Decoding fails in two ways, ArgumentError and
 * FormatError, and thrownMessage() catches the expected kind while another kind escapes and fails
 * the test. Constructing a policy does not check its values; validate() does that as a separate
 * step.
 */
#include "core/education/education_policy.h"

#include "core/education/domain_test_util.h"

#include <gtest/gtest.h>

using namespace kav;
using kav::test::thrownMessage;

namespace {

// Both texts arrive in an ArgumentError, so the message is what tells a value outside its range
// from an unsupported version or a wrong number of keys.
const QString kInvalidPolicy = QStringLiteral("Ders süresi veya ödeme uyarısı geçersiz.");
const QString kUnsupportedPolicy = QStringLiteral("Desteklenmeyen veya eksik eğitim kuralı.");
const QString kDefaultJson =
    QStringLiteral(R"({"version":1,"hours_per_day":3,"payment_cycle":"monthly","payment_every":8,"warning_before":2})");

} // namespace

// Absent and empty text both mean the default policy. Text made of blanks does not: the malformed
// cases below expect a FormatError for it.
TEST(EducationPolicy, DefaultPolicyEncodesToTheFixedTextAndAbsentTextDecodesToIt)
{
    const EducationPolicy policy;
    EXPECT_EQ(policy.hoursPerDay(), 3);
    EXPECT_EQ(policy.paymentCycle(), QStringLiteral("monthly"));
    EXPECT_EQ(policy.paymentEvery(), 8);
    EXPECT_EQ(policy.warningBefore(), 2);
    EXPECT_EQ(policy.encode(), kDefaultJson);
    EXPECT_EQ(EducationPolicy::decode(std::nullopt), policy);
    EXPECT_EQ(EducationPolicy::decode(QString()), policy);
    EXPECT_EQ(EducationPolicy::decode(kDefaultJson), policy);
}

TEST(EducationPolicy, EncodeThenDecodeGivesAnEqualPolicyWithKeysInFixedOrder)
{
    // The literals are compared character by character, so reordered keys or added spaces fail
    // here. The values include upper limits, such as 24 hours a day and a payment every 7440, and
    // a warning of 0.
    const struct {
        EducationPolicy policy;
        const char *json;
    } cases[] = {
        {EducationPolicy(3, 8, 2, QStringLiteral("monthly")),
         R"({"version":1,"hours_per_day":3,"payment_cycle":"monthly","payment_every":8,"warning_before":2})"},
        {EducationPolicy(2, 8, 7, QStringLiteral("days")),
         R"({"version":1,"hours_per_day":2,"payment_cycle":"days","payment_every":8,"warning_before":7})"},
        {EducationPolicy(24, 7440, 0, QStringLiteral("hours")),
         R"({"version":1,"hours_per_day":24,"payment_cycle":"hours","payment_every":7440,"warning_before":0})"},
        {EducationPolicy(1, 7440, 31, QStringLiteral("monthly")),
         R"({"version":1,"hours_per_day":1,"payment_cycle":"monthly","payment_every":7440,"warning_before":31})"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(c.policy.encode(), QString::fromUtf8(c.json));
        // Two ways back are covered: through the text, and through the JSON value without a text
        // in between.
        EXPECT_EQ(EducationPolicy::decode(c.policy.encode()), c.policy);
        EXPECT_EQ(EducationPolicy::fromJson(c.policy.toJson()), c.policy);
    }
}

TEST(EducationPolicy, MalformedStoredPoliciesFailWithTheirKindOfError)
{
    // Names the expected failure. Unsupported and Invalid share one exception type and differ by
    // message; Format has its own type, and its message is not compared.
    enum Kind { Unsupported, Invalid, Format };
    // The key count and the version decide before the values are read: four or six keys, or
    // version 1.5, are Unsupported. With five keys and version 1, a value of the wrong JSON type
    // is a Format error, and 3.0 counts as one although it equals 3. A proper integer outside its
    // range is Invalid. The last case, -4294967288, is 8 - 2^32 and would turn into a valid 8 if
    // it were cut to 32 bits.
    const struct {
        const char *text;
        Kind kind;
    } cases[] = {
        {"  ", Format},
        {"{", Format},
        {"[]", Format},
        {"3", Format},
        {R"({"version":1,"hours_per_day":3,"payment_cycle":"monthly","payment_every":8,"warning_before":2,"x":0})",
         Unsupported},
        {R"({"version":1.5,"hours_per_day":3,"payment_cycle":"monthly","payment_every":8,"warning_before":2})",
         Unsupported},
        {R"({"version":"1","hours_per_day":3,"payment_cycle":"monthly","payment_every":8,"warning_before":2})",
         Unsupported},
        {R"({"version":2,"hours_per_day":3,"payment_cycle":"monthly","payment_every":8,"warning_before":2})",
         Unsupported},
        {R"({"version":1,"hours_per_day":3,"payment_cycle":"monthly","payment_every":8})", Unsupported},
        {R"({"hours_per_day":3,"payment_cycle":"monthly","payment_every":8,"warning_before":2,"x":1})", Unsupported},
        // Five entries with one unknown key: the missing value is a type failure.
        {R"({"version":1,"hours_per_day":3,"payment_cycle":"monthly","payment_every":8,"warn":2})", Format},
        {R"({"version":1,"hours_per_day":"3","payment_cycle":"monthly","payment_every":8,"warning_before":2})", Format},
        {R"({"version":1,"hours_per_day":3.0,"payment_cycle":"monthly","payment_every":8,"warning_before":2})", Format},
        {R"({"version":1,"hours_per_day":3,"payment_cycle":5,"payment_every":8,"warning_before":2})", Format},
        {R"({"version":1,"hours_per_day":3,"payment_cycle":"monthly","payment_every":null,"warning_before":2})",
         Format},
        {R"({"version":1,"hours_per_day":0,"payment_cycle":"monthly","payment_every":8,"warning_before":2})", Invalid},
        {R"({"version":1,"hours_per_day":3,"payment_cycle":"weekly","payment_every":8,"warning_before":2})", Invalid},
        {R"({"version":1,"hours_per_day":3,"payment_cycle":"days","payment_every":8,"warning_before":8})", Invalid},
        // Out of int range must not wrap into the valid range (2^32 + 3).
        {R"({"version":1,"hours_per_day":4294967299,"payment_cycle":"monthly","payment_every":8,"warning_before":2})",
         Invalid},
        {R"({"version":1,"hours_per_day":3,"payment_cycle":"monthly","payment_every":-4294967288,"warning_before":2})",
         Invalid},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        const QString text = QString::fromUtf8(c.text);
        // The decoded policy is dropped, since these cases are about the exception alone.
        auto run = [&] { EducationPolicy::decode(text); };
        switch (c.kind) {
        case Unsupported:
            EXPECT_EQ(thrownMessage<ArgumentError>(run), kUnsupportedPolicy);
            break;
        case Invalid:
            EXPECT_EQ(thrownMessage<ArgumentError>(run), kInvalidPolicy);
            break;
        case Format:
            EXPECT_TRUE(thrownMessage<FormatError>(run).has_value());
            break;
        }
    }
}

// The pairs around a limit fix the ranges: hours per day 1 to 24, payment interval 1 to 7440. A
// monthly warning may go up to 31 whatever the interval, so 1 with 31 passes. For days and hours
// the warning must stay below the interval: with 8 days, 7 passes and 8 fails. Cycle names are
// case-sensitive, so Monthly is refused.
TEST(EducationPolicy, ValidateChecksEveryRange)
{
    const struct {
        int hoursPerDay;
        int every;
        int warning;
        const char *cycle;
        bool valid;
    } cases[] = {
        {3, 8, 2, "monthly", true},      {3, 8, 8, "days", false},    {3, 8, 7, "days", true},
        {3, 10, 10, "hours", false},     {3, 10, 9, "hours", true},   {3, 1, 31, "monthly", true},
        {3, 7440, 32, "monthly", false}, {0, 8, 2, "monthly", false}, {25, 8, 2, "monthly", false},
        {1, 8, 2, "monthly", true},      {24, 8, 2, "monthly", true}, {3, 7440, 2, "days", true},
        {3, 7441, 2, "days", false},     {3, 0, 0, "monthly", false}, {3, 8, -1, "days", false},
        {3, 7440, 7440, "hours", false}, {3, 8, 2, "Monthly", false}, {3, 8, 2, "", false},
    };
    for (const auto &c : cases) {
        // Values outside the ranges can be constructed and even encoded for the trace below; the
        // refusal comes from validate().
        const EducationPolicy policy(c.hoursPerDay, c.every, c.warning, QString::fromUtf8(c.cycle));
        SCOPED_TRACE(policy.encode().toStdString());
        // No message means validate() returned normally.
        const auto message = thrownMessage<ArgumentError>([&] { policy.validate(); });
        if (c.valid)
            EXPECT_FALSE(message.has_value());
        else
            EXPECT_EQ(message, kInvalidPolicy);
    }
}

// The monthly text leaves out the payment interval, so 8 and 100 give the same opening words. The
// day and hour texts name it, and they count the warning in the unit of their cycle.
TEST(EducationPolicy, CollectionDescriptionNamesTheCycle)
{
    const struct {
        EducationPolicy policy;
        const char *text;
    } cases[] = {
        {EducationPolicy(), "Her eğitim ayının sonunda; 2 eğitim günü önce uyarı"},
        {EducationPolicy(3, 100, 31, QStringLiteral("monthly")),
         "Her eğitim ayının sonunda; 31 eğitim günü önce uyarı"},
        {EducationPolicy(3, 8, 2, QStringLiteral("days")), "Her 8 eğitim günü sonunda; 2 gün önce uyarı"},
        {EducationPolicy(2, 12, 4, QStringLiteral("hours")), "Her 12 katılım saati sonunda; 4 saat önce uyarı"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.policy.collectionDescription(), QString::fromUtf8(c.text));
}

// Each entry in others differs from base in one field, so a field left out of the comparison or
// the hash makes its own entry fail.
TEST(EducationPolicy, EqualityAndHashCoverAllFourFields)
{
    const EducationPolicy base(3, 8, 2, QStringLiteral("days"));
    EXPECT_EQ(base, EducationPolicy(3, 8, 2, QStringLiteral("days")));
    EXPECT_EQ(qHash(base), qHash(EducationPolicy(3, 8, 2, QStringLiteral("days"))));
    // Standard containers and Qt containers have to see the same hash for a policy.
    EXPECT_EQ(std::hash<EducationPolicy>()(base), qHash(base));
    const EducationPolicy others[] = {
        EducationPolicy(4, 8, 2, QStringLiteral("days")),
        EducationPolicy(3, 9, 2, QStringLiteral("days")),
        EducationPolicy(3, 8, 3, QStringLiteral("days")),
        EducationPolicy(3, 8, 2, QStringLiteral("hours")),
    };
    for (const EducationPolicy &other : others) {
        EXPECT_NE(base, other);
        // Unequal values may share a hash in general. This check holds for these four policies and
        // is not a rule that callers can rely on.
        EXPECT_NE(qHash(base), qHash(other));
    }
}
