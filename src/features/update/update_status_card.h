#pragma once

#include "features/update/app_update_scope.h"

#include <QPointer>
#include <QWidget>

class QLabel;

namespace kav {

class BusyButton;

// The profile page's card "Uygulama Güncellemeleri": the installed version, one
// status line and one button, read from the nearest update host's scope (found when
// the card is placed under it; outside any host it offers a disabled check).
class UpdateStatusCard : public QWidget {
    Q_OBJECT
public:
    explicit UpdateStatusCard(QWidget *parent = nullptr);

    AppUpdateScope *scope() const { return m_scope; }
    QString statusText() const;

protected:
    bool event(QEvent *event) override;

private:
    void attach();
    void rebuild();

    QPointer<AppUpdateScope> m_scope;
    QLabel *m_version;
    QLabel *m_status;
    BusyButton *m_button;
};

} // namespace kav
