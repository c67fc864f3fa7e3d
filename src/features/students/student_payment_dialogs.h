#pragma once

#include "core/database/schema/enrollment_tables.h"
#include "core/database/schema/payment_tables.h"

#include <QDate>
#include <QDateTime>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <optional>
#include <vector>

class QComboBox;
class QGridLayout;
class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace kav {

class AdaptiveFormDialog;
class FormTextField;
class Navigator;
class ProviderScope;

// "Yeni Ödeme Al" of the student card: a payment towards one of the offered plans (the
// card offers the chosen plan alone). "Tahsil Eden" and its title start as the signed-in
// user's; "Personel Seç" fills them from the staff list.
class StudentPaymentDialog : public QWidget {
    Q_OBJECT
public:
    static constexpr int formWidth = 460;

    StudentPaymentDialog(ProviderScope &scope, QString studentId, std::vector<db::Enrollment> enrollments,
                         QWidget *parent = nullptr);
    ~StudentPaymentDialog() override;

    // Opens the dialog on the navigator (a tap outside does not close it); ends when it closes.
    static QCoro::Task<> open(Navigator &navigator, ProviderScope &scope, QString studentId,
                              std::vector<db::Enrollment> enrollments);

    // The amount in kuruş, or -1 when the text is no amount.
    static qint64 _cents(const QString &text);
    QCoro::Task<> _save();

    QString enrollmentId() const { return _enrollmentId; }
    QString method() const { return _method; }
    QDateTime paidAt() const { return _paidAt; }
    bool isSaving() const { return _saving; }
    AdaptiveFormDialog *frame() const { return m_frame; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void refresh();
    void fillUsers();
    void arrange(bool twoColumns);
    QCoro::Task<> pickDay();

    ProviderScope &m_scope;
    QString m_studentId;
    std::vector<db::Enrollment> m_enrollments;
    QPointer<AdaptiveFormDialog> m_frame;
    QString _enrollmentId;
    QString _method = QStringLiteral("cash");
    bool _saving = false;
    QDateTime _paidAt;

    QGridLayout *m_grid;
    std::optional<bool> m_twoColumns;
    QComboBox *m_plan;
    FormTextField *_amount;
    QComboBox *m_method;
    FormTextField *_receipt;
    QPushButton *m_date;
    QComboBox *m_staff;
    FormTextField *_receiver;
    FormTextField *_receiverTitle;
    FormTextField *_receiverAddress;
    QPlainTextEdit *_note;
    QPushButton *m_cancel;
    QPushButton *m_submit;
};

// The content of the lesson-day dialog: what is recorded for one day of a plan and, for a
// user with the edit right, the marking buttons. It answers "present", "absent" or "clear".
class LessonDayDialog : public QWidget {
    Q_OBJECT
public:
    LessonDayDialog(const db::Enrollment &plan, const QDate &day, bool canEdit,
                    const std::vector<db::AttendanceData> &attendance, QWidget *parent = nullptr);

    // Shows the dialog on the navigator (a tap outside closes it without a choice).
    static QCoro::Task<std::optional<QString>> ask(Navigator &navigator, const db::Enrollment &plan, const QDate &day,
                                                   bool canEdit, const std::vector<db::AttendanceData> &attendance);

    // "Katılım seçilmedi", "Gelmedi" or "Geldi • n saat".
    QLabel *stateLine() const { return m_state; }

private:
    void choose(const QString &action);

    QLabel *m_state;
};

} // namespace kav
