#pragma once

#include "core/database/store/student_change_types.h"

#include <QPointer>
#include <QSet>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <vector>

namespace kav {

class ManagementList;
class ProviderScope;

// The trash: every soft-deleted record with its restore button; personnel are restored
// on the back-end, the rest in the local store. Attendance marks are not restored here.
class TrashTab : public QWidget {
    Q_OBJECT
public:
    explicit TrashTab(ProviderScope &scope, QWidget *parent = nullptr);

    // "Öğrenci" for "student" and so on; an unknown type unchanged.
    static QString typeName(const QString &recordType);

    ManagementList *list() const { return m_list; }
    // Records whose restore runs now.
    const QSet<QString> &restoring() const { return m_restoring; }

    QCoro::Task<> restore(DeletedRecord record);

private:
    void render(const std::vector<DeletedRecord> &records);

    QPointer<ProviderScope> m_scope;
    ManagementList *m_list;
    std::vector<DeletedRecord> m_records;
    QSet<QString> m_restoring;
};

} // namespace kav
