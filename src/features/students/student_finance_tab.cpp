/*
 * Shows one student's plans and money in a stack of three pages: a placeholder while lists load or
 * fail, an overview of plan cards, and the workspace of the selected plan. A change in one of four
 * data streams requests rebuild(), which chooses the page from the streams' state and
 * _selectedEnrollmentId. An open workspace is kept and given new rows, while the overview and the
 * details column are emptied and built anew. The closing coroutines ask in a dialog and then write
 * to the database; they draw nothing on success, as new rows arrive through the streams.
 */
#include "features/students/student_finance_tab.h"

#include "core/database/app_database.h"
#include "core/database/store/finance_report.h"
#include "core/database/store/overview_types.h"
#include "core/database/store/plan_attendance.h"
#include "core/education/lesson_date_key.h"
#include "core/finance/installment_schedule.h"
#include "core/finance/money_math.h"
#include "core/formatters/display_text.h"
#include "core/formatters/money_text.h"
#include "core/formatters/shown_text.h"
#include "core/providers/provider_scope.h"
#include "core/support/error_text.h"
#include "core/widgets/confirm_dialog.h"
#include "core/widgets/navigator.h"
#include "core/widgets/screen_guard.h"
#include "core/widgets/theme.h"
#include "core/widgets/wrap_label.h"
#include "features/finance/payment_dialogs.h"
#include "features/students/education_plan_summary.h"
#include "features/students/enrollment_choice_card.h"
#include "features/students/enrollment_delete_dialog.h"
#include "features/students/enrollment_workspace.h"
#include "features/students/plan_icons.h"
#include "features/students/plan_texts.h"
#include "features/students/student_detail_support.h"
#include "features/students/student_payment_dialogs.h"
#include "features/students/student_plan_edit.h"
#include "features/students/student_report_text.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSet>
#include <QStackedWidget>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

namespace kav {

namespace {

constexpr int kCardGap = 12;
// From this available width two plan cards share a line.
constexpr int kTwoCardWidth = 650;

// The plan cards: two of (width − gap) / 2 a line from kTwoCardWidth, else one of the whole
// width. The widths come from the layout's own rectangle, so they follow every resize of
// the overview (also one made while the tab was hidden, or by its scroll bar).
class PlanCardLayout : public QLayout {
public:
    explicit PlanCardLayout(QWidget *parent)
        : QLayout(parent)
    {
        // arrange() uses the bare rectangle and reads no margins, so a margin set here would have
        // no effect on the cards.
        setContentsMargins(0, 0, 0, 0);
    }
    ~PlanCardLayout() override
    {
        // QLayout does not delete the items a subclass stores, so this class must. The widgets
        // inside belong to their parent and are not touched.
        while (QLayoutItem *item = takeAt(0))
            delete item;
    }

    void addItem(QLayoutItem *item) override { m_items.append(item); }
    int count() const override { return int(m_items.size()); }
    QLayoutItem *itemAt(int index) const override { return m_items.value(index); }
    QLayoutItem *takeAt(int index) override
    {
        // QList::takeAt() needs a valid index, so others give null here; the destructor's loop
        // ends on that null.
        return index >= 0 && index < m_items.size() ? m_items.takeAt(index) : nullptr;
    }
    Qt::Orientations expandingDirections() const override { return Qt::Horizontal; }
    bool hasHeightForWidth() const override { return true; }
    // A trial run of the code that places the cards, so the height promised and the height used
    // agree.
    int heightForWidth(int width) const override { return arrange(QRect(0, 0, width, 0), false); }
    QSize minimumSize() const override
    {
        // The largest minimum among the cards, not their sum: they can stand in one column, and
        // heightForWidth() tells the height of all of them.
        QSize size;
        for (QLayoutItem *item : m_items)
            size = size.expandedTo(item->minimumSize());
        return size;
    }
    QSize sizeHint() const override
    {
        QSize size = minimumSize();
        for (QLayoutItem *item : m_items)
            size = size.expandedTo(item->sizeHint());
        return {size.width(), heightForWidth(size.width())};
    }
    void setGeometry(const QRect &rect) override
    {
        QLayout::setGeometry(rect);
        arrange(rect, true);
    }

private:
    // The height the cards take in `rect`; places them when `apply`.
    int arrange(const QRect &rect, bool apply) const
    {
        // At a width of exactly 650 two cards get (650 - 12) / 2 = 319 each, the second starting
        // at 319 + 12 = 331 and ending at 650; at 649 one card takes all 649. At 651 the halving
        // rounds down and one pixel stays free at the right.
        const int perLine = rect.width() >= kTwoCardWidth ? 2 : 1;
        const int width = perLine == 2 ? (rect.width() - kCardGap) / 2 : rect.width();
        const int n = int(m_items.size());
        int y = rect.y();
        int used = 0;
        for (int first = 0; first < n; first += perLine) {
            // With an odd count the last line holds one card: for three cards the second pass has
            // first = 2 and end = 3. That card keeps the left half and is not widened.
            const int end = std::min(n, first + perLine);
            int lineHeight = 0;
            for (int i = first; i < end; ++i) {
                QLayoutItem *item = m_items[i];
                // The tallest card sets the height of its line, so neighbours end level. A card
                // with wrapped text is asked for the height at the width it really gets.
                lineHeight = std::max(lineHeight, item->hasHeightForWidth() ? item->heightForWidth(width)
                                                                            : item->sizeHint().height());
            }
            for (int i = first; apply && i < end; ++i)
                m_items[i]->setGeometry(QRect(rect.x() + (i - first) * (width + kCardGap), y, width, lineHeight));
            // Measured before y moves past the gap, so no space follows the last line: lines of
            // 100 and 80 give 100, then y = 112 and 112 + 80 = 192. Without cards the result stays
            // 0.
            used = y + lineHeight - rect.y();
            y += lineHeight + kCardGap;
        }
        return used;
    }

    QList<QLayoutItem *> m_items;
};

QLabel *text(const QString &value, QWidget *parent, int size = typeSize::body, QFont::Weight weight = QFont::Normal)
{
    auto *label = new WrapLabel(value, parent);
    label->setFont(Theme::font(size, weight));
    // Stored names and notes are shown here; plain text keeps characters such as < and & as typed,
    // where the default would guess whether they are markup.
    label->setTextFormat(Qt::PlainText);
    return label;
}

QWidget *card(QWidget *parent, const QString &name)
{
    auto *box = new QFrame(parent);
    box->setObjectName(name);
    Theme::setCard(box);
    return box;
}

QWidget *messageCard(const QString &message, const QString &name, QWidget *parent)
{
    QWidget *box = card(parent, name);
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(spacing::lg, spacing::lg, spacing::lg, spacing::lg);
    QLabel *label = text(message, box);
    label->setAccessibleName(message);
    column->addWidget(label);
    return box;
}

// A menu button whose entries pop up without a nested event loop.
QToolButton *menuButton(const QString &tooltip, const QString &name, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(name);
    button->setText(QStringLiteral("⋮"));
    button->setToolTip(tooltip);
    button->setAccessibleName(tooltip);
    button->setAutoRaise(true);
    button->setFixedSize(density::iconButton, density::iconButton);
    button->setCursor(Qt::PointingHandCursor);
    // A child of the button, so it is destroyed with it and menuOf() can find it there. The caller
    // adds the entries.
    auto *menu = new QMenu(button);
    menu->setObjectName(name + QStringLiteral("-entries"));
    QObject::connect(button, &QToolButton::clicked, button,
                     [button, menu] { menu->popup(button->mapToGlobal(QPoint(0, button->height()))); });
    return button;
}

QMenu *menuOf(QToolButton *button)
{
    return button->findChild<QMenu *>();
}

// Off the screen and out of the tree at once; deleted once the event that led here is done.
void discard(QWidget *widget)
{
    widget->hide();
    // Losing the parent also takes the widget out of the layout that held it. The workspace
    // depends on this, as it is discarded without a takeAt() on its box.
    widget->setParent(nullptr);
    widget->deleteLater();
}

// Whether a stored row counts for the plan. A row without a plan id compares unequal to every id,
// so payments and marks tied to no plan are left out.
bool livePlanRow(const std::optional<QString> &enrollmentId, const std::optional<QDateTime> &deletedAt,
                 const QString &planId)
{
    return !deletedAt && enrollmentId == planId;
}

} // namespace

// Builds the frame once; rebuild() later fills the pages and switches between them. The streams
// are connected before the first rebuild(), so a list that arrives afterwards still brings the tab
// up to date.
StudentFinanceTab::StudentFinanceTab(ProviderScope &scope, db::Student student, QWidget *parent)
    : QWidget(parent)
    , m_scope(scope)
    , m_student(std::move(student))
{
    setObjectName(QStringLiteral("student-finance-tab"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_stack = new QStackedWidget(this);
    outer->addWidget(m_stack);

    m_placeholder = new QWidget(m_stack);
    auto *placeholderColumn = new QVBoxLayout(m_placeholder);
    placeholderColumn->addStretch(1);
    auto *progress = new QProgressBar(m_placeholder);
    progress->setObjectName(QStringLiteral("education-loading"));
    progress->setRange(0, 0);
    progress->setTextVisible(false);
    progress->setFixedSize(160, 4);
    progress->setAccessibleName(QStringLiteral("Yükleniyor"));
    m_spinner = progress;
    placeholderColumn->addWidget(progress, 0, Qt::AlignCenter);
    // A card while the lists failed, plain text while they load.
    m_block = new QFrame(m_placeholder);
    m_block->setObjectName(QStringLiteral("education-placeholder"));
    m_block->setAttribute(Qt::WA_StyledBackground, true);
    m_block->setMaximumWidth(520);
    auto *blockColumn = new QVBoxLayout(m_block);
    blockColumn->setContentsMargins(spacing::xl, spacing::lg, spacing::xl, spacing::lg);
    blockColumn->setSpacing(spacing::md);
    // Between stretches, not aligned: the wrapped text then gets the height of its width.
    auto *blockRow = new QHBoxLayout;
    blockRow->addStretch(1);
    blockRow->addWidget(m_block, 8);
    blockRow->addStretch(1);
    placeholderColumn->addLayout(blockRow);
    m_placeholderText = new QLabel(m_block);
    m_placeholderText->setObjectName(QStringLiteral("education-placeholder-text"));
    m_placeholderText->setAlignment(Qt::AlignCenter);
    m_placeholderText->setWordWrap(true);
    blockColumn->addWidget(m_placeholderText);
    m_retry = new QPushButton(QStringLiteral("↻  Yeniden Dene"), m_block);
    m_retry->setObjectName(QStringLiteral("education-retry"));
    m_retry->setAccessibleName(QStringLiteral("Yeniden Dene"));
    Theme::setVariant(m_retry, ButtonVariant::Outlined);
    // Reads again the three lists whose errors lead to this button. The service list is left
    // alone: its failure costs the plans their titles and does not bring up the error card.
    connect(m_retry, &QPushButton::clicked, this, [this] {
        const QString id = m_student.id;
        m_scope.enrollmentsProvider(id).rebuild();
        m_scope.paymentsProvider(id).rebuild();
        m_scope.attendanceProvider(id).rebuild();
    });
    blockColumn->addWidget(m_retry, 0, Qt::AlignCenter);
    placeholderColumn->addStretch(1);
    m_stack->addWidget(m_placeholder);

    m_overviewScroll = new QScrollArea(m_stack);
    m_overviewScroll->setObjectName(QStringLiteral("education-overview"));
    // Tab goes to the controls inside; the view follows the focus.
    m_overviewScroll->setFocusPolicy(Qt::NoFocus);
    m_overviewScroll->setWidgetResizable(true);
    m_overviewScroll->setFrameShape(QFrame::NoFrame);
    m_overviewScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_overview = new QWidget;
    m_overviewScroll->setWidget(m_overview);
    // The layout attaches itself to the widget. buildOverview() casts it back to QVBoxLayout
    // without a check, so the two places must name the same type.
    new QVBoxLayout(m_overview);
    m_overview->layout()->setContentsMargins(20, 20, 20, 20);
    m_overview->layout()->setSpacing(spacing::lg);
    m_stack->addWidget(m_overviewScroll);

    m_workspaceBox = new QWidget(m_stack);
    new QVBoxLayout(m_workspaceBox);
    m_workspaceBox->layout()->setContentsMargins(0, 0, 0, 0);
    m_stack->addWidget(m_workspaceBox);

    const QString id = m_student.id;
    // The providers are of different types, so each is cast to the shared base to fit in one list.
    // Changes go through m_rebuildSoon, whose pending request rebuild() can drop.
    for (StreamProviderBase *stream : {static_cast<StreamProviderBase *>(&m_scope.enrollmentsProvider(id)),
                                       static_cast<StreamProviderBase *>(&m_scope.paymentsProvider(id)),
                                       static_cast<StreamProviderBase *>(&m_scope.attendanceProvider(id)),
                                       static_cast<StreamProviderBase *>(&m_scope.servicesProvider())})
        connect(stream, &StreamProviderBase::changed, this, [this] { m_rebuildSoon.request(); });
    rebuild();
}

void StudentFinanceTab::setStudent(const db::Student &student)
{
    // Of the student, the tab shows what their id and registration day make; every plan
    // save and mark writes their status too, which would rebuild the tab a second time.
    const bool shown = student.id != m_student.id || student.registrationDate != m_student.registrationDate;
    // Stored even when nothing is redrawn, because the edit dialogs are opened with m_student and
    // then get the newest values.
    m_student = student;
    if (shown)
        m_rebuildSoon.request();
}

void StudentFinanceTab::selectEnrollment(const std::optional<QString> &id)
{
    // Calls rebuild() directly instead of requesting it, so the page answers within the click. No
    // id means back to the overview.
    _selectedEnrollmentId = id;
    rebuild();
}

QString StudentFinanceTab::serviceName(const db::Enrollment &plan) const
{
    // A title is looked up by service id. The general title covers a plan without a service, a
    // list not yet read and an id missing from it.
    if (plan.serviceId)
        if (const auto &services = m_scope.servicesProvider().value())
            for (const db::Service &service : *services)
                if (service.id == *plan.serviceId)
                    return shownText(service.name);
    return unnamedPlanTitle();
}

// Returns true after putting the placeholder in front. False is a promise to rebuild() and the
// methods it calls that plans, payments and attendance have a value, since these are dereferenced
// there without a check.
bool StudentFinanceTab::_educationDataPlaceholder()
{
    const QString id = m_student.id;
    auto &plans = m_scope.enrollmentsProvider(id);
    auto &payments = m_scope.paymentsProvider(id);
    auto &attendance = m_scope.attendanceProvider(id);
    auto &services = m_scope.servicesProvider();
    // An error in one list is enough, even if all three still hold a value: the figures combine
    // the lists, so one unread list makes them unreliable.
    const bool failed = plans.hasError() || payments.hasError() || attendance.hasError();
    // The plans' titles are their services' names: built before those are read, every plan
    // showed as one without a service. Services that cannot be read leave the fallback title.
    const bool named = services.value() || services.hasError();
    if (!failed && plans.value() && payments.value() && attendance.value() && named)
        return false;
    m_shown = failed ? Shown::Error : Shown::Loading;
    m_placeholderText->setText(failed ? QStringLiteral("Eğitim ve finans bilgileri okunamadı. Borç hesaplanmadı.")
                                      : QStringLiteral("Eğitim ve finans bilgileri yükleniyor…"));
    m_placeholderText->setAccessibleName(m_placeholderText->text());
    m_spinner->setVisible(!failed);
    m_retry->setVisible(failed);
    // A style sheet rule on a dynamic property is not evaluated again by itself, so the block is
    // unpolished and polished when the value flips. An unset property reads as false, which
    // matches the plain look it starts with.
    if (m_block->property("card").toBool() != failed) {
        m_block->setProperty("card", failed);
        m_block->style()->unpolish(m_block);
        m_block->style()->polish(m_block);
    }
    m_stack->setCurrentWidget(m_placeholder);
    return true;
}

void StudentFinanceTab::rebuild()
{
    // This run covers whatever change was waiting, so the pending request is dropped and the tab
    // is not built twice.
    m_rebuildSoon.stop();
    if (_educationDataPlaceholder()) {
        // A workspace left over would show figures of data no longer read.
        if (m_workspace)
            discard(m_workspace);
        return;
    }
    const auto &plans = *m_scope.enrollmentsProvider(m_student.id).value();
    const db::Enrollment *chosen = nullptr;
    // A selected plan that is deleted or no longer listed leaves chosen null, and the tab falls
    // back to the overview. The pointer leads into the provider's list and is meant for this call
    // alone.
    if (_selectedEnrollmentId)
        for (const db::Enrollment &plan : plans)
            if (plan.id == *_selectedEnrollmentId && !plan.deletedAt)
                chosen = &plan;
    if (chosen) {
        showWorkspace(*chosen);
        return;
    }
    if (m_workspace)
        discard(m_workspace);
    buildOverview();
}

// Builds heading, cards and stretch again from the current lists. It must run after
// _educationDataPlaceholder() has returned false, because plans and attendance are dereferenced at
// once.
void StudentFinanceTab::buildOverview()
{
    m_shown = Shown::Overview;
    const bool canEdit = m_scope.databaseProvider().can(QStringLiteral("student_edit"));
    const QString id = m_student.id;
    const auto &plans = *m_scope.enrollmentsProvider(id).value();
    const auto &attendance = *m_scope.attendanceProvider(id).value();
    auto *column = static_cast<QVBoxLayout *>(m_overview->layout());
    // An item can hold a widget, a nested layout or just space, like the stretch added at the end.
    // Deleting an item does not delete its widget, which therefore goes through discard(); a
    // nested layout is emptied one level deep first.
    while (QLayoutItem *item = column->takeAt(0)) {
        if (QWidget *w = item->widget())
            discard(w);
        else if (QLayout *l = item->layout())
            while (QLayoutItem *inner = l->takeAt(0)) {
                if (inner->widget())
                    discard(inner->widget());
                delete inner;
            }
        delete item;
    }

    auto *heading = new QWidget(m_overview);
    auto *row = new QHBoxLayout(heading);
    row->setContentsMargins(0, 0, 0, 0);
    QLabel *title = text(QStringLiteral("Eğitimleri"), heading, typeSize::headline, QFont::DemiBold);
    title->setObjectName(QStringLiteral("education-heading"));
    row->addWidget(title, 1);
    if (canEdit) {
        auto *add = new QPushButton(planIcon(PlanIcon::listAdd, Theme::scheme().primary),
                                    QStringLiteral("Yeni Hizmet Ekle"), heading);
        add->setObjectName(QStringLiteral("education-add"));
        add->setAccessibleName(add->text());
        Theme::setVariant(add, ButtonVariant::Outlined);
        connect(add, &QPushButton::clicked, this, [this] { editStudentEnrollment(this, m_scope, m_student); });
        row->addWidget(add);
    }
    column->addWidget(heading);
    if (plans.empty())
        column->addWidget(
            messageCard(QStringLiteral("Kayıtlı hizmet bulunmuyor."), QStringLiteral("education-empty"), m_overview));

    auto *cards = new QWidget(m_overview);
    cards->setObjectName(QStringLiteral("education-cards"));
    auto *grid = new PlanCardLayout(cards);
    for (const db::Enrollment &plan : plans) {
        EnrollmentChoiceCard::Params params;
        params.enrollment = plan;
        params.title = serviceName(plan);
        // The student's whole list of marks goes in here with true, while buildDetails() passes
        // the plan's own marks and false.
        params.attendedHours = planAttendedHours(plan, attendance, true).sum;
        const QString planId = plan.id;
        // The callbacks are stored outside the tab, so they check that it still exists before
        // using it.
        QPointer<StudentFinanceTab> self(this);
        params.onOpen = [self, planId] {
            if (self)
                self->selectEnrollment(planId);
        };
        // Without the right the callback stays empty. With it, plan and title are copied, so the
        // deletion dialog speaks of the plan the card was showing.
        if (canEdit)
            params.onDelete = [self, plan, name = params.title] {
                if (self)
                    if (Navigator *navigator = Navigator::of(self))
                        showEnrollmentDeletion(*navigator, self->m_scope, name, plan);
            };
        auto *choice = new EnrollmentChoiceCard(params, cards);
        choice->setObjectName(QStringLiteral("course-choice-") + plan.id);
        grid->addWidget(choice);
    }
    column->addWidget(cards);
    column->addStretch(1);
    m_stack->setCurrentWidget(m_overviewScroll);
}

// Opens the plan's workspace, or feeds the one already open. Both paths start from filtered copies
// of the student's marks and payments, which are moved on and must not be read after that.
void StudentFinanceTab::showWorkspace(const db::Enrollment &plan)
{
    m_shown = Shown::Workspace;
    const QString id = m_student.id;
    std::vector<db::AttendanceData> attendance;
    for (const db::AttendanceData &mark : *m_scope.attendanceProvider(id).value())
        if (livePlanRow(mark.enrollmentId, mark.deletedAt, plan.id))
            attendance.push_back(mark);
    std::vector<db::Payment> payments;
    for (const db::Payment &payment : *m_scope.paymentsProvider(id).value())
        if (livePlanRow(payment.enrollmentId, payment.deletedAt, plan.id))
            payments.push_back(payment);

    const bool canEdit = m_scope.databaseProvider().can(QStringLiteral("student_edit"));
    // A change of rights gives the workspace its actions anew.
    if (m_workspace && m_workspace->objectName() == QStringLiteral("course-workspace-") + plan.id &&
        m_workspaceCanEdit == canEdit) {
        // The widget on screen is kept and receives the new rows, so a stream change does not
        // replace the page under the user. The details column is brought up to date separately.
        m_workspace->setSources(plan, std::move(attendance), std::move(payments));
        detailsChanged();
        m_stack->setCurrentWidget(m_workspaceBox);
        return;
    }
    if (m_workspace)
        discard(m_workspace);
    m_workspaceCanEdit = canEdit;
    QPointer<StudentFinanceTab> self(this);
    const QString planId = plan.id;
    EnrollmentWorkspace::Params params;
    params.enrollment = plan;
    params.title = serviceName(plan);
    params.attendance = std::move(attendance);
    params.payments = std::move(payments);
    params.onBack = [self] {
        if (self)
            self->selectEnrollment(std::nullopt);
    };
    // The plan is read again when the action runs: the stream may have moved on.
    auto current = [self, planId]() -> std::optional<db::Enrollment> {
        if (!self)
            return std::nullopt;
        if (const auto &plans = self->m_scope.enrollmentsProvider(self->m_student.id).value())
            for (const db::Enrollment &p : *plans)
                if (p.id == planId)
                    return p;
        // An empty result, for a plan no longer listed as for a tab already gone, makes the action
        // do nothing.
        return std::nullopt;
    };
    // Edit and new payment are left unset without the right. onLesson below is set in any case,
    // since _openLesson() passes the right on to its dialog.
    if (canEdit) {
        params.onEdit = [self, current] {
            if (auto p = current())
                editStudentEnrollment(self, self->m_scope, self->m_student, *p);
        };
        params.onNewPayment = [self, current] {
            if (auto p = current())
                if (Navigator *navigator = Navigator::of(self))
                    StudentPaymentDialog::open(*navigator, self->m_scope, self->m_student.id, {*p});
        };
    }
    params.onLesson = [self, current](const QDate &day, const std::optional<QString> &) {
        if (auto p = current())
            self->_openLesson(*p, day);
    };
    m_details = new QWidget;
    m_details->setObjectName(QStringLiteral("course-details-column"));
    new QVBoxLayout(m_details);
    m_details->layout()->setContentsMargins(0, 0, 0, 0);
    m_details->layout()->setSpacing(spacing::md);
    params.details = m_details;
    m_workspace = new EnrollmentWorkspace(std::move(params), m_workspaceBox);
    // Built in the click's turn: the column opens filled.
    connect(m_workspace, &EnrollmentWorkspace::detailsOpened, this, [this] {
        if (m_detailsStale)
            buildDetailsNow();
    });
    // The new column is empty, so it counts as stale until buildDetailsNow() has run.
    m_detailsStale = true;
    m_workspaceBox->layout()->addWidget(m_workspace);
    // The stack is not turned here: showMadeWorkspace() brings the new workspace to the front.
    m_showWorkspaceSoon.request();
}

void StudentFinanceTab::showMadeWorkspace()
{
    // Between the request and this call the user may have gone back or a list may have failed,
    // leaving another page shown or no workspace to bring forward.
    if (m_shown != Shown::Workspace || !m_workspace)
        return;
    m_stack->setCurrentWidget(m_workspaceBox);
    detailsChanged();
}

void StudentFinanceTab::detailsChanged()
{
    // The mark is set without condition: a closed column builds nothing now, and the detailsOpened
    // handler finds the mark later and builds it then.
    m_detailsStale = true;
    if (m_workspace && m_workspace->detailsShown())
        m_detailsSoon.request();
}

void StudentFinanceTab::buildDetailsNow()
{
    // A request that comes late, after a return to the overview, ends here.
    if (m_shown != Shown::Workspace || !_selectedEnrollmentId)
        return;
    m_detailsStale = false;
    // The plan is looked up again by id, so the column is built from the row as listed now and not
    // from the one the workspace was made with.
    if (const auto &plans = m_scope.enrollmentsProvider(m_student.id).value())
        for (const db::Enrollment &plan : *plans)
            if (plan.id == *_selectedEnrollmentId)
                buildDetails(plan);
}

// Fills the column anew with summary, instalments and payment history. Marks and payments are
// dereferenced without a check, which rests on showWorkspace() being reached after
// _educationDataPlaceholder() has found the lists read.
void StudentFinanceTab::buildDetails(const db::Enrollment &plan)
{
    if (!m_details)
        return;
    auto *column = static_cast<QVBoxLayout *>(m_details->layout());
    while (QLayoutItem *item = column->takeAt(0)) {
        if (QWidget *w = item->widget())
            discard(w);
        delete item;
    }
    const bool canEdit = m_scope.databaseProvider().can(QStringLiteral("student_edit"));
    const QString name = serviceName(plan);
    std::vector<db::AttendanceData> marks;
    for (const db::AttendanceData &mark : *m_scope.attendanceProvider(m_student.id).value())
        if (livePlanRow(mark.enrollmentId, mark.deletedAt, plan.id))
            marks.push_back(mark);
    std::vector<db::Payment> payments;
    for (const db::Payment &payment : *m_scope.paymentsProvider(m_student.id).value())
        if (livePlanRow(payment.enrollmentId, payment.deletedAt, plan.id))
            payments.push_back(payment);

    column->addWidget(text(QStringLiteral("Eğitim ve Ücret Bilgileri"), m_details, typeSize::title, QFont::Bold));
    QLabel *lead =
        text(QStringLiteral("Her eğitimin süresi, ücreti, kaporası, ödemeleri ve yoklama borcu ayrı izlenir."),
             m_details, typeSize::small);
    Theme::setTextRole(lead, TextRole::Muted);
    column->addWidget(lead);

    EducationPlanSummary::Params summary;
    summary.enrollment = plan;
    summary.title = name;
    summary.attendedHours = planAttendedHours(plan, marks, false);
    // Payments that carry the deposit note are left out of this sum: 50000 cents with the note and
    // 100000 without give 100000. A payment with no note counts. The instalments below receive the
    // full list, deposits included.
    MoneySum paid;
    for (const db::Payment &payment : payments)
        if (payment.note != kDepositPaymentNote)
            paid.add(payment.amountCents);
    summary.paidCents = paid.cents();
    summary.attendedLessons = planAttendedLessons(plan, marks);
    try {
        summary.attendedMonthlyHours = planAttendanceMonthHours(plan, marks);
    } catch (...) {
        summary.attendedMonthlyHours = std::nullopt; // an unreadable calendar: the summary fills months in order
    }
    QPointer<StudentFinanceTab> self(this);
    if (canEdit) {
        summary.onEdit = [self, plan] {
            if (self)
                editStudentEnrollment(self, self->m_scope, self->m_student, plan);
        };
        QToolButton *menu =
            menuButton(QStringLiteral("Hizmet işlemleri"), QStringLiteral("education-summary-menu"), m_details);
        QObject::connect(menuOf(menu)->addAction(QStringLiteral("Düzenle")), &QAction::triggered, this, [self, plan] {
            if (self)
                editStudentEnrollment(self, self->m_scope, self->m_student, plan);
        });
        QObject::connect(menuOf(menu)->addAction(QStringLiteral("Sil")), &QAction::triggered, this, [self, plan, name] {
            if (self)
                if (Navigator *navigator = Navigator::of(self))
                    showEnrollmentDeletion(*navigator, self->m_scope, name, plan);
        });
        summary.menu = menu;
    }
    auto *summaryCard = new EducationPlanSummary(summary, m_details);
    summaryCard->setObjectName(QStringLiteral("education-summary-") + plan.id);
    column->addWidget(summaryCard);

    // A plan of 0 months has no end, so it gets no monthly schedule and no instalment card.
    if (plan.months != 0) {
        QWidget *box = card(m_details, QStringLiteral("education-installments"));
        auto *lines = new QVBoxLayout(box);
        lines->setContentsMargins(spacing::lg, spacing::lg, spacing::lg, spacing::lg);
        lines->setSpacing(spacing::sm);
        auto *head = new QLabel(box);
        head->setTextFormat(Qt::RichText);
        // Rich text is needed for the bold part, so the name has to be escaped: a < in it would
        // otherwise be read as markup. The accessible name takes it unescaped.
        head->setText(QStringLiteral("Aylık Ödeme Planı • <b>%1</b>").arg(name.toHtmlEscaped()));
        head->setAccessibleName(QStringLiteral("Aylık Ödeme Planı • ") + name);
        head->setFont(Theme::font(typeSize::title));
        lines->addWidget(head);
        // The schedule starts from the plan's own start day, or from the local day of registration
        // for a plan that has none.
        const QDate start = plan.startDate ? QDate::fromString(attendanceDateKey(*plan.startDate), Qt::ISODate)
                                           : m_student.registrationDate.toLocalTime().date();
        // Never more lines than the longest plan a device writes; a plan whose stored values
        // give no schedule says so here alone.
        const StoredInstallments schedule = storedPlanInstallments(plan, payments, start);
        // The name parameter is the label's object name and hides the method's service name within
        // this lambda.
        auto note = [&](const QString &said, const QString &name) {
            QLabel *label = text(said, box);
            label->setObjectName(name);
            lines->addWidget(label);
        };
        if (!schedule.instalments)
            note(uncomputedFigureText(), QStringLiteral("installments-uncomputed"));
        // Without a schedule the loop runs over an empty list, so no instalment line follows the
        // note above.
        for (const InstallmentSummary &due : schedule.instalments.value_or(QList<InstallmentSummary>())) {
            const qint64 rest = due.amountCents() - due.paidCents();
            QLabel *line = text(dateText(due.dueDate()) + QStringLiteral(" • ") + financeMoney(due.amountCents()), box,
                                typeSize::body, QFont::DemiBold);
            line->setObjectName(QStringLiteral("installment-line"));
            QLabel *sub = text(installmentStateLabel(due) + QStringLiteral(" • Kalan: ") + financeMoney(rest), box,
                               typeSize::small);
            sub->setObjectName(QStringLiteral("installment-state"));
            Theme::setTextRole(sub, TextRole::Muted);
            line->setAccessibleName(line->text() + QStringLiteral(", ") + sub->text());
            lines->addWidget(line);
            lines->addWidget(sub);
        }
        if (schedule.cut)
            note(instalmentsCutText(), QStringLiteral("installments-cut"));
        column->addWidget(box);
    }

    QLabel *history = text(QStringLiteral("Ödeme Geçmişi"), m_details, typeSize::title, QFont::Bold);
    history->setObjectName(QStringLiteral("payment-history-heading"));
    column->addWidget(history);
    if (payments.empty())
        column->addWidget(
            messageCard(QStringLiteral("Ödeme kaydı bulunmuyor."), QStringLiteral("payment-history-empty"), m_details));
    // The history lists deposits too, although they are left out of the paid sum above.
    for (const db::Payment &payment : payments) {
        QWidget *box = card(m_details, QStringLiteral("payment-") + payment.id);
        auto *row = new QHBoxLayout(box);
        row->setContentsMargins(spacing::lg, spacing::md, spacing::sm, spacing::md);
        row->setSpacing(spacing::md);
        auto *icon = new QLabel(box);
        icon->setPixmap(planIcon(PlanIcon::payments, Theme::scheme().primary).pixmap(22, 22));
        row->addWidget(icon);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(spacing::xs);
        QLabel *amount = text(financeMoney(payment.amountCents), box, typeSize::body, QFont::DemiBold);
        amount->setObjectName(QStringLiteral("payment-amount-text"));
        QString line = name + QStringLiteral(" • ") + dateText(payment.paidAt.toLocalTime()) + QStringLiteral(" • ") +
                       financeMethodLabel(payment.method);
        if (payment.note && !payment.note->isEmpty())
            line += QStringLiteral(" • ") + *payment.note;
        // Applied to the finished line, so the service name and the payment's note both pass
        // through it; the same text then serves the accessible name.
        line = shownText(line);
        QLabel *sub = text(line, box, typeSize::small);
        sub->setObjectName(QStringLiteral("payment-line"));
        Theme::setTextRole(sub, TextRole::Muted);
        texts->addWidget(amount);
        texts->addWidget(sub);
        row->addLayout(texts, 1);
        box->setAccessibleName(amount->text() + QStringLiteral(", ") + line);
        QToolButton *menu = menuButton(QStringLiteral("Ödeme işlemleri"), QStringLiteral("payment-menu"), box);
        QObject::connect(menuOf(menu)->addAction(QStringLiteral("Düzenle")), &QAction::triggered, this,
                         [self, payment] {
                             if (!self)
                                 return;
                             // Built at the click, so the navigator is the one found then.
                             // showMessage may be called after the tab is gone; it tests where
                             // before it touches the scope pointer.
                             PaymentDialogContext context;
                             context.database = &self->m_scope.databaseProvider();
                             context.navigator = Navigator::of(self);
                             ProviderScope *scope = &self->m_scope;
                             QPointer<QWidget> where(self);
                             context.showMessage = [scope, where](const QString &message) {
                                 if (where)
                                     showStudentSnack(where, *scope, message);
                             };
                             PaymentEditDialog::open(std::move(context), payment);
                         });
        QObject::connect(menuOf(menu)->addAction(QStringLiteral("Sil")), &QAction::triggered, this,
                         [self, id = payment.id] {
                             if (self)
                                 self->deletePayment(id);
                         });
        row->addWidget(menu, 0, Qt::AlignVCenter);
        column->addWidget(box);
    }
}

// Asks first, then deletes. paymentId is taken by value because the menu entry whose callback
// holds the original may be destroyed while the dialog is open.
QCoro::Task<> StudentFinanceTab::deletePayment(QString paymentId)
{
    Navigator *navigator = Navigator::of(this);
    if (!navigator)
        co_return;
    ScreenGuard guard(this);
    ConfirmOptions ask;
    ask.title = QStringLiteral("Ödemeyi Sil");
    ask.message = QStringLiteral("Ödeme geri dönüşüm kutusunda korunur ve bakiye yeniden hesaplanır.");
    ask.confirmText = QStringLiteral("Sil");
    ask.cancelText = QStringLiteral("Vazgeç");
    ask.destructive = true;
    // guard is tested after the await: the tab can be closed while the question is open, and
    // m_scope below is a member of it.
    if (!co_await confirmDialog(*navigator, ask) || !guard)
        co_return;
    std::optional<QString> failure;
    try {
        // The list on screen is not touched here; it is redrawn when the payments stream reports a
        // change.
        co_await m_scope.databaseProvider().deletePayment(paymentId);
    } catch (const std::exception &e) {
        failure = errorSentence(e);
    }
    // A refusal must not look like a click that did nothing.
    if (failure && guard)
        showStudentSnack(this, m_scope, QStringLiteral("Ödeme silinemedi: ") + *failure);
}

// Asks what happened on the day and stores the answer as hours. plan and day are copies, so they
// stay valid across the awaits even when the streams replace their lists.
QCoro::Task<> StudentFinanceTab::_openLesson(db::Enrollment plan, QDate day)
{
    Navigator *navigator = Navigator::of(this);
    if (!navigator)
        co_return;
    ScreenGuard guard(this);
    const bool canEdit = m_scope.databaseProvider().can(QStringLiteral("student_edit"));
    // Copied, because the provider's list may be replaced while the dialog is open; it stays empty
    // when there is no list.
    std::vector<db::AttendanceData> rows;
    if (const auto &value = m_scope.attendanceProvider(m_student.id).value())
        rows = *value;
    const std::optional<QString> choice = co_await LessonDayDialog::ask(*navigator, plan, day, canEdit, rows);
    if (!choice || !guard)
        co_return;
    MarkAttendanceInput input;
    // The day is passed on as its local midnight, so repeated marks for one day carry the same
    // instant.
    input.date = QDateTime(day, QTime(0, 0));
    input.enrollmentId = plan.id;
    input.studentId = m_student.id;
    std::optional<QString> failure;
    try {
        // The answer becomes a number: "clear" gives -1, "present" the plan's hours per day, such
        // as 2, and any other answer 0, an absence. It stands inside the try, so an exception from
        // the plan's rules is reported as well.
        input.hours = *choice == QLatin1String("clear")     ? -1
                      : *choice == QLatin1String("present") ? plan.educationRules().hoursPerDay()
                                                            : 0;
        co_await m_scope.databaseProvider().markAttendance(std::move(input));
    } catch (const std::exception &e) {
        failure = errorSentence(e);
    }
    // The database call was another wait, so guard is tested again before the message is shown on
    // the tab.
    if (failure && guard)
        showStudentSnack(this, m_scope, QStringLiteral("Ders işlemi kaydedilemedi: ") + *failure);
}

} // namespace kav
