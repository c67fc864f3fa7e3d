#pragma once

#include "core/database/schema/preference_tables.h"
#include "core/database/schema/reference_tables.h"
#include "core/database/store/overview_types.h"
#include "features/home/home_rules.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QScrollArea;

namespace kav {

class DashboardSection;
class GradeDistributionChart;
class HomeRow;
struct HomeRowContent;
class ProviderScope;
class StatCard;
class WelcomeBanner;
class WrapRow;

// The row of one current debtor: name, attended days and hours, the due amount.
HomeRowContent currentDebtRowContent(const StudentOverview &overview);

// The "Ana Sayfa" section: the selected branch's figures of the day, its grade
// distribution, the students who finished with money still owed, the current debtors,
// the newest students and WhatsApp messages. It only reads; every entry leads to a
// student, a dialog listing the students behind a figure, or the WhatsApp workspace.
// It keeps no data of its own beyond the last lists its streams delivered, which it
// goes on showing while a stream of the same branch loads again or fails.
class HomePage : public QWidget {
    Q_OBJECT
public:
    // Where the page leads outside itself. Both are given by the shell once the pages
    // they open exist; until then a student or a message opens nothing.
    struct Hooks {
        // Builds the detail page of a student, pushed as a full page.
        std::function<QWidget *(const QString &studentId)> studentDetailPage;
        // Opens the WhatsApp workspace of a student over the context's navigator.
        std::function<void(QWidget *context, const QString &studentId)> showWhatsappWorkspace;
    };

    static constexpr int maxContentWidth = 1280;
    static constexpr int rowsShown = 6;
    static constexpr int newestShown = 5;

    HomePage(ProviderScope &scope, std::function<void()> onShowAllStudents, QString fullName, Hooks hooks = {},
             QWidget *parent = nullptr);
    ~HomePage() override;

    // What the last rebuild derived.
    const HomeFigures &figures() const { return m_figures; }
    WelcomeBanner *welcome() const { return m_welcome; }
    StatCard *statCard(int index) const;
    GradeDistributionChart *chart() const { return m_chart; }
    WrapRow *figuresRow() const { return m_figuresRow; }
    WrapRow *sectionsRow() const { return m_sectionsRow; }
    DashboardSection *finishedSection() const { return m_finished; }
    DashboardSection *debtorsSection() const { return m_debtors; }
    DashboardSection *messagesSection() const { return m_messages; }
    QWidget *newestCard() const { return m_newest; }
    // The first figures were read, or one of their streams failed: the start's heavy
    // background work no longer competes with them.
    bool firstFiguresSettled() const { return m_figuresSettled; }

Q_SIGNALS:
    void firstFiguresSettledNow();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void scheduleRebuild();
    void rebuild();
    void placeContent();
    void buildFrame();
    QWidget *finishedContent();
    QWidget *debtorsContent(const OverviewSelection &debtors);
    void fillNewest(bool loading, const std::vector<StudentOverview> &overviews);
    QWidget *messagesContent(const std::vector<StudentOverview> &overviews);

    QCoro::Task<> _open(QPointer<QWidget> context, QString studentId);
    void _showStudents(QWidget *context, const QString &title, const OverviewSelection &students);
    QCoro::Task<> _showCurrentDebtors(QWidget *context, OverviewSelection debtors);
    HomeRow *_currentDebtRow(const StudentOverview &overview, std::function<void()> onTap) const;

    ProviderScope &m_scope;
    std::function<void()> m_onShowAllStudents;
    QString m_fullName;
    Hooks m_hooks;
    bool m_rebuildQueued = false;

    // The last lists delivered, with the branch they were delivered for; shared
    // with the streams, never copied.
    SharedOverviews m_overviews;
    QString m_overviewsBranch;
    std::shared_ptr<const std::vector<db::Payment>> m_payments;
    QString m_paymentsBranch;
    std::shared_ptr<const std::vector<db::WhatsappMessageHistoryData>> m_messagesList;
    QString m_messagesBranch;
    std::shared_ptr<const std::vector<db::Branche>> m_branches;

    // What the figures and each section's content were last made from: the same lists
    // (the very ones, not equal copies) and state make the same widgets, so a delivery
    // of one stream leaves what does not stand on it as it is.
    struct Inputs {
        std::shared_ptr<const void> first;
        std::shared_ptr<const void> second;
        qint64 state = -1;
        friend bool operator==(const Inputs &, const Inputs &) = default;
    };
    Inputs m_figuresInputs;
    bool m_figuresNoted = false;
    bool m_figuresSettled = false;
    Inputs m_finishedInputs;
    Inputs m_debtorsInputs;
    Inputs m_newestInputs;
    Inputs m_messagesInputs;
    HomeFigures m_figures;
    QScrollArea *m_scroll = nullptr;
    QWidget *m_content = nullptr;
    WelcomeBanner *m_welcome = nullptr;
    WrapRow *m_figuresRow = nullptr;
    WrapRow *m_sectionsRow = nullptr;
    GradeDistributionChart *m_chart = nullptr;
    DashboardSection *m_finished = nullptr;
    DashboardSection *m_debtors = nullptr;
    QWidget *m_newest = nullptr;
    QWidget *m_newestBody = nullptr;
    DashboardSection *m_messages = nullptr;
};

} // namespace kav
