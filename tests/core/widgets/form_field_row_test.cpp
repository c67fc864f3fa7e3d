/*
 * Checks how a form row breaks its fields into lines: first as plain arithmetic, then the text
 * scale read from a widget's font, and last a shown row with real fields. Fields keep their order,
 * a field that no longer fits opens the next line, and the flexible ones on a line share the width
 * left over. The scale multiplies the base widths before they are packed.
 */
#include "core/widgets/form_field_row.h"

#include "widget_test_util.h"

#include <QLineEdit>

#include <gtest/gtest.h>

using namespace kav;

namespace {

// `line` counts from 0, and `width` is the final width after the spare has been shared out.
struct Expected {
    int line;
    double width;
};

} // namespace

TEST(FormFieldRowTest, PacksLinesAndSharesTheSpareWidth)
{
    struct Case {
        const char *what;
        std::vector<FormFieldRow::Base> items;
        double available;
        double spacing;
        double scale;
        std::vector<Expected> expected;
    };
    // 280 + 12 + 280 is 572, so 560 breaks the line and 572 just holds it. In the shared case 600
    // - 500 - 24 leaves 76, which gives each flexible item 38 on top of 150. The item of 900 is
    // cut to the row's 500 and stands alone. At scale 1.8 a base of 200 becomes 360, and two of
    // them no longer fit into 600.
    const Case cases[] = {
        {"too wide for one line", {{280, false}, {280, true}}, 560, 12, 1.0, {{0, 280}, {1, 560}}},
        {"exactly one line", {{280, false}, {280, true}}, 572, 12, 1.0, {{0, 280}, {0, 280}}},
        {"two flexible share the spare",
         {{200, false}, {150, true}, {150, true}},
         600,
         12,
         1.0,
         {{0, 200}, {0, 188}, {0, 188}}},
        {"no flexible item leaves the spare", {{100, false}, {100, false}}, 400, 12, 1.0, {{0, 100}, {0, 100}}},
        {"wider than the row stands alone",
         {{100, true}, {900, false}, {100, false}},
         500,
         10,
         1.0,
         {{0, 500}, {1, 500}, {2, 100}}},
        {"text scale grows the bases", {{200, false}, {200, false}}, 600, 12, 1.8, {{0, 360}, {1, 360}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const auto placements = FormFieldRow::pack(c.items, c.available, c.spacing, c.scale);
        // The sizes must match before the loop indexes both lists.
        ASSERT_EQ(placements.size(), c.expected.size());
        for (std::size_t i = 0; i < placements.size(); ++i) {
            EXPECT_EQ(placements[i].index, int(i));
            EXPECT_EQ(placements[i].line, c.expected[i].line) << i;
            EXPECT_NEAR(placements[i].width, c.expected[i].width, 1e-9) << i;
        }
    }
}

TEST(FormFieldRowTest, TextScaleIsClamped)
{
    test::ensureTheme();
    // The scale is the font's pixel size over 14, held between 1.0 and 1.8: 21 gives 1.5, 28 would
    // give 2.0 and is cut, 11 would fall below 1.0 and is raised.
    const struct {
        int pixels;
        double scale;
    } cases[] = {{14, 1.0}, {11, 1.0}, {21, 1.5}, {28, 1.8}};
    for (const auto &c : cases) {
        QWidget widget;
        QFont font = widget.font();
        font.setPixelSize(c.pixels);
        widget.setFont(font);
        EXPECT_DOUBLE_EQ(FormFieldRow::textScale(&widget), c.scale) << c.pixels;
    }
}

TEST(FormFieldRowTest, PlacesItsFieldsInLines)
{
    test::ensureTheme();
    auto *name = new QLineEdit;
    auto *phone = new QLineEdit;
    auto *email = new QLineEdit;
    FormFieldRow row({{name, 280, false}, {phone, 280, true}, {email, 200, true}}, 12);
    QFont font = row.font();
    // 14 pixels means a scale of 1, so the base widths hold whatever font the theme sets.
    font.setPixelSize(14);
    row.setFont(font);
    row.resize(560, row.heightForWidth(560));
    row.show();
    test::drainEvents();
    EXPECT_EQ(name->geometry().x(), 0);
    EXPECT_EQ(name->width(), 280);
    // The phone field opens the second line and shares it with the e-mail field.
    EXPECT_EQ(phone->geometry().x(), 0);
    EXPECT_GT(phone->geometry().y(), name->geometry().bottom());
    EXPECT_EQ(email->geometry().y(), phone->geometry().y());
    // The bases 280 and 200 with a gap of 12 take 492 of 560. Wherever the spare 68 goes, the line
    // must be filled exactly.
    EXPECT_EQ(phone->width() + 12 + email->width(), 560);
    // QRect::bottom() is the last row inside the rectangle, hence the added 1.
    EXPECT_EQ(row.heightForWidth(560), phone->geometry().bottom() + 1);
    // At 1000 the three fields need 784 with their gaps and fit on one line, so the row is lower.
    EXPECT_GT(row.heightForWidth(560), row.heightForWidth(1000));
}
