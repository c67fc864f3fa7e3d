#pragma once

#include "features/students/student_list_rules.h"

#include <QWidget>

#include <qcoro/qcorotask.h>

#include <optional>
#include <vector>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;
class QToolButton;
class QVBoxLayout;

namespace kav {

class AdaptiveFormDialog;

// "Kolonları Düzenle": one card per column in the working order, to reorder by dragging
// its handle (or with the arrow keys on it), show or hide, and set the width by slider
// or number. Works on copies; "Uygula" hands them back.
class StudentColumnDialog : public QWidget {
    Q_OBJECT
public:
    explicit StudentColumnDialog(StudentColumnLayout layout, QWidget *parent = nullptr);

    // Shows the dialog over the navigator of `context`; the chosen layout, or none when cancelled.
    static QCoro::Task<std::optional<StudentColumnLayout>> open(QWidget *context, StudentColumnLayout layout);

    const StudentColumnLayout &working() const { return m_working; }
    // Moves the card at `from` to `to` in the working order.
    void moveColumn(int from, int to);

    QCheckBox *visibleBox(const QString &key) const;
    QSlider *widthSlider(const QString &key) const;
    QLineEdit *widthField(const QString &key) const;
    QLabel *widthLabel(const QString &key) const;
    QToolButton *handle(const QString &key) const;
    QPushButton *compactButton() const { return m_compact; }
    QPushButton *cancelButton() const { return m_cancel; }
    QPushButton *applyButton() const { return m_apply; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Row {
        QString key;
        QWidget *card;
        QToolButton *handle;
        QCheckBox *visible;
        QSlider *slider;
        QLabel *label;
        QLineEdit *field;
    };
    void buildRows();
    void showWidth(const Row &row);
    const Row *rowOf(const QString &key) const;
    int indexAtY(int y) const;

    StudentColumnLayout m_working;
    std::vector<Row> m_rows;
    QVBoxLayout *m_list;
    QPushButton *m_compact;
    QPushButton *m_cancel;
    QPushButton *m_apply;
    AdaptiveFormDialog *m_frame = nullptr;
    int m_dragFrom = -1;
};

} // namespace kav
