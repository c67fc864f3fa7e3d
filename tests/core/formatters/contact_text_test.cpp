/*
 * Checks how a stored contact string becomes editable rows of number and country code, and how
 * those rows become one string again. Between the two stand the checks on a row's number and code,
 * and the rule for whether a form opens with its no-contact box ticked. One flag switches the same
 * functions between phone numbers and e-mail addresses.
 */
#include "core/formatters/contact_text.h"

#include <gtest/gtest.h>

using namespace kav;

namespace {

// Pairs are given as number, then code, the field order of ContactRow.
std::vector<ContactRow> rows(std::initializer_list<std::pair<const char *, const char *>> list)
{
    std::vector<ContactRow> out;
    for (const auto &[number, code] : list)
        out.push_back({QString::fromUtf8(number), QString::fromUtf8(code)});
    return out;
}

} // namespace

TEST(ContactText, StoredPhonesReadAsRows)
{
    // Reading always leaves at least one row to type in, even from an empty string or from
    // separators alone. A Turkish prefix in any of its three spellings moves into the code, and
    // the ten digits are grouped as 3, 3 and 4. A number with another country's prefix keeps it
    // and gets an empty code, and one with a leading 0 is left as typed.
    const struct {
        const char *name;
        const char *value;
        std::vector<ContactRow> expected;
    } cases[] = {
        {"empty", "", rows({{"", "90"}})},
        {"blank pieces", " , ;", rows({{"", "90"}})},
        {"+90 and ten digits", "+905001234567", rows({{"500 123 4567", "90"}})},
        {"0090 prefix", "00905001234567", rows({{"500 123 4567", "90"}})},
        {"90 and ten digits", "905001234567", rows({{"500 123 4567", "90"}})},
        {"national with 0 stays", "0500 123 45 67", rows({{"0500 123 45 67", "90"}})},
        {"another country", "+4915123456789", rows({{"+4915123456789", ""}})},
        {"two entries by ;", "+905001234567; 0532 111 22 33", rows({{"500 123 4567", "90"}, {"0532 111 22 33", "90"}})},
        {"short national grouped", "5321", rows({{"532 1", "90"}})},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(readContactRows(QString::fromUtf8(c.value), false), c.expected);
    }
    // Addresses are trimmed but keep their capitals. Their rows carry the code 90 too, although it
    // has no part in an address.
    EXPECT_EQ(readContactRows(QStringLiteral(" Ali@Example.com ;veli@example.com"), true),
              rows({{"Ali@Example.com", "90"}, {"veli@example.com", "90"}}));
}

TEST(ContactText, RowsWriteBackNormalised)
{
    // The result is joined by commas even where the text was read with semicolons. Spaces go, and
    // a single leading 0 is dropped before the code is put in front: 00532 becomes 0532 and then
    // +900532. A number that starts with a plus gets no code added.
    const struct {
        const char *name;
        std::vector<ContactRow> rows;
        bool isEmail;
        const char *expected;
    } cases[] = {
        {"two Turkish numbers", rows({{"500 123 4567", "90"}, {"0532 111 22 33", "90"}}), false,
         "+905001234567,+905321112233"},
        {"empty rows skipped", rows({{"", "90"}, {"  ", "90"}, {"500 123 4567", "90"}}), false, "+905001234567"},
        {"plus keeps its own code", rows({{"+49 151 234 5678", ""}}), false, "+491512345678"},
        {"other code", rows({{"151 2345678", "49"}}), false, "+491512345678"},
        {"only the first zero goes", rows({{"00532", "90"}}), false, "+900532"},
        {"nothing", rows({{"", "90"}}), false, ""},
        {"addresses as typed", rows({{" Ali@Example.com ", "90"}, {"b@c.de", "90"}}), true, "Ali@Example.com,b@c.de"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(joinContactRows(c.rows, c.isEmail), QString::fromUtf8(c.expected));
    }
}

TEST(ContactText, RowValidation)
{
    // Only the first row of a required field has to be filled, so a second row may stay empty.
    // Code 90 asks for exactly ten digits, not counting a leading 0, and letters there give the
    // same message. Other numbers are held to a wider range: nine digits pass with code 49, while
    // 5 and 16 digits after a plus are refused.
    const struct {
        const char *name;
        const char *number;
        const char *code;
        bool isEmail, required, first;
        const char *error;
    } cases[] = {
        {"required first empty", "", "90", false, true, true, "Bu alan zorunludur."},
        {"required second empty", "", "90", false, true, false, ""},
        {"optional empty", "  ", "90", false, false, true, ""},
        {"nine digits with 90", "500 123 456", "90", false, false, true, "Telefon 10 rakam olmalıdır."},
        {"nine digits with 49", "500 123 456", "49", false, false, true, ""},
        {"ten digits", "500 123 4567", "90", false, false, true, ""},
        {"national zero", "0500 123 4567", "90", false, false, true, ""},
        {"foreign with plus", "+49 151 2345678", "", false, false, true, ""},
        {"letters", "500 12a 4567", "90", false, false, true, "Telefon 10 rakam olmalıdır."},
        {"letters in a foreign row", "151 23x 5678", "49", false, false, true, "Geçerli telefon girin."},
        {"too short", "+12345", "", false, false, true, "Geçerli telefon girin."},
        {"too long", "+1234567890123456", "", false, false, true, "Geçerli telefon girin."},
        {"e-mail without dot", "ali@example", "90", true, false, true, "Geçerli e-posta girin."},
        {"e-mail", "Ali@Example.com", "90", true, false, true, ""},
        {"e-mail with space", "ali veli@example.com", "90", true, false, true, "Geçerli e-posta girin."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto error =
            contactNumberError(QString::fromUtf8(c.number), QString::fromUtf8(c.code), c.isEmail, c.required, c.first);
        EXPECT_EQ(error.value_or(QString()), QString::fromUtf8(c.error));
    }
}

TEST(ContactText, CodeValidationAndTheNoneRule)
{
    // A code has one to three digits and does not start with 0. It may be empty only when the
    // number brings its own prefix with a plus.
    const struct {
        const char *code;
        const char *number;
        bool fails;
    } codes[] = {
        {"90", "500", false},   {"0", "500", true},  {"012", "500", true}, {"", "500", true},
        {"", "+49 151", false}, {"1", "500", false}, {"999", "5", false},  {"1000", "5", true},
    };
    for (const auto &c : codes) {
        SCOPED_TRACE(c.code);
        const auto error = contactCodeError(QString::fromUtf8(c.code), QString::fromUtf8(c.number));
        EXPECT_EQ(error.has_value(), c.fails);
        if (error)
            EXPECT_EQ(*error, QStringLiteral("Kod"));
    }

    // A stored value always shows the rows. Without one, an existing record opens as none even if
    // the field is required, because that is what was saved. A new record opens as none only if
    // the field is neither required nor primary, so the user is asked for the contacts that
    // matter.
    const struct {
        const char *value;
        bool allowNone, editing, required, primary, none;
    } starts[] = {
        {"+905001234567", true, true, false, false, false},
        {"", true, true, true, true, true},
        {"", true, false, true, false, false},
        {"", true, false, false, true, false},
        {"", true, false, false, false, true},
        // Without the box the rows always show.
        {"", false, true, false, false, false},
        {"", false, false, false, false, false},
    };
    for (const auto &s : starts)
        EXPECT_EQ(contactStartsAsNone(QString::fromUtf8(s.value), s.allowNone, s.editing, s.required, s.primary),
                  s.none);
}
