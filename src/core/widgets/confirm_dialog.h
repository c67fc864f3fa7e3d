#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

namespace kav {

class Navigator;

struct ConfirmOptions {
    QString title;
    QString message;
    QString confirmText = QStringLiteral("Onayla");
    QString cancelText = QStringLiteral("Vazgeç");
    // The confirm button in the danger colour (deleting, discarding).
    bool destructive = false;
};

// Asks a yes/no question on a dialog route of the navigator. True only when the confirm
// button was pressed; the cancel button, Escape and a tap outside answer no.
QCoro::Task<bool> confirmDialog(Navigator &navigator, ConfirmOptions options);

} // namespace kav
