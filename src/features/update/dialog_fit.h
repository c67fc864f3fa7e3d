#pragma once

class QPushButton;
class QString;
class QWidget;

namespace kav {

class AdaptiveFormDialog;

// The form dialog frame sizes its card by the content's height when it is resized;
// content that shows or hides a message calls this so the card fits again.
void refitFormDialog(QWidget *content, AdaptiveFormDialog *frame);

// A form's buttons while a save runs or not: the submit button says "Kaydediliyor…"
// and the frame holds (closing would lose the save's outcome), then the card fits again.
void showFormSaving(QWidget *content, AdaptiveFormDialog *frame, QPushButton *submit, QPushButton *cancel, bool saving,
                    const QString &submitText);

} // namespace kav
