#pragma once

#include <QIcon>
#include <QPushButton>

namespace kav {

class CircularProgressIndicator;

// A button whose icon gives way to a small spinner while its work runs.
class BusyButton : public QPushButton {
    Q_OBJECT
public:
    explicit BusyButton(QWidget *parent = nullptr);

    // The icon shown while not busy.
    void setIdleIcon(const QIcon &icon);
    void setBusy(bool busy);
    bool isBusy() const { return m_busy; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void placeSpinner();

    QIcon m_idleIcon;
    bool m_busy = false;
    CircularProgressIndicator *m_spinner;
};

} // namespace kav
