#pragma once

#include "core/database/app_database.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <vector>

class QProgressBar;

namespace kav {

class ManagementList;
class ProviderScope;

// The personnel (user accounts) kept on the back-end: the local copy, refreshed from the
// server once when the tab opens; adding, editing and deleting go to the server.
class PersonnelTab : public QWidget {
    Q_OBJECT
public:
    explicit PersonnelTab(ProviderScope &scope, QWidget *parent = nullptr);

    bool isBusy() const { return m_busy; }
    ManagementList *list() const { return m_list; }
    QProgressBar *progressBar() const { return m_progress; }

    QCoro::Task<> _refresh();
    static QCoro::Task<> _confirmPersonnelDelete(QWidget *context, ProviderScope &scope, QString userId,
                                                 QString fullName);

private:
    void render();
    void setBusy(bool busy);

    QPointer<ProviderScope> m_scope;
    ManagementList *m_list;
    QProgressBar *m_progress;
    std::vector<PersonnelOverview> m_people;
    std::vector<db::Branche> m_branches;
    bool m_busy = false;
};

} // namespace kav
