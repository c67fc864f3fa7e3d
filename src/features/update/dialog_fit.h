#pragma once

class QWidget;

namespace kav {

class AdaptiveFormDialog;

// The form dialog frame sizes its card by the content's height when it is resized;
// content that shows or hides a message calls this so the card fits again.
void refitFormDialog(QWidget *content, AdaptiveFormDialog *frame);

} // namespace kav
