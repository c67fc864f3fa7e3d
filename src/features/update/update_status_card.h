#pragma once

#include <QPointer>
#include <QWidget>

class QLabel;
class QPushButton;

namespace kav {

class AppUpdateScope;
class CircularProgressIndicator;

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
    void resizeEvent(QResizeEvent *event) override;

private:
    void attach();
    void rebuild();
    void placeSpinner();

    QPointer<AppUpdateScope> m_scope;
    QLabel *m_version;
    QLabel *m_status;
    QPushButton *m_button;
    CircularProgressIndicator *m_spinner;
};

} // namespace kav
