#pragma once

#include "core/database/schema/enrollment_tables.h"
#include "core/database/schema/reference_tables.h"
#include "core/database/schema/student_tables.h"
#include "core/education/education_policy.h"

#include <QHash>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>
#include <optional>
#include <vector>

class QLabel;
class QStackedLayout;
class QTabBar;

namespace kav {

class ManagementList;
class ProviderScope;

// Opens a student's detail page for a member of a lookup entry (pushed on the navigator).
using OpenStudentPage = std::function<void(QWidget *context, const QString &studentId)>;

// One person linked to a lookup entry.
struct LookupMember {
    QString studentId;
    QString title;
    QString subtitle;
    // The student's education status ("continuing", "completed"), "active" when not found.
    QString status;

    bool operator==(const LookupMember &) const = default;
};

// A lookup entry as its tab lists it.
struct LookupEntry {
    QDateTime createdAt;
    QString id;
    QString name;
};

// The settings section ("Ayarlar"): branches, personnel, the three lookups and the trash,
// one tab each. Every list follows its provider; only the open tab's view exists.
class ManagementPage : public QWidget {
    Q_OBJECT
public:
    enum Tab { Branches, Personnel, Schools, Professions, Services, Trash };

    // `openStudent` pushes the student detail page for a lookup member.
    explicit ManagementPage(ProviderScope &scope, OpenStudentPage openStudent = {}, QWidget *parent = nullptr);

    QTabBar *tabBar() const { return m_tabs; }
    // The open tab's view.
    QWidget *currentView() const { return m_view; }

    // "Bu alan zorunludur." for a missing or blank text.
    static std::optional<QString> _required(const QString &text);
    // The members of a lookup entry among the selected branch's lists.
    static std::vector<LookupMember> membersFor(const QString &type, const QString &entryId,
                                                const std::vector<db::Student> &students,
                                                const std::vector<db::Guardian> &guardians,
                                                const std::vector<db::Enrollment> &enrollments);
    // The number of members of every entry of the type that has any, as `membersFor` counts
    // them, in one pass over the lists.
    static QHash<QString, int> memberCounts(const QString &type, const std::vector<db::Student> &students,
                                            const std::vector<db::Guardian> &guardians,
                                            const std::vector<db::Enrollment> &enrollments);
    // The first two user-perceived characters of a branch code.
    static QString codeInitials(const QString &code);

    // Asks, then soft-deletes a branch or lookup record; a failure shows in the snack bar.
    static QCoro::Task<> _confirmDelete(QWidget *context, ProviderScope &scope, QString type, QString id, QString name);
    // Shows the members of one entry; a tap closes it and opens the student.
    static QCoro::Task<> _showLookupMembers(QWidget *context, QString title, std::vector<LookupMember> members,
                                            OpenStudentPage openStudent);

private:
    void showTab(int index);

    ProviderScope &m_scope;
    OpenStudentPage m_openStudent;
    QTabBar *m_tabs;
    QStackedLayout *m_stack;
    QPointer<QWidget> m_view;
};

// Asks "Sil" or "Vazgeç"; only on "Sil" runs `remove`, whose failure shows in the snack bar
// (while the context is still shown) as `failureText` puts it.
QCoro::Task<> confirmThenDelete(QWidget *context, QString title, QString message, std::function<QCoro::Task<>()> remove,
                                std::function<QString(std::exception_ptr)> failureText);

// Shows a message in the nearest snack bar host, if there is one.
void showManagementMessage(QWidget *context, const QString &text);

} // namespace kav
