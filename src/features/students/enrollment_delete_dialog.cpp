/*
 * Asks for the typed word SİL and then moves one plan to the trash. The student's plan, payment
 * and attendance streams, the confirmation field and the deletion itself all end in refresh(),
 * which recomputes the texts, figures and enabled states from the streams and the members.
 * _delete() sets m_deleting before it waits for the database, and that flag blocks the cancel
 * button, Escape and the pop guard until the call returns. Success closes the route, while a
 * failure keeps the dialog open with its message. showEnrollmentDeletion() puts the dialog on the
 * navigator and waits for its end.
 */
#include "features/students/enrollment_delete_dialog.h"

#include "core/database/store/overview_types.h"
#include "core/finance/money_math.h"
#include "core/formatters/money_text.h"
#include "core/providers/provider_scope.h"
#include "core/support/errors.h"
#include "core/widgets/accessible_role.h"
#include "core/widgets/navigator.h"
#include "core/widgets/screen_guard.h"
#include "core/widgets/theme.h"
#include "core/widgets/toolkit_icons.h"
#include "features/students/plan_icons.h"
#include "features/update/busy_button.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace kav {

namespace {

// Shown last among the details. refresh() relies on that place when it cuts the last line from the
// field's description.
const QString kNote = QStringLiteral(
    "Eğitim çöp kutusuna taşınır. Ödeme ve yoklama geçmişi saklanır. Öğrenci ve diğer eğitimleri silinmez.");

QLabel *line(QWidget *parent, const QString &name)
{
    auto *label = new QLabel(parent);
    label->setObjectName(name);
    label->setWordWrap(true);
    return label;
}

} // namespace

bool EnrollmentDeleteDialog::confirms(const QString &typed)
{
    QString text = typed.trimmed().toUpper();
    text.replace(QChar(0x0130), QLatin1Char('I'));
    return text == QLatin1String("SIL");
}

EnrollmentDeleteDialog::EnrollmentDeleteDialog(ProviderScope &scope, QString studentId, QString enrollmentId,
                                               QString serviceName, QWidget *parent)
    : QWidget(parent)
    , m_scope(scope)
    , m_studentId(std::move(studentId))
    , m_enrollmentId(std::move(enrollmentId))
    , m_serviceName(std::move(serviceName))
{
    setObjectName(QStringLiteral("enrollment-delete-dialog"));
    // Read by its title and, as refresh() fills it, all it shows.
    readAsDialog(this, QStringLiteral("Eğitimi sil"), kNote);
    // The 420 is the content width at which refresh() measures the height, so the two numbers must
    // change together.
    setFixedWidth(420 + 2 * spacing::lg);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(spacing::lg);

    auto *title = new QLabel(QStringLiteral("Eğitimi sil"), this);
    title->setObjectName(QStringLiteral("enrollment-delete-title"));
    Theme::setTextRole(title, TextRole::Headline);
    outer->addWidget(title);

    auto *body = new QWidget;
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(spacing::sm);
    m_loading = new QProgressBar(body);
    // An empty range turns the bar into a busy indicator without a percentage.
    m_loading->setRange(0, 0);
    m_loading->setFixedHeight(4);
    m_loading->setTextVisible(false);
    m_loading->setAccessibleName(QStringLiteral("Yükleniyor"));
    column->addWidget(m_loading);
    m_status = line(body, QStringLiteral("enrollment-delete-status"));
    column->addWidget(m_status);

    m_details = new QWidget(body);
    auto *details = new QVBoxLayout(m_details);
    details->setContentsMargins(0, 0, 0, 0);
    details->setSpacing(spacing::sm);
    m_name = line(m_details, QStringLiteral("enrollment-delete-name"));
    m_name->setFont(Theme::font(typeSize::title, QFont::Bold));
    m_summary = line(m_details, QStringLiteral("enrollment-delete-summary"));
    m_received = line(m_details, QStringLiteral("enrollment-delete-received"));
    m_attendance = line(m_details, QStringLiteral("enrollment-delete-attendance"));
    m_warning = line(m_details, QStringLiteral("enrollment-delete-warning"));
    // The text is fixed; refresh() only shows or hides the label.
    m_warning->setText(QStringLiteral("Bu eğitimde ödeme veya yoklama geçmişi var. Seçtiğiniz eğitimi kontrol edin."));
    Theme::setTextRole(m_warning, TextRole::Error);
    m_note = line(m_details, QStringLiteral("enrollment-delete-note"));
    m_note->setText(kNote);
    Theme::setTextRole(m_note, TextRole::Muted);
    auto *fieldLabel = new QLabel(QStringLiteral("Onay için SİL yazın"), m_details);
    m_field = new QLineEdit(m_details);
    m_field->setObjectName(QStringLiteral("enrollment-delete-confirmation"));
    m_field->setAccessibleName(QStringLiteral("Onay için SİL yazın"));
    m_field->setPlaceholderText(QStringLiteral("SİL"));
    m_field->setInputMethodHints(Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
    fieldLabel->setBuddy(m_field);
    for (QWidget *w :
         {static_cast<QWidget *>(m_name), static_cast<QWidget *>(m_summary), static_cast<QWidget *>(m_received),
          static_cast<QWidget *>(m_attendance), static_cast<QWidget *>(m_warning), static_cast<QWidget *>(m_note),
          static_cast<QWidget *>(fieldLabel), static_cast<QWidget *>(m_field)})
        details->addWidget(w);
    column->addWidget(m_details);
    m_error = line(body, QStringLiteral("enrollment-delete-error"));
    Theme::setTextRole(m_error, TextRole::Error);
    column->addWidget(m_error);

    auto *scroll = new QScrollArea(this);
    m_scroll = scroll;
    scroll->setWidget(body);
    scroll->viewport()->setAutoFillBackground(false);
    body->setAutoFillBackground(false);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    outer->addWidget(scroll, 1);

    m_cancel =
        dialogButton(QStringLiteral("Vazgeç"), QStringLiteral("enrollment-delete-cancel"), ButtonVariant::Text, this);
    // Its icon gives way to a small spinner while the deletion runs.
    m_delete = new BusyButton(this);
    m_delete->setText(QStringLiteral("Eğitimi sil"));
    m_delete->setObjectName(QStringLiteral("enrollment-delete-confirm"));
    m_delete->setAccessibleName(QStringLiteral("Eğitimi sil"));
    Theme::setVariant(m_delete, ButtonVariant::Danger);
    m_delete->setIdleIcon(planIcon(PlanIcon::remove, Theme::scheme().onError));
    auto *actions = new QHBoxLayout;
    actions->setSpacing(spacing::sm);
    actions->addStretch(1);
    actions->addWidget(m_cancel);
    actions->addWidget(m_delete);
    outer->addLayout(actions);

    // m_typed is what _confirmed() reads, so it has to be set before refresh() decides on the
    // delete button.
    connect(m_field, &QLineEdit::textChanged, this, [this](const QString &text) {
        m_typed = text;
        refresh();
    });
    connect(m_cancel, &QPushButton::clicked, this, [this] {
        if (!m_deleting)
            if (Navigator *nav = Navigator::of(this))
                nav->popRoute(this);
    });
    connect(m_delete, &QPushButton::clicked, this, [this] { _delete(); });
    // A change in one of the streams recomputes the whole dialog, so a payment or mark that
    // arrives while it is open updates the figures and the warning.
    for (StreamProviderBase *stream : {static_cast<StreamProviderBase *>(&m_scope.enrollmentsProvider(m_studentId)),
                                       static_cast<StreamProviderBase *>(&m_scope.paymentsProvider(m_studentId)),
                                       static_cast<StreamProviderBase *>(&m_scope.attendanceProvider(m_studentId))})
        connect(stream, &StreamProviderBase::changed, this, &EnrollmentDeleteDialog::refresh);
    // Comes last because refresh() touches the labels, field, scroll area and buttons made above.
    refresh();
}

QStringList EnrollmentDeleteDialog::contentLines() const
{
    // isHidden() reads the widget's own flag. isVisible() would be false for all labels until the
    // dialog is on screen, and the description set by the first refresh() would be empty.
    QStringList lines;
    if (!m_status->isHidden())
        lines << m_status->text();
    if (!m_details->isHidden())
        for (const QLabel *label : {m_name, m_summary, m_received, m_attendance, m_warning, m_note})
            if (!label->isHidden())
                lines << label->text();
    return lines;
}

void EnrollmentDeleteDialog::refresh()
{
    auto &plans = m_scope.enrollmentsProvider(m_studentId);
    auto &payments = m_scope.paymentsProvider(m_studentId);
    auto &marks = m_scope.attendanceProvider(m_studentId);
    const bool loading = plans.isLoading() || payments.isLoading() || marks.isLoading();
    const bool failed = plans.hasError() || payments.hasError() || marks.hasError();

    std::optional<db::Enrollment> plan;
    // A stream without a value leaves the plan empty, which counts as not found once loading has
    // ended.
    if (plans.value())
        for (const db::Enrollment &row : *plans.value())
            if (row.id == m_enrollmentId) {
                plan = row;
                break;
            }

    m_loading->setVisible(loading);
    // An error wins over a plan that is not found: with a failed stream, absence proves nothing.
    if (failed)
        m_status->setText(QStringLiteral("Eğitim bilgileri alınamadı. Pencereyi kapatıp tekrar deneyin."));
    else if (!loading && !plan)
        m_status->setText(QStringLiteral("Eğitim bulunamadı veya zaten silinmiş."));
    m_status->setVisible(failed || (!loading && !plan));
    // A row still held by a stream is not shown after a failure, since its figures could be
    // incomplete.
    m_planFound = plan.has_value() && !failed;
    m_details->setVisible(m_planFound);

    if (m_planFound) {
        // Stored amounts may add up beyond 64 bits: then the sum says it cannot be computed.
        MoneySum paid;
        // The deposit is taken from the plan, so payments carrying the deposit note are skipped
        // below to avoid counting it twice. With a deposit of 50000 cents, a deposit payment of
        // 50000 and another of 20000, the sum is 70000.
        paid.add(plan->depositCents);
        if (payments.value())
            for (const db::Payment &payment : *payments.value())
                if (payment.enrollmentId == plan->id && !payment.deletedAt &&
                    payment.note.value_or(QString()) != kDepositPaymentNote)
                    paid.add(payment.amountCents);
        const std::optional<qint64> received = paid.cents();
        int rows = 0;
        MoneySum hours;
        if (marks.value())
            for (const db::AttendanceData &mark : *marks.value())
                if (mark.enrollmentId == plan->id && !mark.deletedAt) {
                    ++rows;
                    // Negative hours add nothing to the total, yet the mark still counts as a
                    // record and still raises the warning.
                    hours.add(std::max<qint64>(mark.hours, 0));
                }
        m_name->setText(m_serviceName);
        m_summary->setText(QString::number(plan->months) + QStringLiteral(" ay • ") +
                           groupedMoneyInputText(plan->totalPriceCents) + QStringLiteral(" TL"));
        m_received->setText(
            QStringLiteral("Alınan ödeme (kapora dahil): ") +
            (received ? groupedMoneyInputText(*received) + QStringLiteral(" TL") : uncomputedFigureText()));
        m_attendance->setText(QStringLiteral("Yoklama: ") + QString::number(rows) + QStringLiteral(" kayıt • ") +
                              figureText(hours.cents(), [](qint64 h) { return QString::number(h); }) +
                              QStringLiteral(" saat"));
        // A sum that cannot be computed also warns, since it comes from stored amounts.
        m_warning->setVisible(!received || *received > 0 || rows > 0);
        for (QLabel *label : {m_name, m_summary, m_received, m_attendance})
            label->setAccessibleName(label->text());
    }
    m_field->setEnabled(!m_deleting && !loading);
    m_error->setText(m_errorText.value_or(QString()));
    m_error->setAccessibleName(m_error->text());
    m_error->setVisible(m_errorText.has_value());
    m_cancel->setEnabled(!m_deleting);
    m_delete->setBusy(m_deleting);
    // Tall enough for the content, scrolling only past a bound.
    QWidget *body = m_scroll->widget();
    // The scroll area gets the content's height as its minimum, up to 460: content of 300 is shown
    // whole, content of 600 scrolls inside 460.
    body->adjustSize();
    const int wanted =
        body->layout()->hasHeightForWidth() ? body->layout()->totalHeightForWidth(420) : body->sizeHint().height();
    m_scroll->setMinimumHeight(std::min(wanted, 460));
    // The button needs complete data, the edit permission and the typed word together. Losing one
    // of them while the dialog is open disables it at the next refresh().
    m_delete->setEnabled(!loading && !failed && m_planFound &&
                         m_scope.databaseProvider().can(QStringLiteral("student_edit")) && _confirmed() && !m_deleting);

    // Heard before SİL is typed: the dialog reads all it shows, and the field the plan and
    // its warning (the note only reassures).
    const QStringList lines = contentLines();
    setAccessibleDescription(lines.join(QLatin1Char('\n')));
    m_field->setAccessibleDescription(
        (m_planFound && !lines.isEmpty() ? lines.mid(0, lines.size() - 1) : lines).join(QLatin1Char('\n')));
    if (!loading && !m_ready) {
        m_ready = true;
        // The figures came after the dialog opened, when the field could not take the focus yet.
        QWidget *focus = QApplication::focusWidget();
        // Runs once, after the first load. The focus is taken if nothing has it or it is already
        // inside the dialog, so a widget elsewhere does not lose it.
        if (isVisible() && m_field->isEnabled() && (!focus || isAncestorOf(focus)))
            m_field->setFocus(Qt::OtherFocusReason);
    }
}

QCoro::Task<> EnrollmentDeleteDialog::_delete()
{
    // Checked again here because the method is public, and a second call during a running deletion
    // must not start another one.
    if (m_deleting || !_confirmed())
        co_return;
    // Set before refresh(), which then locks the field and both buttons and starts the spinner.
    m_deleting = true;
    m_errorText.reset();
    refresh();
    ScreenGuard guard(this);
    QPointer<EnrollmentDeleteDialog> self(this);
    // The outcome is only noted here. It is applied after the check below, as the dialog may be
    // destroyed while the database works.
    std::optional<QString> failure;
    try {
        co_await m_scope.databaseProvider().deleteEnrollment(m_enrollmentId);
    } catch (const StateError &e) {
        // The text of a StateError is shown to the user as it is; other exceptions get a general
        // message.
        failure = e.message();
    } catch (const std::exception &) {
        failure = QStringLiteral("Eğitim silinemedi. Tekrar deneyin.");
    }
    if (!guard || !self)
        co_return;
    // Cleared before popRoute(), because the pop guard refuses to close while isDeleting() is
    // true.
    m_deleting = false;
    if (!failure) {
        if (Navigator *nav = Navigator::of(this))
            nav->popRoute(this);
        co_return;
    }
    // m_typed is kept, so the user can try again without typing the word a second time.
    m_errorText = failure;
    refresh();
}

void EnrollmentDeleteDialog::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        // Accepted even during a deletion, so the key does not travel on to a parent widget.
        event->accept();
        if (!m_deleting)
            if (Navigator *nav = Navigator::of(this))
                nav->popRoute(this);
        return;
    }
    QWidget::keyPressEvent(event);
}

QCoro::Task<> showEnrollmentDeletion(Navigator &navigator, ProviderScope &scope, QString serviceName,
                                     db::Enrollment enrollment)
{
    auto *dialog = new EnrollmentDeleteDialog(scope, enrollment.studentId, enrollment.id, std::move(serviceName));
    // The pop guard holds this weak pointer, so asking it after the dialog is destroyed allows the
    // close instead of reading a dead object.
    QPointer<EnrollmentDeleteDialog> guarded(dialog);
    auto route = navigator.showDialog(dialog, false);
    navigator.setPopGuard(dialog, [guarded] { return !guarded || !guarded->isDeleting(); });
    // Has no effect while the streams still load and the field is disabled; refresh() then gives
    // the focus after the load.
    dialog->confirmationField()->setFocus();
    // Suspends until the route ends, which lets callers continue after the dialog has closed.
    co_await std::move(route);
}

} // namespace kav
