/*
 * Checks the texts built from a caught error: the bare sentence, the full text with the lead-in of
 * its kind, and the text with the state lead-in taken off. One table pairs an exception of each
 * kind with its expected texts; a second test covers a null pointer and a thrown value that is no
 * exception.
 */
#include "core/support/error_text.h"

#include "core/support/errors.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace kav;

TEST(ErrorText, TheThreeFormsPerKindOfError)
{
    const struct {
        const char *name;
        std::exception_ptr error;
        const char *sentence;
        const char *full;
        // Differs from the full text for a StateError alone; the lead-in of an argument error
        // stays.
        const char *withoutBadState;
    } cases[] = {
        {"state", std::make_exception_ptr(StateError(QStringLiteral("Bu işlem için yetkiniz yok."))),
         "Bu işlem için yetkiniz yok.", "Bad state: Bu işlem için yetkiniz yok.", "Bu işlem için yetkiniz yok."},
        {"argument", std::make_exception_ptr(ArgumentError(QStringLiteral("Ad zorunludur."))), "Ad zorunludur.",
         "Invalid argument(s): Ad zorunludur.", "Invalid argument(s): Ad zorunludur."},
        {"database", std::make_exception_ptr(SqliteError(QStringLiteral("UNIQUE constraint failed: x.y"), 19)),
         "UNIQUE constraint failed: x.y", "UNIQUE constraint failed: x.y", "UNIQUE constraint failed: x.y"},
        {"other", std::make_exception_ptr(std::runtime_error("disk full")), "disk full", "disk full", "disk full"},
        // Only the first lead-in goes.
        {"nested", std::make_exception_ptr(StateError(QStringLiteral("Bad state: iç"))), "Bad state: iç",
         "Bad state: Bad state: iç", "Bad state: iç"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(errorSentence(c.error), QString::fromUtf8(c.sentence));
        EXPECT_EQ(errorFullText(c.error), QString::fromUtf8(c.full));
        EXPECT_EQ(errorTextWithoutBadState(c.error), QString::fromUtf8(c.withoutBadState));
        // Rethrowing turns the pointer into a std::exception reference, so the overload taking one
        // is held to the same text.
        try {
            std::rethrow_exception(c.error);
        } catch (const std::exception &e) {
            EXPECT_EQ(errorFullText(e), QString::fromUtf8(c.full));
        }
    }
}

TEST(ErrorText, NoErrorAndForeignThrows)
{
    // No error gives empty text, not the sentence for an unknown one.
    EXPECT_EQ(errorFullText(std::exception_ptr()), QString());
    // An int has no what() to read, so a fixed sentence stands in.
    EXPECT_EQ(errorFullText(std::make_exception_ptr(42)), QStringLiteral("Bilinmeyen hata"));
}
