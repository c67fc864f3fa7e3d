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
    // A disabled button hands its focus on (to the form's first field, or to a question the save
    // asks); the user who pressed it finds it there again once the save has ended.
    static const char *const kFocusedWhenSaving = "kavFocusedWhenSaving";
    if (saving && submit->hasFocus())
        submit->setProperty(kFocusedWhenSaving, true);
    submit->setText(saving ? QStringLiteral("Kaydediliyor…") : submitText);
    submit->setAccessibleName(submit->text());
    submit->setEnabled(!saving);
    if (!saving && submit->property(kFocusedWhenSaving).toBool()) {
        submit->setProperty(kFocusedWhenSaving, QVariant());
        if (submit->isVisible())
            submit->setFocus(Qt::OtherFocusReason);
    }
    cancel->setEnabled(!saving);
    if (frame)
        frame->setLocked(saving);
    refitFormDialog(content, frame);
}

} // namespace kav
