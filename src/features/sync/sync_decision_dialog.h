#pragma once

#include "features/sync/sync_decision.h"

#include <QWidget>

#include <qcoro/qcorotask.h>

#include <optional>

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace kav {

class Navigator;

// Shows the decision dialog "Eşitleme İşlemi" for one event; completes with the
// chosen action, or none when it was closed.
QCoro::Task<std::optional<SyncChoice>> showSyncDecisionDialog(Navigator &navigator, SyncDecision decision);

// The body of the take-over reason dialog: the notice, the reason field and its error.
class TakeOverReasonForm : public QWidget {
    Q_OBJECT
public:
    static constexpr int maxLength = 500;

    explicit TakeOverReasonForm(QWidget *parent = nullptr);

    QPlainTextEdit *field() const { return m_field; }
    QLabel *errorLabel() const { return m_error; }
    // The accepted reason; shows "En az 10 karakter açıklama yazın." and gives none otherwise.
    std::optional<QString> validate();

private:
    void limitLength();

    QPlainTextEdit *m_field;
    QLabel *m_error;
};

// Asks for the reason of a take-over ("Bekleyen İşlemi Devral"); none when cancelled.
QCoro::Task<std::optional<QString>> askTakeOverReason(Navigator &navigator);

} // namespace kav
