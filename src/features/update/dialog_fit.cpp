#include "features/update/dialog_fit.h"

#include "core/widgets/adaptive_form_dialog.h"

#include <QCoreApplication>
#include <QLayout>
#include <QPushButton>
#include <QResizeEvent>

namespace kav {

void refitFormDialog(QWidget *content, AdaptiveFormDialog *frame)
{
    if (!frame)
        return;
    // The cached heights between the content and the frame are stale now.
    for (QWidget *w = content; w && w != frame; w = w->parentWidget()) {
        w->updateGeometry();
        if (w->layout())
            w->layout()->invalidate();
    }
    QResizeEvent resize(frame->size(), frame->size());
    QCoreApplication::sendEvent(frame, &resize);
}

void showFormSaving(QWidget *content, AdaptiveFormDialog *frame, QPushButton *submit, QPushButton *cancel, bool saving,
                    const QString &submitText)
{
    submit->setText(saving ? QStringLiteral("Kaydediliyor…") : submitText);
    submit->setAccessibleName(submit->text());
    submit->setEnabled(!saving);
    cancel->setEnabled(!saving);
    if (frame)
        frame->setLocked(saving);
    refitFormDialog(content, frame);
}

} // namespace kav
