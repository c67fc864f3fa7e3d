/*
 * Checks the student list's model and its row delegate on their own, without a workspace around
 * them. The fixtures build shared, constant lists of five students and two schools; setSource
 * hands both to the model with a search text, and the tests read the rows back through the model's
 * roles. Order, filter, row texts and the number of resets are checked first. The last test puts
 * the model in a QListView and compares the delegate's row sizes with those of a plain
 * QStyledItemDelegate.
 */
#include "features/whatsapp/whatsapp_student_list.h"

#include <QListView>
#include <QSignalSpy>
#include <QStyledItemDelegate>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace kav {
namespace {

db::Student student(const QString &id, const QString &first, const QString &last, std::optional<QString> grade,
                    std::optional<QString> schoolId)
{
    db::Student s;
    s.id = id;
    s.firstName = first;
    s.lastName = last;
    s.gradeLevel = std::move(grade);
    s.schoolId = std::move(schoolId);
    return s;
}

std::shared_ptr<const std::vector<db::School>> schools()
{
    db::School fen;
    fen.id = QStringLiteral("school-fen");
    fen.name = QStringLiteral("Işıklar Fen Lisesi");
    db::School long_;
    long_.id = QStringLiteral("school-long");
    long_.name = QStringLiteral("Işıklar Anadolu Lisesi Fen Bölümü Hazırlık Sınıfları ve Etüt Merkezi");
    return std::make_shared<const std::vector<db::School>>(std::vector<db::School>{fen, long_});
}

std::shared_ptr<const std::vector<db::Student>> students()
{
    // The gaps are deliberate: s2 has neither grade nor school, s4 has no grade and s5 no school,
    // so each form of the second line can occur. s3 and s4 share the name "Ali Can", which makes
    // their order a test of ties.
    return std::make_shared<const std::vector<db::Student>>(std::vector<db::Student>{
        student(QStringLiteral("s1"), QStringLiteral("Şule"), QStringLiteral("Kaya"), QStringLiteral("9. Sınıf"),
                QStringLiteral("school-fen")),
        student(QStringLiteral("s2"), QStringLiteral("İlker"), QStringLiteral("Demir"), std::nullopt, std::nullopt),
        student(QStringLiteral("s3"), QStringLiteral("Ali"), QStringLiteral("Can"), QStringLiteral("Mezun"),
                QStringLiteral("school-long")),
        student(QStringLiteral("s4"), QStringLiteral("Ali"), QStringLiteral("Can"), std::nullopt,
                QStringLiteral("school-fen")),
        student(QStringLiteral("s5"), QStringLiteral("Cem"), QStringLiteral("Ak"), QStringLiteral("12. Sınıf"),
                std::nullopt),
    });
}

QStringList ids(const WhatsappStudentListModel &model)
{
    // Row order is kept, so comparing the result with a list of ids checks the order and the
    // filter at once.
    QStringList out;
    for (int row = 0; row < model.rowCount(); ++row)
        out << model.index(row, 0).data(WhatsappStudentListModel::StudentIdRole).toString();
    return out;
}

TEST(WhatsappStudentList, OrdersByFoldedNameAndFiltersByNameGradeAndSchool)
{
    WhatsappStudentListModel model;
    const auto list = students();
    const auto schoolList = schools();
    // The search is trimmed and folded before it is compared. "  ışık " thus matches the school
    // names of s1, s3 and s4, which come out in name order as s3, s4, s1; s2 and s5 have no school
    // and drop out.
    const struct {
        const char *search;
        QStringList ids;
    } cases[] = {
        // Folded names, ties in list order: "ali can" (s3, s4), "cem ak", "ilker demir", "sule kaya".
        {"", {"s3", "s4", "s5", "s2", "s1"}},
        {"  ışık ", {"s3", "s4", "s1"}},
        {"SULE", {"s1"}},
        {"mezun", {"s3"}},
        {"12. sınıf", {"s5"}},
        {"yok", {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.search);
        model.setSource(list, schoolList, QString::fromUtf8(c.search));
        EXPECT_EQ(ids(model), c.ids);
    }
    model.setSource(list, schoolList, QString());
    EXPECT_EQ(model.index(0, 0).data().toString(),
              QStringLiteral("Ali Can\nMezun • Işıklar Anadolu Lisesi Fen Bölümü Hazırlık Sınıfları ve Etüt Merkezi"));
    // Without grade and school the line break stays and nothing follows it, so the text still has
    // two lines.
    EXPECT_EQ(model.index(3, 0).data().toString(), QStringLiteral("İlker Demir\n"));
    EXPECT_EQ(model.index(3, 0).data(Qt::AccessibleDescriptionRole).toString(), QStringLiteral("whatsapp-contact-s2"));
    EXPECT_EQ(model.index(3, 0).data(Qt::AccessibleTextRole).toString(), QStringLiteral("İlker Demir"));
    EXPECT_EQ(model.rowOf(QStringLiteral("s5")), 2);
    EXPECT_EQ(model.rowOf(QStringLiteral("missing")), -1);
}

// The workspace fills the list at every rebuild of its body: the same lists and search
// must keep the rows (and the view's place in them), new ones must show.
TEST(WhatsappStudentList, ResetsOnlyWhenTheListsOrTheSearchChange)
{
    WhatsappStudentListModel model;
    // The spy is connected before the first setSource, so the first fill counts as reset 1 and the
    // identical second call must add none.
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    const auto list = students();
    const auto schoolList = schools();
    model.setSource(list, schoolList, QString());
    model.setSource(list, schoolList, QString());
    EXPECT_EQ(resets.count(), 1);
    model.setSource(list, schoolList, QStringLiteral("ali"));
    EXPECT_EQ(resets.count(), 2);
    // The shared list is constant, so the change is made in a copy. The search stays "ali" here,
    // which means the third reset can come from the new list alone.
    auto renamed = std::make_shared<std::vector<db::Student>>(*list);
    renamed->at(0).firstName = QStringLiteral("Ayla");
    model.setSource(renamed, schoolList, QStringLiteral("ali"));
    EXPECT_EQ(resets.count(), 3);
    EXPECT_EQ(ids(model), (QStringList{QStringLiteral("s3"), QStringLiteral("s4")}));
    // Ayla exists only in the copy, so finding s1 shows that the model filters the new list and
    // not the earlier one.
    model.setSource(renamed, schoolList, QStringLiteral("ayla"));
    EXPECT_EQ(ids(model), QStringList{QStringLiteral("s1")});
}

// Rows that fit take the size the style gives them without the style laying each out;
// the answer must be the style's own for every row, in any order of measuring: the
// heights place the rows.
TEST(WhatsappStudentList, RowSizesAreTheStylesWhetherTheRowsFitOrWrap)
{
    WhatsappStudentListModel model;
    model.setSource(students(), schools(), QString());
    QListView view;
    view.setModel(&model);
    view.setIconSize(QSize(36, 36));
    view.setWordWrap(true);
    view.setSpacing(2);
    auto *delegate = new WhatsappStudentRowDelegate(&view);
    view.setItemDelegate(delegate);
    QStyledItemDelegate plain;
    // The narrow width comes back after the wide one: a size remembered from 900 pixels must not
    // be given out again at 280.
    for (const int width : {280, 900, 280}) {
        SCOPED_TRACE(width);
        view.resize(width, 400);
        QStyleOptionViewItem option;
        option.initFrom(&view);
        option.widget = &view;
        option.decorationSize = QSize(36, 36);
        option.features |= QStyleOptionViewItem::WrapText;
        // The rows are out of order and row 2 comes twice, so an answer that depends on the row
        // measured before, or changes on a second call, shows up.
        for (const int row : {4, 1, 2, 0, 3, 2}) {
            SCOPED_TRACE(row);
            const QModelIndex index = model.index(row, 0);
            QStyleOptionViewItem wrapped(option);
            // The reference needs the width a row really gets: the viewport less the spacing of 2
            // on both sides, so 4 pixels less. The delegate is given the option without this
            // rectangle and has to find the width itself.
            wrapped.rect = QRect(0, 0, view.viewport()->width() - 2 * view.spacing(), 1);
            QSize expected = plain.sizeHint(wrapped, index);
            // The plain delegate may ask for more width than the row has, so its answer is capped
            // at the row before the two are compared.
            expected.setWidth(std::min(expected.width(), wrapped.rect.width()));
            const QSize size = delegate->sizeHint(option, index);
            EXPECT_EQ(size.height(), expected.height());
            // The width only widens the list's rows to the widest one: a rounding of the
            // lines' advances may differ by a pixel.
            EXPECT_NEAR(size.width(), expected.width(), 1);
        }
    }
}

} // namespace
} // namespace kav
