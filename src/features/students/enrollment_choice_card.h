#pragma once

#include "core/database/schema/enrollment_tables.h"

#include <QString>
#include <QWidget>

#include <functional>

class QLabel;
class QToolButton;

namespace kav {

// One plan of a student as a card to open: service, length or per-lesson price,
// status, progress in hours and "Eğitimi aç". A click anywhere (or Enter / Space
// while focused) opens it; the optional delete icon asks for the deletion.
class EnrollmentChoiceCard : public QWidget {
    Q_OBJECT
public:
    struct Params {
        db::Enrollment enrollment;
        // The service name, or unnamedPlanTitle().
        QString title;
        // Sum of the hours above 0 of the plan's marks.
        std::optional<qint64> attendedHours = 0;
        std::function<void()> onOpen;
        // None: no delete icon.
        std::function<void()> onDelete;
    };

    explicit EnrollmentChoiceCard(Params params, QWidget *parent = nullptr);

    // The line under the title ("3 ay • 8 gün • Aktif").
    QLabel *detailLine() const { return m_detail; }
    QLabel *progressLine() const { return m_progressText; }
    // Filled share of the bar, 0..1; none for an open-ended plan.
    std::optional<double> progress() const { return m_progress; }
    QWidget *progressBar() const { return m_bar; }
    QToolButton *deleteButton() const { return m_delete; }

    // The amount text of the plan cards: "1.234,50 TL".
    static QString money(qint64 cents);

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    Params m_params;
    QLabel *m_detail = nullptr;
    QLabel *m_progressText = nullptr;
    QWidget *m_bar = nullptr;
    QToolButton *m_delete = nullptr;
    std::optional<double> m_progress;
};

} // namespace kav
