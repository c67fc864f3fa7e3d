/*
 * Starts on the central branch and stores a new id before signalling it, so a slot that reads
 * value() already sees it.
 */
#include "core/providers/selected_branch_notifier.h"

#include "core/database/schema/reference_tables.h"

namespace kav {

SelectedBranchNotifier::SelectedBranchNotifier(QObject *parent)
    : QObject(parent)
    , m_value(QString::fromLatin1(db::kCentralBranchId))
{}

void SelectedBranchNotifier::setValue(const QString &branchId)
{
    if (branchId == m_value)
        return;
    m_value = branchId;
    Q_EMIT valueChanged(m_value);
}

} // namespace kav
