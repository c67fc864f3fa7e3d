#pragma once

#include "core/database/schema/enrollment_tables.h"
#include "core/database/schema/payment_tables.h"
#include "core/database/schema/reference_tables.h"
#include "core/database/store/overview_types.h"
#include "core/widgets/adaptive_form_dialog.h"
#include "core/widgets/searchable_dropdown.h"

#include <QDateTime>
#include <QHash>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QComboBox;
class QLabel;
class QPushButton;

namespace kav {

class AdaptiveFormDialog;
class AppDatabase;
class FinanceReport;
class FormTextField;
class Navigator;

// What both payment forms need from their opener.
struct PaymentDialogContext {
    AppDatabase *database = nullptr;
    Navigator *navigator = nullptr;
    // Shows a store failure (the form stays open).
    std::function<void(const QString &)> showMessage;
};

// The method choice of the payment forms: "cash", "card", "eft_havale" with their labels.
QComboBox *paymentMethodBox(const QString &method, QWidget *parent);

// "Yeni Ödeme Al": a payment for any payable student of the report. It works on the
// lists and remaining amounts of the report current when it opened, which it keeps.
class GlobalPaymentDialog : public QWidget {
    Q_OBJECT
public:
    struct Input {
        // The offered students and plans, and each plan's remaining amount, are the report's.
        std::shared_ptr<const FinanceReport> report;
        QHash<QString, qint64> remainingByEnrollment;
        std::optional<QString> initialStudentId;
        std::optional<QString> initialEnrollmentId;
        std::vector<db::Service> services;
        QDateTime now;
    };

    static constexpr int formWidth = 480;

    // The report's offer, or none when nobody can pay. Reads no more of the report than
    // it takes to find the first payable student.
    static std::optional<Input> inputFor(std::shared_ptr<const FinanceReport> report, std::optional<QString> student,
                                         std::optional<QString> enrollment);
    // The offered students in the overviews' order, labelled "First Last" and searched as the
    // student list searches; a whole branch's worth, so made off the UI thread.
    static DropdownEntryList studentEntries(const FinanceReport &report);

    GlobalPaymentDialog(PaymentDialogContext context, Input input, QWidget *parent = nullptr);
    ~GlobalPaymentDialog() override;

    // Opens the dialog on the navigator; completes when it closes.
    static QCoro::Task<> open(PaymentDialogContext context, Input input);

    QCoro::Task<> _save();

    // "Matematik • 8 Ay • 96 Saat" or "… • Süresiz • Ders başı 1.250,00 TL".
    static QString planLabel(const db::Enrollment &plan, const std::vector<db::Service> &services);

    QString studentId() const { return _studentId; }
    QString enrollmentId() const { return _enrollmentId; }
    QDateTime paidAt() const { return _paidAt; }
    bool isSaving() const { return _saving; }
    AdaptiveFormDialog *frame() const { return m_frame; }
    SearchableDropdown *studentField() const { return m_student; }
    // True once the student list is filled.
    bool studentsListed() const;

private:
    void chooseStudent(const QString &studentId);
    void fillPlans();
    void refresh();
    QCoro::Task<> listStudents();
    QCoro::Task<> pickDay();
    QCoro::Task<> readReceiver();

    PaymentDialogContext m_context;
    Input m_input;
    QPointer<AdaptiveFormDialog> m_frame;
    QString _studentId;
    QString _studentLabel;
    QString _enrollmentId;
    QDateTime _paidAt;
    bool _saving = false;

    SearchableDropdown *m_student;
    QComboBox *m_plan;
    QLabel *m_remaining;
    FormTextField *_amount;
    QComboBox *_method;
    QPushButton *m_date;
    FormTextField *_receipt;
    FormTextField *_receiverTitle;
    FormTextField *_receiverAddress;
    FormTextField *_receiver;
    FormTextField *_note;
    QPushButton *m_cancel;
    QPushButton *m_submit;
};

// "Ödemeyi Düzenle": changes one stored payment. While a save runs the dialog stays
// open, so its outcome is always shown.
class PaymentEditDialog : public QWidget {
    Q_OBJECT
public:
    static constexpr int formWidth = 480;

    PaymentEditDialog(PaymentDialogContext context, db::Payment payment, QWidget *parent = nullptr);
    ~PaymentEditDialog() override;

    static QCoro::Task<> open(PaymentDialogContext context, db::Payment payment);

    QCoro::Task<> _save();

    QDateTime paidAt() const { return _paidAt; }
    bool isSaving() const { return _saving; }
    AdaptiveFormDialog *frame() const { return m_frame; }

private:
    void refresh();
    QCoro::Task<> pickDay();

    PaymentDialogContext m_context;
    db::Payment m_payment;
    QPointer<AdaptiveFormDialog> m_frame;
    QDateTime _paidAt;
    bool _saving = false;

    FormTextField *_amount;
    QComboBox *_method;
    QPushButton *m_date;
    FormTextField *_receipt;
    FormTextField *_receiver;
    FormTextField *_receiverTitle;
    FormTextField *_receiverAddress;
    FormTextField *_note;
    QPushButton *m_cancel;
    QPushButton *m_submit;
};

// Sets the receiver's name and title to the signed-in user's once the stored user is read;
// nothing when none is stored or the form is gone by then.
QCoro::Task<> fillReceiverFromSignedInUser(QPointer<QWidget> form, FormTextField *receiver, FormTextField *title);

// Asks, then soft-deletes the payment; a refusal shows one fixed sentence through
// `showMessage` (which the caller calls only while its page is shown).
QCoro::Task<> confirmAndDeletePayment(PaymentDialogContext context, QString paymentId);

} // namespace kav
