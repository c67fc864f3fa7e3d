#pragma once

#include <QObject>
#include <QString>

namespace kav {

// The branch whose data the screens show. The shell sets it (restored at start,
// chosen in the branch picker); the notifier itself stores nothing.
class SelectedBranchNotifier : public QObject {
    Q_OBJECT
public:
    explicit SelectedBranchNotifier(QObject *parent = nullptr);

    // Until the shell restores or picks one: the default central branch.
    const QString &value() const { return m_value; }
    // Notifies only when the id really changes.
    void setValue(const QString &branchId);

Q_SIGNALS:
    void valueChanged(const QString &branchId);

private:
    QString m_value;
};

} // namespace kav
