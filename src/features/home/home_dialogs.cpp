// The dialogs of the dashboard: the students behind a figure or a grade, and every
// current debtor.
#include "features/home/home_page.h"

#include "core/formatters/display_text.h"
#include "core/widgets/accessible_role.h"
#include "core/widgets/adaptive_form_dialog.h"
#include "core/widgets/navigator.h"
#include "core/widgets/screen_guard.h"
#include "core/widgets/theme.h"
#include "core/widgets/toolkit_icons.h"
#include "features/home/home_widgets.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace kav {

namespace {

// Upper limits for the list area of each dialog; the real size is taken from the navigator and cut
// off at these values.
constexpr int kStudentsWidth = 540;
constexpr int kStudentsHeight = 400;
constexpr int kDebtorsWidth = 640;
constexpr int kDebtorsMaxHeight = 480;

} // namespace

// Puts the dialog together by hand from a heading, a list or an empty note, and a close button,
// then returns without waiting. The rows copy their texts out of the selection, so the reference
// is not used after the return.
void HomePage::_showStudents(QWidget *context, const QString &title, const OverviewSelection &students)
{
    // Leaving before any widget is created means there is nothing to free when the context has no
    // navigator.
    Navigator *navigator = Navigator::of(context);
    if (!navigator)
        return;
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("home-students-dialog"));
    // Read as a dialog by its title when the focus enters it, as the framed dialogs are.
    readAsDialog(content, title);
    // The dialog's card pads the content; on small windows the list gets what is left.
    const int width = std::clamp(navigator->width() - 2 * (spacing::xl * 2), 200, kStudentsWidth);
    // A navigator 500 high gives a list of 280; 700 would give 480 and is cut to 400; 300 would
    // give 80 and is raised to 120.
    const int height = std::clamp(navigator->height() - 220, 120, kStudentsHeight);
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing::lg);
    auto *heading = new QLabel(title, content);
    heading->setObjectName(QStringLiteral("home-students-dialog-title"));
    heading->setAccessibleName(title);
    heading->setWordWrap(true);
    Theme::setTextRole(heading, TextRole::Headline);
    layout->addWidget(heading);
    QWidget *body;
    if (students.empty()) {
        auto *empty = new QLabel(QStringLiteral("Kayıt bulunamadı."), content);
        empty->setObjectName(QStringLiteral("home-students-dialog-empty"));
        empty->setAccessibleName(empty->text());
        empty->setAlignment(Qt::AlignCenter);
        Theme::setTextRole(empty, TextRole::Muted);
        body = empty;
    } else {
        std::vector<HomeRowContent> rows;
        rows.reserve(students.size());
        for (const StudentOverview &o : students) {
            HomeRowContent row;
            row.studentId = o.id;
            row.title = o.firstName + QLatin1Char(' ') + o.lastName;
            // The grade is optional; the fallback keeps the second line of the row filled.
            row.lines = {{o.gradeLevel.value_or(kNoGradeLabel)}};
            rows.push_back(std::move(row));
        }
        auto *list = homeRowListView(std::move(rows), width, content);
        list->setObjectName(QStringLiteral("home-students-dialog-list"));
        list->setAccessibleName(title);
        // From the dialog's own place: the detail page opens above it and it stays.
        auto open = [this, content](const QModelIndex &index) {
            _open(QPointer<QWidget>(content), index.data(HomeRowModel::StudentIdRole).toString());
        };
        // The content is the context of both connections, so they end with the dialog. The second
        // signal brings in the keyboard, as Enter activates the current row.
        connect(list, &QListView::clicked, content, open);
        connect(list, &QListView::activated, content, open);
        body = list;
    }
    // The empty note gets the same fixed size as the list, so the dialog is equally large with and
    // without students.
    body->setFixedSize(width, height);
    layout->addWidget(body);
    auto *close = dialogButton(QStringLiteral("Kapat"), QStringLiteral("home-students-dialog-close"),
                               ButtonVariant::Text, content);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(close);
    layout->addLayout(buttons);
    QPointer<Navigator> nav(navigator);
    // The navigator may be destroyed before the click, so it is held weakly. The content itself
    // names the route to remove.
    connect(close, &QPushButton::clicked, content, [nav, content] {
        if (nav)
            nav->popRoute(content);
    });
    // Shown at once; nothing waits for it to close.
    [](QPointer<Navigator> nav, QWidget *content) -> QCoro::Task<> {
        // The coroutine may still be suspended after the lambda object is gone, so both values
        // come as parameters, which live in its frame, and not as captures.
        if (nav)
            co_await nav->showDialog(content, true);
    }(nav, content);
}

// As a coroutine it takes the selection by value, so its frame holds its own copy however long the
// dialog stays open.
QCoro::Task<> HomePage::_showCurrentDebtors(QWidget *context, OverviewSelection debtors)
{
    Navigator *navigator = Navigator::of(context);
    if (!navigator)
        co_return;
    const int width = std::clamp(navigator->width() - 2 * spacing::xl * 2, 200, kDebtorsWidth);
    // Six tenths of the navigator's height up to the limit: 500 gives 300, while 900 would give
    // 540 and is cut to 480.
    const int height = std::clamp(int(0.6 * navigator->height()), 0, kDebtorsMaxHeight);
    std::vector<HomeRowContent> rows;
    rows.reserve(debtors.size());
    for (const StudentOverview &o : debtors) {
        // The same row as on the page.
        rows.push_back(currentDebtRowContent(o));
    }
    auto *list = homeRowListView(std::move(rows), width, nullptr);
    list->setObjectName(QStringLiteral("home-current-debtors-dialog-list"));
    list->setAccessibleName(QStringLiteral("Cari Borcu Olan Öğrenciler"));
    list->setFixedSize(width, height);

    AdaptiveFormDialog::Options options;
    options.title = QStringLiteral("Cari Borcu Olan Öğrenciler");
    options.content = list;
    // The widest list plus spacing::xl on either side, so the frame's limit is wider than the
    // list's own.
    options.maxWidth = kDebtorsWidth + 2 * spacing::xl;
    // The close handler has to be in the options before the dialog exists. It therefore gets a
    // shared holder, which is filled right after the construction and turns null when the dialog
    // is deleted.
    auto frame = std::make_shared<QPointer<AdaptiveFormDialog>>();
    options.onClose = [frame] {
        if (*frame)
            (*frame)->dismiss();
    };
    QPointer<AdaptiveFormDialog> dialog = new AdaptiveFormDialog(std::move(options));
    *frame = dialog;
    dialog->setObjectName(QStringLiteral("home-current-debtors-dialog"));
    auto open = [this, dialog](const QModelIndex &index) {
        // The id is copied out first, because the index points into the model of the list inside
        // the dialog that is about to close.
        const QString id = index.data(HomeRowModel::StudentIdRole).toString();
        // The dialog goes first; the page opens the student.
        if (dialog)
            dialog->dismiss();
        _open(QPointer<QWidget>(this), id);
    };
    connect(list, &QListView::clicked, this, open);
    connect(list, &QListView::activated, this, open);
    // Suspends until the dialog is done; the row handlers above run in the meantime.
    co_await AdaptiveFormDialog::open(*navigator, dialog, true);
}

} // namespace kav
