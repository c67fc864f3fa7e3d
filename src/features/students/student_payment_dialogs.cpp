/*
 * Two dialog bodies: one takes a payment and writes it to the database, the other shows a day's
 * attendance and asks how to mark it. Each is a plain widget that a static coroutine wraps in an
 * AdaptiveFormDialog and awaits until the dialog closes. In the payment form, handlers copy the
 * chosen plan, method and date into members, and _save combines those with the text fields. The
 * _saving flag blocks a second save and the cancel button while a write runs. The lesson day form
 * writes nothing: it closes its frame with an action string, which ask returns to the caller.
 */
#include "features/students/student_payment_dialogs.h"

#include "core/database/app_database.h"
#include "core/database/schema/user_tables.h"
#include "core/education/lesson_date_key.h"
#include "core/formatters/display_text.h"
#include "core/formatters/money_text.h"
#include "core/providers/provider_scope.h"
#include "core/support/clock.h"
#include "core/support/error_text.h"
#include "core/widgets/adaptive_form_dialog.h"
#include "core/widgets/choice_box.h"
#include "core/widgets/date_picker_dialog.h"
#include "core/widgets/form_text_field.h"
#include "core/widgets/navigator.h"
#include "core/widgets/theme.h"
#include "core/widgets/toolkit_icons.h"
#include "features/finance/payment_dialogs.h"
#include "features/students/student_detail_support.h"
#include "features/update/dialog_fit.h"

#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace kav {

namespace {

// One message covers unreadable text and a zero amount, because _cents maps unreadable text to -1
// and the validator tests only for less than 1.
const QString kAmountError = QStringLiteral("Tutar 0’dan büyük olmalıdır.");

FormTextField *field(const QString &label, const QString &name, QWidget *parent)
{
    auto *result = new FormTextField(label, parent);
    result->setObjectName(name);
    // The accessible name goes on the inner line edit, since that is the widget the user types in.
    result->lineEdit()->setAccessibleName(label);
    return result;
}

// A caption above a control, as one cell of the form.
QWidget *captioned(const QString &caption, QWidget *control, QWidget *parent)
{
    auto *box = new QWidget(parent);
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(spacing::xs);
    auto *label = new QLabel(caption, box);
    label->setFont(Theme::font(typeSize::small, QFont::Medium));
    label->setBuddy(control);
    Theme::setTextRole(label, TextRole::Muted);
    column->addWidget(label);
    // The control moves into the box. arrange relies on this: a control whose parent is no longer
    // the form counts as already wrapped.
    control->setParent(box);
    column->addWidget(control);
    // The stretch takes spare height, so the control stays under its caption when the neighbouring
    // cell is taller.
    column->addStretch(1);
    return box;
}

} // namespace

// ---- new payment ----

StudentPaymentDialog::StudentPaymentDialog(ProviderScope &scope, QString studentId,
                                           std::vector<db::Enrollment> enrollments, QWidget *parent)
    : QWidget(parent)
    , m_scope(scope)
    , m_studentId(std::move(studentId))
    , m_enrollments(std::move(enrollments))
    , _paidAt(scope.clock().now().toLocalTime())
{
    setObjectName(QStringLiteral("student-payment-dialog"));
    setMaximumWidth(formWidth);
    // The first plan is preselected, so a payment has an enrollment id even if the user never
    // touches the plan box.
    if (!m_enrollments.empty())
        _enrollmentId = m_enrollments.front().id;

    m_plan = choiceBox(QStringLiteral("payment-plan"), QStringLiteral("Eğitim / Hizmet"), this, 10);
    for (const db::Enrollment &plan : m_enrollments)
        m_plan->addItem(QStringLiteral("%1 Ay • %2 Saat").arg(plan.months).arg(plan.totalHours), plan.id);
    // activated fires only for a choice made by the user, not when code adds items or sets the
    // index, so filling a box does not disturb the stored value.
    connect(m_plan, &QComboBox::activated, this, [this](int index) {
        const QString id = m_plan->itemData(index).toString();
        if (!id.isEmpty())
            _enrollmentId = id;
    });
    _amount = field(QStringLiteral("Ödeme Tutarı (₺) *"), QStringLiteral("payment-amount"), this);
    // Input hints only guide on-screen keyboards and do not stop other characters, so the
    // validator below is still needed.
    _amount->lineEdit()->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    _amount->setValidator([](const QString &text) -> std::optional<QString> {
        // Text read as 0 fails, text that cannot be read gives -1 and fails too, and 1 is the
        // smallest amount accepted.
        if (_cents(text) < 1)
            return kAmountError;
        return std::nullopt;
    });
    // Return takes the same path as the submit button, including the check that drops a second
    // save.
    connect(_amount->lineEdit(), &QLineEdit::returnPressed, this, [this] { _save(); });
    m_method = paymentMethodBox(_method, this);
    connect(m_method, &QComboBox::activated, this, [this](int index) {
        const QString method = m_method->itemData(index).toString();
        // An entry without data falls back to cash, so _method is never empty.
        _method = method.isEmpty() ? QStringLiteral("cash") : method;
    });
    _receipt = field(QStringLiteral("Makbuz No"), QStringLiteral("payment-receipt"), this);
    m_date = new QPushButton(toolIcon(ToolIcon::calendar, Theme::scheme().primary), {}, this);
    m_date->setObjectName(QStringLiteral("payment-date"));
    Theme::setVariant(m_date, ButtonVariant::Outlined);
    connect(m_date, &QPushButton::clicked, this, [this] { pickDay(); });
    m_staff = choiceBox(QStringLiteral("payment-staff"), QStringLiteral("Personel Seç"), this, 10);
    m_staff->setPlaceholderText(QStringLiteral("Personel Seç"));
    // Choosing a staff member only fills the two text fields, which stay editable. The payment
    // takes those texts and not the user's id. The title comes from the extra role that fillUsers
    // stores with each item.
    connect(m_staff, &QComboBox::activated, this, [this](int index) {
        _receiver->setText(m_staff->itemText(index));
        _receiverTitle->setText(m_staff->itemData(index, Qt::UserRole + 1).toString());
    });
    _receiver = field(QStringLiteral("Tahsil Eden"), QStringLiteral("payment-receiver"), this);
    _receiverTitle = field(QStringLiteral("Tahsil Edenin Ünvanı"), QStringLiteral("payment-receiver-title"), this);
    _receiverAddress = field(QStringLiteral("Tahsil Edenin Adresi"), QStringLiteral("payment-receiver-address"), this);
    _note = new QPlainTextEdit(this);
    _note->setObjectName(QStringLiteral("payment-note"));
    _note->setAccessibleName(QStringLiteral("Not"));
    // Tab moves on to the next control instead of inserting a tab into the note.
    _note->setTabChangesFocus(true);
    limitPlainText(_note);
    // Room for two lines of text plus a margin above and below: a line spacing of 16 gives 32 plus
    // twice spacing::md.
    _note->setFixedHeight(QFontMetrics(_note->font()).lineSpacing() * 2 + 2 * spacing::md);

    for (QWidget *control : {static_cast<QWidget *>(m_plan), static_cast<QWidget *>(m_method),
                             static_cast<QWidget *>(m_date), static_cast<QWidget *>(m_staff)})
        control->setMinimumHeight(density::inputHeight);

    m_grid = new QGridLayout(this);
    m_grid->setContentsMargins(0, 0, 0, 0);
    m_grid->setHorizontalSpacing(spacing::md);
    m_grid->setVerticalSpacing(spacing::sm);

    // The two buttons are created here but not put in the grid; open hands them to the frame as
    // its actions.
    m_cancel = dialogButton(QStringLiteral("Vazgeç"), QStringLiteral("payment-cancel"), ButtonVariant::Text, this);
    m_submit =
        dialogButton(QStringLiteral("Ödemeyi Onayla"), QStringLiteral("payment-submit"), ButtonVariant::Filled, this);
    connect(m_cancel, &QPushButton::clicked, this, [this] {
        // m_frame is null until open sets it, and cancelling is ignored while a payment is being
        // written.
        if (m_frame && !_saving)
            m_frame->dismiss();
    });
    connect(m_submit, &QPushButton::clicked, this, [this] { _save(); });

    // The user list can arrive or change while the form is open, so the box is filled now with
    // what is there and again on each change.
    connect(&m_scope.usersProvider(), &StreamProviderBase::changed, this, &StudentPaymentDialog::fillUsers);
    fillUsers();
    // The grid is still empty, so one layout is built now; resizeEvent changes it once the real
    // width is known.
    arrange(true);
    refresh();
    fillReceiverFromSignedInUser(this, _receiver, _receiverTitle);
}

StudentPaymentDialog::~StudentPaymentDialog() = default;

qint64 StudentPaymentDialog::_cents(const QString &text)
{
    return tryMoneyCents(text).value_or(-1);
}

void StudentPaymentDialog::fillUsers()
{
    // The choice is remembered by user id, and before clear, because positions can shift in the
    // new list.
    const QString chosen = m_staff->currentData().toString();
    m_staff->clear();
    if (const auto &users = m_scope.usersProvider().value())
        for (const db::User &user : *users) {
            m_staff->addItem(user.fullName, user.id);
            m_staff->setItemData(m_staff->count() - 1, user.title.value_or(QString()), Qt::UserRole + 1);
        }
    // Index -1 shows the placeholder, and findData also gives -1 if the chosen user has left the
    // list. Setting the index this way does not fire activated, so names typed by hand survive a
    // refill.
    m_staff->setCurrentIndex(chosen.isEmpty() ? -1 : m_staff->findData(chosen));
}

// Pairs of fields side by side where the form is wide enough, one column otherwise.
void StudentPaymentDialog::arrange(bool twoColumns)
{
    // m_twoColumns starts unset and an unset optional equals neither true nor false, so the first
    // call builds the grid. Later calls do work only when the mode changes.
    if (m_twoColumns == twoColumns)
        return;
    m_twoColumns = twoColumns;
    // takeAt gives up only the layout item. The widgets remain children of the form and are placed
    // again below.
    while (QLayoutItem *item = m_grid->takeAt(0))
        delete item;
    QList<QList<QWidget *>> rows;
    auto wrap = [this](const QString &caption, QWidget *control) {
        // Each control is wrapped once. On a later call its parent is the cell made earlier, and
        // that cell is reused instead of nesting another.
        if (QWidget *box = control->parentWidget(); box && box != this)
            return box;
        QWidget *box = captioned(caption, control, this);
        box->setObjectName(QStringLiteral("payment-cell"));
        return box;
    };
    QWidget *plan = wrap(QStringLiteral("Eğitim / Hizmet"), m_plan);
    QWidget *method = wrap(QStringLiteral("Ödeme Yöntemi"), m_method);
    QWidget *date = wrap(QStringLiteral("Ödeme Tarihi"), m_date);
    QWidget *staff = wrap(QStringLiteral("Personel Seç"), m_staff);
    QWidget *note = wrap(QStringLiteral("Not"), _note);
    // The same ten cells take seven rows in pairs or ten rows in one column. In the paired form,
    // the amount goes to row 1, column 0 and the method to row 1, column 1, while a cell alone in
    // its row spans both columns.
    if (twoColumns)
        rows = {{plan}, {_amount, method}, {_receipt, date}, {staff}, {_receiver, _receiverTitle}, {_receiverAddress},
                {note}};
    else
        rows = {{plan},  {_amount},   {method},         {_receipt},         {date},
                {staff}, {_receiver}, {_receiverTitle}, {_receiverAddress}, {note}};
    for (int r = 0; r < rows.size(); ++r) {
        if (rows[r].size() == 1)
            m_grid->addWidget(rows[r][0], r, 0, 1, 2);
        else
            for (int c = 0; c < rows[r].size(); ++c)
                m_grid->addWidget(rows[r][c], r, c);
    }
    m_grid->setColumnStretch(0, 1);
    // In one-column mode the second column gets no stretch, so it claims no share of the spare
    // width.
    m_grid->setColumnStretch(1, twoColumns ? 1 : 0);
}

void StudentPaymentDialog::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // A width of 399 gives one column and 400 gives two. As the form is at most formWidth wide,
    // the paired layout applies from 400 to 460.
    arrange(width() >= 400);
}

// Brings the date button and the saving state in line with _paidAt and _saving. Call it after
// changing either while the form stays open.
void StudentPaymentDialog::refresh()
{
    m_date->setText(_paidAt.toString(QStringLiteral("dd.MM.yyyy")));
    m_date->setAccessibleName(QStringLiteral("Ödeme Tarihi: ") + m_date->text());
    showFormSaving(this, m_frame, m_submit, m_cancel, _saving, QStringLiteral("Ödemeyi Onayla"));
}

QCoro::Task<> StudentPaymentDialog::pickDay()
{
    Navigator *navigator = Navigator::of(this);
    if (!navigator)
        co_return;
    // The form can be destroyed while the picker is open, so members are touched after the wait
    // only once this pointer has been checked.
    QPointer<StudentPaymentDialog> self(this);
    DatePickerOptions options;
    options.initial = _paidAt.date();
    options.first = QDate(2020, 1, 1);
    options.last = QDate(2100, 1, 1);
    const std::optional<QDate> day = co_await pickDate(*navigator, options);
    if (!self || !day)
        co_return;
    // A picked day is stored as midnight local time. The time at which the form was opened is kept
    // only if no day is picked.
    _paidAt = QDateTime(*day, QTime(0, 0));
    refresh();
}

QCoro::Task<> StudentPaymentDialog::_save()
{
    // The saving check comes first, so a double click or a Return during the write cannot add a
    // second payment. Only the amount is validated; the other fields may stay empty.
    if (_saving || !validateFields({_amount}))
        co_return;
    QPointer<StudentPaymentDialog> self(this);
    // Set before the first wait, so the guard above already holds when control returns to the
    // event loop.
    _saving = true;
    refresh();
    // All values are copied out of the widgets before the write starts, so the running write does
    // not depend on the form.
    AddPaymentInput payment;
    payment.amountCents = _cents(_amount->text());
    payment.enrollmentId = _enrollmentId;
    payment.method = _method;
    payment.note = _note->toPlainText();
    payment.paidAt = _paidAt;
    payment.receiptNo = _receipt->text();
    payment.receiverName = _receiver->text();
    payment.studentId = m_studentId;
    payment.receiverTitle = _receiverTitle->text();
    payment.receiverAddress = _receiverAddress->text();
    std::optional<QString> failure;
    try {
        co_await m_scope.databaseProvider().addPayment(std::move(payment));
    } catch (const std::exception &e) {
        // The text is only stored here, because the form must be known to exist before the message
        // can be shown.
        failure = errorSentence(e);
    }
    if (!self)
        co_return;
    _saving = false;
    // Success closes the dialog. After a failure it stays open with the input intact and the
    // buttons refreshed, so the user can try again.
    if (!failure) {
        if (m_frame)
            m_frame->dismiss();
        co_return;
    }
    refresh();
    showStudentSnack(this, m_scope, QStringLiteral("Ödeme kaydedilemedi: ") + *failure);
}

QCoro::Task<> StudentPaymentDialog::open(Navigator &navigator, ProviderScope &scope, QString studentId,
                                         std::vector<db::Enrollment> enrollments)
{
    // A payment needs a plan to belong to, so without one no dialog appears.
    if (enrollments.empty())
        co_return;
    auto *form = new StudentPaymentDialog(scope, std::move(studentId), std::move(enrollments));
    AdaptiveFormDialog::Options options;
    options.title = QStringLiteral("Yeni Ödeme Al");
    options.content = form;
    options.actions = {form->m_cancel, form->m_submit};
    options.maxWidth = formWidth + 2 * spacing::xl;
    auto *frame = new AdaptiveFormDialog(std::move(options));
    frame->setObjectName(QStringLiteral("student-payment-frame"));
    // Set before the dialog is shown, since cancelling and a successful save both close it through
    // this pointer.
    form->m_frame = frame;
    // A QCoro task starts running when it is called, so the dialog is already opening when the
    // focus is set. Awaiting it right here would delay the focus until after it had closed.
    auto route = AdaptiveFormDialog::open(navigator, frame, false);
    form->_amount->lineEdit()->setFocus(Qt::OtherFocusReason);
    co_await std::move(route);
}

// ---- lesson day ----

LessonDayDialog::LessonDayDialog(const db::Enrollment &plan, const QDate &day, bool canEdit,
                                 const std::vector<db::AttendanceData> &attendance, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("lesson-day-dialog"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(spacing::md);

    // Days are compared as keys, so the stored attendance date is brought to the same form as the
    // requested day.
    const QString key = lessonDateKey(day);
    int rows = 0;
    qint64 total = 0;
    for (const db::AttendanceData &row : attendance) {
        // Rows of other plans, deleted rows and other days do not count.
        if (row.enrollmentId != plan.id || row.deletedAt || attendanceDateKey(row.attendanceDate) != key)
            continue;
        ++rows;
        total += row.hours;
    }
    m_state = new QLabel(this);
    m_state->setObjectName(QStringLiteral("lesson-day-state"));
    m_state->setFont(Theme::font(typeSize::title, QFont::DemiBold));
    // The row count tells an unmarked day from an absence. No rows means nothing was chosen, one
    // row of 0 hours means absent, and rows of 2 and 0 hours give "Geldi • 2 saat".
    m_state->setText(rows == 0   ? QStringLiteral("Katılım seçilmedi")
                     : total < 1 ? QStringLiteral("Gelmedi")
                                 : QStringLiteral("Geldi • %1 saat").arg(total));
    m_state->setAccessibleName(m_state->text());
    column->addWidget(m_state);

    auto button = [this](const QString &text, const QString &name, ButtonVariant variant, const QString &action) {
        QPushButton *b = dialogButton(text, name, variant, this);
        connect(b, &QPushButton::clicked, this, [this, action] { choose(action); });
        return b;
    };
    // Without the edit right the dialog ends at the state line and only informs.
    if (!canEdit)
        return;
    auto *marks = new QHBoxLayout;
    marks->setSpacing(spacing::sm);
    marks->addWidget(button(QStringLiteral("Geldi"), QStringLiteral("lesson-day-present"), ButtonVariant::Filled,
                            QStringLiteral("present")));
    marks->addWidget(button(QStringLiteral("Gelmedi"), QStringLiteral("lesson-day-absent"), ButtonVariant::Outlined,
                            QStringLiteral("absent")));
    marks->addStretch(1);
    column->addLayout(marks);
    // Removing a mark is offered only when there is one to remove.
    if (rows > 0)
        column->addWidget(button(QStringLiteral("Yoklamayı kaldır"), QStringLiteral("lesson-day-clear"),
                                 ButtonVariant::Text, QStringLiteral("clear")),
                          0, Qt::AlignLeft);
}

void LessonDayDialog::choose(const QString &action)
{
    // The widget keeps no pointer to its frame, so it climbs its parents to find it. Outside such
    // a frame a click has no effect.
    for (QWidget *w = parentWidget(); w; w = w->parentWidget())
        if (auto *frame = qobject_cast<AdaptiveFormDialog *>(w)) {
            frame->dismiss(action);
            return;
        }
}

QCoro::Task<std::optional<QString>> LessonDayDialog::ask(Navigator &navigator, const db::Enrollment &plan,
                                                         const QDate &day, bool canEdit,
                                                         const std::vector<db::AttendanceData> &attendance)
{
    auto *content = new LessonDayDialog(plan, day, canEdit, attendance);
    QPushButton *close =
        dialogButton(QStringLiteral("Kapat"), QStringLiteral("lesson-day-close"), ButtonVariant::Text, content);
    AdaptiveFormDialog::Options options;
    options.title = dateText(day);
    options.content = content;
    options.actions = {close};
    options.alwaysDialog = true;
    options.maxWidth = 420;
    auto *frame = new AdaptiveFormDialog(std::move(options));
    frame->setObjectName(QStringLiteral("lesson-day-frame"));
    // The frame is the context object, so the connection goes away with it.
    QObject::connect(close, &QPushButton::clicked, frame, [frame] { frame->dismiss(); });
    // Closing without a choice carries no value, which reads as an empty string and becomes
    // nullopt. Callers can therefore tell it from "clear".
    const QString result = (co_await AdaptiveFormDialog::open(navigator, frame, true)).toString();
    if (result.isEmpty())
        co_return std::nullopt;
    co_return result;
}

} // namespace kav
