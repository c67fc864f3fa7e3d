#include "core/widgets/wrap_label.h"

#include "widget_test_util.h"

#include <QFont>
#include <QLabel>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

using namespace kav;

// The kept heights are always what a plain wrapped label answers, through every change a
// height depends on: asked at a few widths before and after each change, in the order a
// layout asks (the same width twice, then another).
TEST(WrapLabelTest, AnswersAsAPlainWrappedLabelThroughEveryChange)
{
    test::ensureTheme();
    const QString longText =
        QStringLiteral("Kayıt sırasında alınan peşinat ilk ayın ücretinden düşülür ve kalan tutar aylara bölünür.");
    WrapLabel kept(longText);
    QLabel plain(longText);
    plain.setWordWrap(true);
    struct Change {
        const char *what;
        std::function<void(QLabel &)> apply;
    };
    const std::vector<Change> changes = {
        {"nothing", [](QLabel &) {}},
        {"shorter text", [](QLabel &l) { l.setText(QStringLiteral("3,0 / 8,0 gün tamamlandı")); }},
        {"longer text", [&](QLabel &l) { l.setText(longText + QLatin1Char(' ') + longText); }},
        {"larger font",
         [](QLabel &l) {
             QFont font = l.font();
             font.setPointSizeF(font.pointSizeF() * 1.6);
             l.setFont(font);
         }},
        {"margins", [](QLabel &l) { l.setContentsMargins(12, 4, 30, 4); }},
        {"indent", [](QLabel &l) { l.setIndent(24); }},
        {"margin", [](QLabel &l) { l.setMargin(9); }},
        {"frame", [](QLabel &l) { l.setFrameStyle(QFrame::Box | QFrame::Plain), l.setLineWidth(5); }},
        {"style sheet", [](QLabel &l) { l.setStyleSheet(QStringLiteral("QLabel { font-size: 22px; }")); }},
        {"plain text", [](QLabel &l) { l.setTextFormat(Qt::PlainText); }},
        {"no wrap", [](QLabel &l) { l.setWordWrap(false); }},
    };
    for (const Change &change : changes) {
        SCOPED_TRACE(change.what);
        change.apply(kept);
        change.apply(plain);
        kept.ensurePolished();
        plain.ensurePolished();
        for (const int width : {120, 120, 260, 60, 120, 700, 260})
            EXPECT_EQ(kept.heightForWidth(width), plain.heightForWidth(width)) << width;
    }
}
