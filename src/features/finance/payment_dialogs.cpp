/*
 * Takes a new payment, edits a stored one and deletes one after a question. Both forms work alike:
 * fields hold the input, refresh() brings the date and the buttons in line with the state, and
 * _save() validates, locks the form, writes to the database and then either closes the frame or
 * reports the failure and stays open. The open functions build the form, put it in a frame
 * together with its buttons and wait until it closes. Much of this runs as coroutines that can
 * outlive their form, so after a wait they check that it still exists before touching it.
 */
#include "features/finance/payment_dialogs.h"

#include "core/auth/auth_repository.h"
#include "core/database/app_database.h"
#include "core/database/store/finance_report.h"
#include "core/formatters/display_text.h"
#include "core/formatters/money_input_formatter.h"
#include "core/formatters/money_text.h"
#include "core/support/error_text.h"
#include "core/support/work_pool.h"
#include "core/widgets/adaptive_form_dialog.h"
#include "core/widgets/choice_box.h"
#include "core/widgets/confirm_dialog.h"
#include "core/widgets/date_picker_dialog.h"
#include "core/widgets/field_parts.h"
#include "core/widgets/form_text_field.h"
#include "core/widgets/navigator.h"
#include "core/widgets/theme.h"
#include "core/widgets/toolkit_icons.h"
#include "features/finance/finance_view_state.h"
#include "features/finance/finance_widgets.h"
#include "features/students/student_list_rules.h"
#include "features/update/dialog_fit.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

namespace kav {

namespace {

const QString kDateLead = QStringLiteral("Ödeme Tarihi: ");

FormTextField *textField(const QString &label, const QString &objectName, QWidget *parent)
{
    auto *field = new FormTextField(label, parent);
    field->setObjectName(objectName);
    // The inner line edit is what takes the focus, so it carries the accessible name.
    field->lineEdit()->setAccessibleName(label);
    return field;
}

// An amount field in the grouped form; less than 1 kuruş (or no amount) is `error`.
FormTextField *amountField(const QString &label, const QString &error, QWidget *parent)
{
    auto *field = textField(label, QStringLiteral("payment-amount"), parent);
    field->lineEdit()->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    // Every edit passes through the formatter with the text before and after it, which keeps the
    // grouping right while typing.
    field->setFormatter([](const TextEditValue &before, const TextEditValue &after) {
        return TurkishMoneyInputFormatter().formatEditUpdate(before, after);
    });
    field->setValidator([error](const QString &text) -> std::optional<QString> {
        // Unreadable or empty text counts as -1 and so fails the same test as 0; 1 kuruş is the
        // smallest amount that passes.
        if (tryMoneyCents(text).value_or(-1) < 1)
            return error;
        return std::nullopt;
    });
    return field;
}

// Parses the text just as the validator does, so after a successful validation the -1 cannot
// occur. Call it only then, and before anything waits.
qint64 amountCents(const FormTextField *field)
{
    return tryMoneyCents(field->text()).value_or(-1);
}

QPushButton *dateButton(QWidget *parent)
{
    auto *button = new QPushButton(parent);
    button->setObjectName(QStringLiteral("payment-date"));
    button->setIcon(toolIcon(ToolIcon::calendar, Theme::scheme().primary));
    Theme::setVariant(button, ButtonVariant::Outlined);
    return button;
}

void showDate(QPushButton *button, const QDateTime &paidAt)
{
    button->setText(kDateLead + paidAt.toString(QStringLiteral("dd.MM.yyyy")));
    // The accessible name repeats the text and has to follow each change of it.
    button->setAccessibleName(button->text());
}

// Asks for a day from 1900 to 2100; the picked day's local midnight, or none.
QCoro::Task<std::optional<QDateTime>> askDay(Navigator *navigator, QDateTime current)
{
    // Without a navigator there is nowhere to show the picker, which counts as a cancelled choice.
    if (!navigator)
        co_return std::nullopt;
    DatePickerOptions options;
    options.initial = current.date();
    options.first = QDate(1900, 1, 1);
    options.last = QDate(2100, 1, 1);
    const std::optional<QDate> day = co_await pickDate(*navigator, options);
    if (!day)
        co_return std::nullopt;
    // The time of day of the former value is dropped, even when the same day is picked again.
    co_return QDateTime(*day, QTime(0, 0));
}

// Puts a form and its buttons into a dialog frame. The frame's limit is the form's width plus the
// xl spacing on both sides, so the padding does not narrow the form.
AdaptiveFormDialog *frameFor(const QString &title, QWidget *form, QList<QWidget *> actions, int width)
{
    AdaptiveFormDialog::Options options;
    options.title = title;
    options.content = form;
    options.actions = std::move(actions);
    options.maxWidth = width + 2 * spacing::xl;
    return new AdaptiveFormDialog(std::move(options));
}

} // namespace

QComboBox *paymentMethodBox(const QString &method, QWidget *parent)
{
    auto *box = choiceBox(QStringLiteral("payment-method"), QStringLiteral("Ödeme Yöntemi"), parent);
    // The label is what the user sees; the stored method travels as item data, which is what the
    // forms read when saving.
    for (const QString &m : kFinanceMethods)
        box->addItem(financeMethodLabel(m), m);
    // findData gives -1 when the method is not among those offered.
    const int index = box->findData(method);
    if (index >= 0)
        box->setCurrentIndex(index);
    else
        // A method written elsewhere stays as it is.
        box->addItem(method, method), box->setCurrentIndex(box->count() - 1);
    return box;
}

// ---- new payment ----

namespace {

// The offered student of the id, else the first offered one; null when none is offered.
const StudentOverview *offeredStudent(const FinanceReport &report, const std::optional<QString> &id)
{
    // Only students with plans can be chosen. The result points into the report, so the report
    // must outlive it.
    const QSet<QString> &payable = report.studentsWithPlans();
    if (id && payable.contains(*id)) {
        if (auto found = report.studentById().constFind(*id); found != report.studentById().cend())
            return &found.value();
        // The student counts as payable but is not in the id lookup, so the overviews are searched
        // before falling back to another student.
        for (const StudentOverview &overview : report.snapshot().overviews)
            if (overview.id == *id)
                return &overview;
    }
    // Also reached when the wanted student has no plan; the order of the overviews decides who
    // comes first.
    for (const StudentOverview &overview : report.snapshot().overviews)
        if (payable.contains(overview.id))
            return &overview;
    return nullptr;
}

} // namespace

std::optional<GlobalPaymentDialog::Input> GlobalPaymentDialog::inputFor(std::shared_ptr<const FinanceReport> report,
                                                                        std::optional<QString> student,
                                                                        std::optional<QString> enrollment)
{
    // Having no result means that there is nobody to take a payment from. A result therefore
    // always carries a report with at least one student to offer, which the constructor relies on.
    // The wanted student plays no part in this test, since another can stand in.
    if (!report || !offeredStudent(*report, std::nullopt))
        return std::nullopt;
    Input input;
    // Has to be read before the next line moves the report away, which leaves `report` null.
    input.remainingByEnrollment = report->dueByEnrollment();
    input.report = std::move(report);
    input.initialStudentId = std::move(student);
    input.initialEnrollmentId = std::move(enrollment);
    return input;
}

// Runs on a worker thread, so it may only read the report and must not touch a widget. The entries
// keep the order of the overviews.
DropdownEntryList GlobalPaymentDialog::studentEntries(const FinanceReport &report)
{
    auto entries = std::make_shared<std::vector<DropdownEntry>>();
    const QSet<QString> &payable = report.studentsWithPlans();
    entries->reserve(std::size_t(payable.size()));
    for (const StudentOverview &overview : report.snapshot().overviews)
        if (payable.contains(overview.id))
            entries->push_back({overview.id, financeStudentName(overview), studentSearchText(overview)});
    return entries;
}

QString GlobalPaymentDialog::planLabel(const db::Enrollment &plan, const std::vector<db::Service> &services)
{
    // Used when the plan has no service or its service is not in the list.
    QString name = QStringLiteral("Eğitim");
    if (plan.serviceId)
        for (const db::Service &service : services)
            if (service.id == *plan.serviceId)
                name = service.name;
    // A plan of 0 months is open-ended: its price is shown as the price of one lesson. Any other
    // reads like "Eğitim • 6 Ay • 48 Saat".
    if (plan.months != 0)
        return QStringLiteral("%1 • %2 Ay • %3 Saat").arg(name).arg(plan.months).arg(plan.totalHours);
    return name + QStringLiteral(" • Süresiz • Ders başı ") + groupedMoneyInputText(plan.totalPriceCents) +
           QStringLiteral(" TL");
}

// The payment day starts at the input's `now`, read from m_input rather than from the parameter,
// which has been moved from by then. This needs m_input to be declared before _paidAt, because
// members are initialised in the order of their declaration.
GlobalPaymentDialog::GlobalPaymentDialog(PaymentDialogContext context, Input input, QWidget *parent)
    : QWidget(parent)
    , m_context(std::move(context))
    , m_input(std::move(input))
    , _paidAt(m_input.now)
{
    Q_ASSERT(m_input.report);
    setObjectName(QStringLiteral("new-payment-dialog"));
    setMaximumWidth(formWidth); // narrower windows shrink the form instead of cutting it off
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(spacing::sm);

    // The list of the branch's students comes in off the UI thread (listStudents); the
    // field shows the chosen one meanwhile.
    m_student = new SearchableDropdown(QStringLiteral("Öğrenci"), this);
    m_student->setObjectName(QStringLiteral("payment-student"));
    m_plan = choiceBox(QStringLiteral("payment-plan"), QStringLiteral("Eğitim / Hizmet"), this);
    m_remaining = new QLabel(this);
    m_remaining->setObjectName(QStringLiteral("payment-remaining"));
    m_remaining->setWordWrap(true);
    _amount = amountField(QStringLiteral("Ödeme Tutarı (₺) *"), QStringLiteral("Geçerli bir tutar girin."), this);
    _method = paymentMethodBox(QStringLiteral("cash"), this);
    m_date = dateButton(this);
    _receipt = textField(QStringLiteral("Makbuz No"), QStringLiteral("payment-receipt"), this);
    _receiverTitle = textField(QStringLiteral("Tahsil Eden Ünvanı"), QStringLiteral("payment-receiver-title"), this);
    _receiverAddress = textField(QStringLiteral("Tahsilat Adresi"), QStringLiteral("payment-receiver-address"), this);
    _receiver = textField(QStringLiteral("Tahsil Eden"), QStringLiteral("payment-receiver"), this);
    _note = textField(QStringLiteral("Not"), QStringLiteral("payment-note"), this);

    column->addWidget(m_student);
    column->addWidget(fieldCaption(QStringLiteral("Eğitim / Hizmet"), m_plan, this));
    column->addWidget(m_plan);
    column->addWidget(m_remaining);
    column->addWidget(_amount);
    column->addWidget(fieldCaption(QStringLiteral("Ödeme Yöntemi"), _method, this));
    column->addWidget(_method);
    column->addWidget(m_date);
    for (FormTextField *f : {_receipt, _receiverTitle, _receiverAddress, _receiver, _note})
        column->addWidget(f);

    m_cancel = dialogButton(QStringLiteral("Vazgeç"), QStringLiteral("payment-cancel"), ButtonVariant::Text, this);
    m_submit =
        dialogButton(QStringLiteral("Ödemeyi Onayla"), QStringLiteral("payment-submit"), ButtonVariant::Filled, this);
    // Does nothing while a save runs, so the form cannot be cancelled halfway through a write. The
    // frame is null until open() sets it.
    connect(m_cancel, &QPushButton::clicked, this, [this] {
        if (m_frame && !_saving)
            m_frame->dismiss();
    });
    connect(m_submit, &QPushButton::clicked, this, [this] { _save(); });
    connect(m_date, &QPushButton::clicked, this, [this] { pickDay(); });
    // Enter in the amount takes the same way as the button, so the checks in _save() cover both.
    connect(_amount->lineEdit(), &QLineEdit::returnPressed, this, [this] { _save(); });

    // The first use decides the selection: the preselected student when offered, and
    // the preselected plan when it is one of that student's.
    const StudentOverview *student = offeredStudent(*m_input.report, m_input.initialStudentId);
    Q_ASSERT(student);
    if (student) {
        // The label must be set first, because chooseStudent() writes it into the field.
        _studentLabel = financeStudentName(*student);
        chooseStudent(student->id);
    }
    // Comes after chooseStudent(), which fills the plan box and selects its first plan. The box
    // holds only this student's plans, so another student's enrollment is not found and the first
    // plan stays.
    if (m_input.initialEnrollmentId) {
        const int index = m_plan->findData(*m_input.initialEnrollmentId);
        if (index >= 0) {
            m_plan->setCurrentIndex(index);
            _enrollmentId = *m_input.initialEnrollmentId;
        }
    }
    connect(m_student, &SearchableDropdown::entryChosen, this, [this](const QString &id) {
        // The label is taken from the field before chooseStudent() writes it back; it is also what
        // unfinished typing is reset to.
        _studentLabel = m_student->text();
        chooseStudent(id);
    });
    // Typing only looks for a student: the payment stays the shown student's until another is chosen.
    connect(m_student->lineEdit(), &QLineEdit::editingFinished, this, [this] {
        if (m_student->text() != _studentLabel)
            m_student->setText(_studentLabel);
    });
    // `activated` reports only the user's own choices, so refilling the box does not come through
    // here; chooseStudent() sets the enrollment itself in that case.
    connect(m_plan, &QComboBox::activated, this, [this](int index) {
        _enrollmentId = m_plan->itemData(index).toString();
        refresh();
    });
    // The preselected plan may have replaced the one whose remaining amount chooseStudent() has
    // already shown.
    refresh();
    // Both calls start at once and go on after the constructor returns; their tasks are not waited
    // for.
    listStudents();
    readReceiver();
}

GlobalPaymentDialog::~GlobalPaymentDialog() = default;

bool GlobalPaymentDialog::studentsListed() const
{
    // The list stays empty until listStudents() has delivered it.
    return !m_student->entryList()->empty();
}

QCoro::Task<> GlobalPaymentDialog::listStudents()
{
    // The dialog may be closed while the worker builds the list.
    QPointer<GlobalPaymentDialog> self(this);
    // The lambda holds its own share of the report, so the report stays alive for the worker even
    // when the dialog is gone.
    DropdownEntryList entries =
        co_await QtConcurrent::run(workPool(), [report = m_input.report] { return studentEntries(*report); });
    if (self)
        m_student->setEntryList(std::move(entries));
}

// Makes the student the payer. The order matters: the plans are filled by the new id, and the
// first of them is selected before refresh() looks up its remaining amount. Without a plan the
// enrollment id becomes empty.
void GlobalPaymentDialog::chooseStudent(const QString &studentId)
{
    _studentId = studentId;
    m_student->setText(_studentLabel);
    fillPlans();
    _enrollmentId = m_plan->count() > 0 ? m_plan->itemData(0).toString() : QString();
    refresh();
}

void GlobalPaymentDialog::fillPlans()
{
    m_plan->clear();
    // A plan is offered when the due amounts have an entry for it, even one of 0, so a fully paid
    // plan with an entry can still be chosen.
    for (const db::Enrollment &plan : m_input.report->snapshot().enrollments)
        if (plan.studentId == _studentId && m_input.remainingByEnrollment.contains(plan.id))
            m_plan->addItem(planLabel(plan, m_input.services), plan.id);
}

// Brings the remaining amount, the date and the buttons in line with the fields. It has to be
// called after each change of the enrollment, the day or _saving. An enrollment without a due
// entry shows as 0.
void GlobalPaymentDialog::refresh()
{
    m_remaining->setText(QStringLiteral("Seçilen hizmetin kalan tutarı: ") +
                         financeMoney(m_input.remainingByEnrollment.value(_enrollmentId)));
    m_remaining->setAccessibleName(m_remaining->text());
    showDate(m_date, _paidAt);
    showFormSaving(this, m_frame, m_submit, m_cancel, _saving, QStringLiteral("Ödemeyi Onayla"));
}

QCoro::Task<> GlobalPaymentDialog::pickDay()
{
    // The form can be gone by the time the picker closes; a cancelled picker leaves the day as it
    // was.
    QPointer<GlobalPaymentDialog> self(this);
    const std::optional<QDateTime> day = co_await askDay(m_context.navigator, _paidAt);
    if (!self || !day)
        co_return;
    _paidAt = *day;
    refresh();
}

// Fills in who receives the payment. `receiver` and `title` are plain pointers guarded only by
// `form`, so both must belong to that form and live as long as it does.
QCoro::Task<> fillReceiverFromSignedInUser(QPointer<QWidget> form, FormTextField *receiver, FormTextField *title)
{
    std::optional<AuthUser> user;
    try {
        user = co_await AuthRepository::readCachedUser();
    } catch (...) {
        // A failed read is not reported; both fields keep their contents and can be filled by
        // hand.
        co_return;
    }
    if (!form || !user)
        co_return;
    receiver->setText(user->fullName);
    // A user without a title empties the title field.
    title->setText(user->title.value_or(QString()));
}

QCoro::Task<> GlobalPaymentDialog::readReceiver()
{
    return fillReceiverFromSignedInUser(this, _receiver, _receiverTitle);
}

QCoro::Task<> GlobalPaymentDialog::open(PaymentDialogContext context, Input input)
{
    Navigator *navigator = context.navigator;
    // The pointer was copied out first because the context is moved into the form below.
    if (!navigator)
        co_return;
    auto *form = new GlobalPaymentDialog(std::move(context), std::move(input));
    // The buttons sit in the frame's action row but stay wired to the form, which made them.
    auto *frame = frameFor(QStringLiteral("Yeni Ödeme Al"), form, {form->m_cancel, form->m_submit}, formWidth);
    frame->setObjectName(QStringLiteral("new-payment-frame"));
    // Set before the dialog is shown, since the cancel button and a successful save close the form
    // through it.
    form->m_frame = frame;
    // On false the dialog is not opened and the coroutine ends here.
    if (!co_await AdaptiveFormDialog::turnBeforeShow(*navigator, frame))
        co_return;
    // The route is started first and awaited last: waiting for it right here would put off the
    // focus until the dialog had closed.
    auto route = AdaptiveFormDialog::open(*navigator, frame, true);
    form->_amount->lineEdit()->setFocus(Qt::OtherFocusReason);
    co_await std::move(route);
}

QCoro::Task<> GlobalPaymentDialog::_save()
{
    // A second click or Enter during a save ends here, before anything is written twice.
    if (_saving || !validateFields({_amount}))
        co_return;
    QPointer<GlobalPaymentDialog> self(this);
    // Set before the first wait, so the lock already holds while the question below is open.
    _saving = true;
    refresh();
    const qint64 amount = amountCents(_amount);
    const qint64 remaining = m_input.remainingByEnrollment.value(_enrollmentId, 0);
    // Paying more than is due is allowed, but only after a question. With 500 TL due, 600 TL asks
    // about the 100 TL too much, while exactly 500 TL goes straight on.
    if (amount > remaining) {
        ConfirmOptions question;
        question.title = QStringLiteral("Kalan tutarın üzerinde tahsilat");
        question.message = QStringLiteral("Bu hizmetin kalan tutarı ") + financeMoney(remaining) +
                           QStringLiteral(". ") + financeMoney(amount - remaining) +
                           QStringLiteral(" fazla tahsilat oluşacak. Bu tutar başka bir hizmetin borcundan "
                                          "otomatik düşülmez. Devam edilsin mi?");
        question.confirmText = QStringLiteral("Fazla Tahsilatı Onayla");
        question.cancelText = QStringLiteral("Vazgeç");
        // Without a navigator the question cannot be asked and counts as refused, so nothing is
        // saved.
        const bool yes = m_context.navigator && co_await confirmDialog(*m_context.navigator, question);
        // The form may have been destroyed while the question was open; its members must not be
        // touched then.
        if (!self)
            co_return;
        if (!yes) {
            // Unlocks the form with the entries kept, so that the amount can be corrected.
            _saving = false;
            refresh();
            co_return;
        }
    }
    AddPaymentInput payment;
    payment.amountCents = amount;
    // The whole amount goes to the chosen plan, including any part above what is due.
    payment.enrollmentId = _enrollmentId;
    payment.method = _method->currentData().toString();
    payment.note = _note->text();
    // The chosen day, or the input's `now` when no day was picked.
    payment.paidAt = _paidAt;
    payment.receiptNo = _receipt->text();
    payment.receiverName = _receiver->text();
    payment.studentId = _studentId;
    payment.receiverTitle = _receiverTitle->text();
    payment.receiverAddress = _receiverAddress->text();
    // Keeps the error text beyond the try block, so that success and failure share the check and
    // the unlocking below.
    std::optional<QString> failure;
    try {
        co_await m_context.database->addPayment(std::move(payment));
    } catch (const std::exception &e) {
        failure = errorFullText(e);
    }
    // The write has finished either way; with the form gone, a failure is no longer reported.
    if (!self)
        co_return;
    _saving = false;
    refresh();
    // Only a success closes the dialog. After a failure it stays open with its entries, ready for
    // another try.
    if (!failure) {
        if (m_frame)
            m_frame->dismiss();
        co_return;
    }
    if (m_context.showMessage)
        m_context.showMessage(QStringLiteral("Ödeme kaydedilemedi: ") + *failure);
}

// ---- edit ----

PaymentEditDialog::PaymentEditDialog(PaymentDialogContext context, db::Payment payment, QWidget *parent)
    : QWidget(parent)
    , m_context(std::move(context))
    , m_payment(std::move(payment))
    , _paidAt(m_payment.paidAt.toLocalTime())
{
    // The stored instant was converted to local time above, so the date button and the picker show
    // the local day.
    setObjectName(QStringLiteral("edit-payment-dialog"));
    setMaximumWidth(formWidth); // narrower windows shrink the form instead of cutting it off
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(spacing::sm);

    _amount = amountField(QStringLiteral("Tutar (₺) *"), QStringLiteral("Geçerli tutar girin."), this);
    // The stored amount starts without grouping (123450 kuruş reads 1234,50); typing formats it.
    _amount->setText(moneyInputText(m_payment.amountCents));
    // A stored method outside the offered ones gets an item of its own, so saving without touching
    // the box keeps it.
    _method = paymentMethodBox(m_payment.method, this);
    m_date = dateButton(this);
    _receipt = textField(QStringLiteral("Makbuz No"), QStringLiteral("payment-receipt"), this);
    _receiver = textField(QStringLiteral("Tahsil Eden"), QStringLiteral("payment-receiver"), this);
    _receiverTitle = textField(QStringLiteral("Tahsil Eden Ünvanı"), QStringLiteral("payment-receiver-title"), this);
    _receiverAddress = textField(QStringLiteral("Tahsilat Adresi"), QStringLiteral("payment-receiver-address"), this);
    _note = textField(QStringLiteral("Not"), QStringLiteral("payment-note"), this);
    // Absent values show as empty fields.
    _receipt->setText(m_payment.receiptNo.value_or(QString()));
    _receiver->setText(m_payment.receiverName.value_or(QString()));
    _receiverTitle->setText(m_payment.receiverTitle.value_or(QString()));
    _receiverAddress->setText(m_payment.receiverAddress.value_or(QString()));
    _note->setText(m_payment.note.value_or(QString()));

    column->addWidget(_amount);
    column->addWidget(fieldCaption(QStringLiteral("Ödeme Yöntemi"), _method, this));
    column->addWidget(_method);
    column->addWidget(m_date);
    for (FormTextField *f : {_receipt, _receiver, _receiverTitle, _receiverAddress, _note})
        column->addWidget(f);

    m_cancel = dialogButton(QStringLiteral("Vazgeç"), QStringLiteral("payment-cancel"), ButtonVariant::Text, this);
    m_submit = dialogButton(QStringLiteral("Güncelle"), QStringLiteral("payment-submit"), ButtonVariant::Filled, this);
    // The same rule as in the new payment form: no cancelling while a save runs.
    connect(m_cancel, &QPushButton::clicked, this, [this] {
        if (m_frame && !_saving)
            m_frame->dismiss();
    });
    connect(m_submit, &QPushButton::clicked, this, [this] { _save(); });
    connect(m_date, &QPushButton::clicked, this, [this] { pickDay(); });
    connect(_amount->lineEdit(), &QLineEdit::returnPressed, this, [this] { _save(); });
    // Gives the date button its first text; it was made without one.
    refresh();
}

PaymentEditDialog::~PaymentEditDialog() = default;

// Opens the form for one stored payment and finishes when the dialog has closed. The form works on
// its own copy of the payment, so the caller's is not changed by editing.
QCoro::Task<> PaymentEditDialog::open(PaymentDialogContext context, db::Payment payment)
{
    Navigator *navigator = context.navigator;
    if (!navigator)
        co_return;
    auto *form = new PaymentEditDialog(std::move(context), std::move(payment));
    auto *frame = frameFor(QStringLiteral("Ödemeyi Düzenle"), form, {form->m_cancel, form->m_submit}, formWidth);
    frame->setObjectName(QStringLiteral("edit-payment-frame"));
    form->m_frame = frame;
    // Started here and awaited after the focus is set, since the wait lasts until the dialog
    // closes.
    auto route = AdaptiveFormDialog::open(*navigator, frame, true);
    form->_amount->lineEdit()->setFocus(Qt::OtherFocusReason);
    co_await std::move(route);
}

// Must follow each change of the day or of _saving; nothing else on this form depends on other
// fields.
void PaymentEditDialog::refresh()
{
    showDate(m_date, _paidAt);
    showFormSaving(this, m_frame, m_submit, m_cancel, _saving, QStringLiteral("Güncelle"));
}

QCoro::Task<> PaymentEditDialog::pickDay()
{
    QPointer<PaymentEditDialog> self(this);
    const std::optional<QDateTime> day = co_await askDay(m_context.navigator, _paidAt);
    if (!self || !day)
        co_return;
    // A payment keeps its original time of day until a day is picked here, which sets it to
    // midnight.
    _paidAt = *day;
    refresh();
}

QCoro::Task<> PaymentEditDialog::_save()
{
    // The amount is the only field that can stop a save; the others may stay empty.
    if (_saving || !validateFields({_amount}))
        co_return;
    QPointer<PaymentEditDialog> self(this);
    // Set before the wait on the database, so a second press cannot send the change twice.
    _saving = true;
    refresh();
    UpdatePaymentInput change;
    change.amountCents = amountCents(_amount);
    // The id comes from the stored payment and is not editable; it names the record to change.
    change.id = m_payment.id;
    change.method = _method->currentData().toString();
    // An empty field is passed on as empty text, also where the stored value was absent.
    change.note = _note->text();
    change.paidAt = _paidAt;
    change.receiptNo = _receipt->text();
    change.receiverAddress = _receiverAddress->text();
    change.receiverName = _receiver->text();
    change.receiverTitle = _receiverTitle->text();
    std::optional<QString> failure;
    try {
        co_await m_context.database->updatePayment(std::move(change));
    } catch (const std::exception &e) {
        failure = errorFullText(e);
    }
    // Everything below uses members, so it must not run once the form is gone.
    if (!self)
        co_return;
    _saving = false;
    refresh();
    // As with a new payment, a failure leaves the form open and unlocked with what was typed.
    if (!failure) {
        if (m_frame)
            m_frame->dismiss();
        co_return;
    }
    if (m_context.showMessage)
        m_context.showMessage(QStringLiteral("Ödeme güncellenemedi: ") + *failure);
}

// ---- delete ----

QCoro::Task<> confirmAndDeletePayment(PaymentDialogContext context, QString paymentId)
{
    // Without a navigator the question cannot be asked, so nothing is deleted.
    if (!context.navigator)
        co_return;
    ConfirmOptions question;
    question.title = QStringLiteral("Ödemeyi sil");
    question.message = QStringLiteral("Bu ödeme iptal edilecek ve bakiye tekrar borç olarak yansıtılacaktır. Kayıt "
                                      "veritabanından kalıcı olarak silinmez; çöp kutusundan geri yüklenebilir.");
    question.confirmText = QStringLiteral("Sil");
    question.cancelText = QStringLiteral("Vazgeç");
    question.destructive = true;
    // The context and the id were taken by value and live in the coroutine, so they stay valid
    // through this wait whatever the caller does.
    if (!co_await confirmDialog(*context.navigator, question))
        co_return;
    try {
        co_await context.database->deletePayment(paymentId);
    } catch (...) {
        // Any failure gives the same fixed message, without the error's own text. A success is not
        // announced here.
        if (context.showMessage)
            context.showMessage(QStringLiteral("Ödeme iptal edilemedi. İşlem yetkinizi kontrol edip tekrar deneyin."));
    }
}

} // namespace kav
