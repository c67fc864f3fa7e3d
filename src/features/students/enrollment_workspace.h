#pragma once

#include "core/database/schema/enrollment_tables.h"
#include "core/database/schema/payment_tables.h"
#include "core/finance/attendance_debt.h"
#include "core/finance/education_pricing.h"

#include <QDate>
#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <vector>

class QAbstractButton;
class QBoxLayout;
class QGridLayout;
class QLabel;
class QPushButton;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace kav {

class Chip;
class CollapsibleSection;
class MonthGrid;
class Navigator;

// Everything the workspace shows, worked out from the plan and the lists it is given.
struct EnrollmentWorkspaceFigures {
    QList<int> planMarkIndexes; // into the attendance list
    qint64 paidCents = 0;
    int attendedHours = 0;
    int hoursPerDay = 3;
    QList<EducationMonth> months; // empty for an open-ended plan
    std::optional<QList<int>> monthHours;
    int attendedLessons = 0;
    AttendanceDebt debt{0, 0, 0};
    qint64 collectedCents = 0;
    qint64 collectedInContractCents = 0;
    qint64 restOfContractCents = 0;
    // False when the stored values give the plan no money figures (counts beyond what the
    // rules take, amounts beyond 64 bits): debt, collected and rest read 0 and say so.
    bool computable = true;

    // Done hours of education month `index` (from 0), clamped to 0 .. its hours.
    int doneHours(int index) const;
    // The month's price less the deposit (first month only), per planned day; 0 without days.
    qint64 dailyNetCents(int index, qint64 depositCents) const;
};

EnrollmentWorkspaceFigures enrollmentWorkspaceFigures(const db::Enrollment &plan,
                                                      const std::vector<db::AttendanceData> &attendance,
                                                      const std::vector<db::Payment> &payments);

// One plan shown in full: its terms, a card per education month, the attendance
// calendar of one calendar month and what the plan has been paid and owes. It reads
// and writes nothing: the caller passes the lists and is told of the user's choices.
class EnrollmentWorkspace : public QWidget {
    Q_OBJECT
public:
    struct Params {
        db::Enrollment enrollment;
        // The service name, or unnamedPlanTitle().
        QString title;
        // The student's marks and payments; those of this plan are used.
        std::vector<db::AttendanceData> attendance;
        std::vector<db::Payment> payments;
        std::function<void()> onBack;
        // None: no "Eğitim Planını Düzenle".
        std::function<void()> onEdit;
        // None: "Yeni Ödeme Al" is disabled.
        std::function<void()> onNewPayment;
        // A tapped calendar day (local date); the second value is always left empty.
        std::function<void(const QDate &day, const std::optional<QString> &second)> onLesson;
        // Shown under "Detay göster"; the workspace takes it over.
        QWidget *details = nullptr;
    };

    explicit EnrollmentWorkspace(Params params, QWidget *parent = nullptr);
    ~EnrollmentWorkspace() override;

    // New lists or a changed plan (from the caller's watches); every figure is worked out again.
    void setSources(const db::Enrollment &plan, std::vector<db::AttendanceData> attendance,
                    std::vector<db::Payment> payments);

    const EnrollmentWorkspaceFigures &figures() const { return m_figures; }
    // First day of the calendar month shown.
    QDate calendarMonth() const { return m_calendar; }
    std::optional<int> selectedMonth() const { return m_selectedMonth; }
    MonthGrid *calendar() const { return m_grid; }
    // The workspace's first calendar month: that of the plan's start, or the current one.
    QDate initialMonth() const;

    static QString money(qint64 cents);

    // Whether "Detay göster" is open: the details are seen only then.
    bool detailsShown() const;

Q_SIGNALS:
    // "Detay göster" was opened.
    void detailsOpened();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void buildHeader(QVBoxLayout *column);
    QWidget *buildCalendarPanel();
    QWidget *buildPaymentPanel();
    QWidget *balanceLine(const QString &key, const QString &label, const QString &amount, QRgb colour);
    void refresh();
    void rebuildMonthCards();
    void placeMonthCards();
    void refreshCalendar();
    void refreshPayment();
    void setCalendar(const QDate &first);
    void selectMonth(int month);
    void clearSelection();
    void applyWidth();
    QDate baseMonth() const;

    Params m_params;
    EnrollmentWorkspaceFigures m_figures;
    QDate m_calendar;
    std::optional<int> m_selectedMonth;

    QScrollArea *m_scroll = nullptr;
    QLabel *m_subtitle = nullptr;
    QWidget *m_monthBox = nullptr;
    QGridLayout *m_monthGrid = nullptr;
    QList<QAbstractButton *> m_monthCards;
    int m_monthColumns = 0;
    QBoxLayout *m_panels = nullptr;
    Chip *m_monthChip = nullptr;
    QToolButton *m_previous = nullptr;
    QToolButton *m_next = nullptr;
    QLabel *m_monthTitle = nullptr;
    MonthGrid *m_grid = nullptr;
    QLabel *m_debt = nullptr;
    QWidget *m_proportion = nullptr;
    QVBoxLayout *m_balanceLines = nullptr;
    QWidget *m_balanceBox = nullptr;
    CollapsibleSection *m_details = nullptr;
};

// Shows the plan's workspace as a page over the navigator's stack until "Tüm eğitimler"
// (which also runs the given back callback) or the navigator closes it.
QCoro::Task<> openEnrollmentWorkspace(Navigator &navigator, EnrollmentWorkspace::Params params);

} // namespace kav
