#pragma once

// Reaching the platform's own dialogs (Qt's widget dialogs under the offscreen platform).

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "support/test_util.h"

#include <gtest/gtest.h>

namespace kav::test {

// The dialog of that type shown now, wherever it was parented.
template <typename D> D *shownDialog()
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *d = qobject_cast<D *>(w); d && d->isVisible())
            return d;
    return nullptr;
}

// Enters the name in a (non-native) file dialog and clicks its accept button, as a user would.
inline void enterFileName(QFileDialog *dialog, const QString &name)
{
    auto *edit = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(edit, nullptr) << "not Qt's own file dialog";
    edit->setFocus();
    // Set whole: typed key by key, the dialog's completer splits a path into several names.
    edit->setText(name);
    // The dialog enables its button once its file model has found the typed entry.
    auto *buttons = dialog->findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"));
    ASSERT_NE(buttons, nullptr);
    QPushButton *accept = buttons->button(dialog->acceptMode() == QFileDialog::AcceptOpen ? QDialogButtonBox::Open
                                                                                          : QDialogButtonBox::Save);
    ASSERT_TRUE(waitUntil([&] { return accept && accept->isEnabled(); })) << name.toStdString();
    QTest::mouseClick(accept, Qt::LeftButton);
}

} // namespace kav::test
