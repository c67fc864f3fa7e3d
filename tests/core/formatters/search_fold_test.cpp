#include "core/formatters/search_fold.h"

#include <gtest/gtest.h>

using namespace kav;

// Any of I, ı, İ and i typed finds any of them, the dot of "İ" also written as a combining mark.
TEST(SearchFold, TheFourIsFindEachOther)
{
    const char *const letters[] = {"I", "ı", "İ", "i", "I\u0307", "i\u0307"};
    for (const char *typed : letters) {
        for (const char *stored : letters) {
            SCOPED_TRACE(std::string(typed) + " in " + stored);
            const QString name = foldSearchText(QString::fromUtf8((std::string("Y") + stored + "LDIZ").c_str()));
            EXPECT_TRUE(name.contains(foldSearchText(QString::fromUtf8(typed))));
        }
        EXPECT_EQ(foldSearchText(QString::fromUtf8(typed)), QStringLiteral("i"));
    }
}

TEST(SearchFold, LowerCasesAndGivesTurkishLettersTheirPlainForms)
{
    const struct {
        const char *text;
        const char *folded;
    } cases[] = {
        {"Işıl Çağlayan", "isil caglayan"},
        {"IŞIK ÜNİTESİ", "isik unitesi"},
        {"ışık ünitesi", "isik unitesi"},
        {"Ilgaz Demir", "ilgaz demir"},
        {"  Öğüt\t", "  ogut\t"},
        {"Ab-17; \"x\"", "ab-17; \"x\""},
        // Other scripts lower-case letter by letter, supplementary letters as one.
        {"\U00010400 ΣΑΣ \u212A \u00C5", "\U00010428 σασ k \u00E5"},
        {"", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(foldSearchText(QString::fromUtf8(c.text)), QString::fromUtf8(c.folded));
    }
    // Appends to what is there.
    QString out = QStringLiteral("a ");
    appendSearchFolded(out, u"İ\u0307Ş");
    EXPECT_EQ(out, QStringLiteral("a is"));
}
