/*
 * Shows one plan as a card that opens it when clicked or when a key is pressed. The constructor
 * lays out the title row, a detail line, the progress and the "Eğitimi aç" label from the
 * parameters, and the event handlers later use the callback kept in those same parameters. Limited
 * plans get day counts and a progress bar, open-ended ones the price per lesson and the hours
 * taken so far. Deleting has a button of its own, present only when a callback for it was given.
 */
#include "features/students/enrollment_choice_card.h"

#include "core/formatters/display_text.h"
#include "core/formatters/money_text.h"
#include "core/support/error_text.h"
#include "core/widgets/pressable_accessible.h"
#include "core/widgets/theme.h"
#include "core/widgets/toolkit_icons.h"
#include "core/widgets/wrap_label.h"
#include "features/students/plan_icons.h"
#include "features/students/plan_texts.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace kav {

namespace {

// A rounded 7-pixel bar filled to a share.
class ProgressStrip : public QWidget {
public:
    // The share is painted as given, so the caller must keep it between 0 and 1.
    ProgressStrip(double share, QWidget *parent)
        : QWidget(parent)
        , m_share(share)
    {
        setFixedHeight(7);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

protected:
    // Paints the full track first and the filled part over it: a strip 200 pixels wide with a
    // share of 0.25 gets 50 pixels of fill. The radius of 3.5 is half the fixed height, which
    // rounds the ends completely. At 0 only the track is drawn.
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        const QRectF box = rect();
        p.setBrush(Theme::scheme().surfaceContainerHighest);
        p.drawRoundedRect(box, 3.5, 3.5);
        if (m_share > 0) {
            p.setBrush(Theme::scheme().primary);
            p.drawRoundedRect(QRectF(box.left(), box.top(), box.width() * m_share, box.height()), 3.5, 3.5);
        }
    }

private:
    double m_share;
};

} // namespace

QString EnrollmentChoiceCard::money(qint64 cents)
{
    return groupedMoneyTl(cents);
}

EnrollmentChoiceCard::EnrollmentChoiceCard(Params params, QWidget *parent)
    : QWidget(parent)
    , m_params(std::move(params))
{
    installPressableAccessible<EnrollmentChoiceCard>();
    const db::Enrollment &plan = m_params.enrollment;
    Theme::setCard(this);
    setCursor(Qt::PointingHandCursor);
    // Lets the card take focus by Tab as well as by click; without focus keyPressEvent() would not
    // be reached.
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(m_params.title + QStringLiteral(" – Eğitimi aç"));

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(16, 14, 12, 14);
    column->setSpacing(8);

    auto *top = new QHBoxLayout;
    top->setSpacing(8);
    auto *icon = new QLabel(this);
    icon->setPixmap(planIcon(PlanIcon::school, Theme::scheme().primary).pixmap(22, 22));
    top->addWidget(icon);
    auto *title = new WrapLabel(m_params.title, this);
    title->setFont(Theme::font(typeSize::title, QFont::Bold));
    top->addWidget(title, 1);
    // The button handles its own left clicks, so pressing it does not also open the plan through
    // the card's mouseReleaseEvent().
    if (m_params.onDelete) {
        m_delete = new QToolButton(this);
        m_delete->setObjectName(QStringLiteral("course-delete-") + plan.id);
        m_delete->setIcon(planIcon(PlanIcon::remove, Theme::scheme().error));
        m_delete->setIconSize(QSize(density::icon, density::icon));
        m_delete->setToolTip(QStringLiteral("Eğitimi sil"));
        m_delete->setAccessibleName(QStringLiteral("Eğitimi sil"));
        // One on every plan's card: the plan tells tools which.
        m_delete->setAccessibleDescription(m_params.title);
        m_delete->setAutoRaise(true);
        // Without its own cursor the button would inherit the card's pointing hand.
        m_delete->setCursor(Qt::ArrowCursor);
        connect(m_delete, &QToolButton::clicked, this, [onDelete = m_params.onDelete] { onDelete(); });
        top->addWidget(m_delete);
    }
    auto *chevron = new QLabel(this);
    chevron->setPixmap(toolIcon(ToolIcon::chevronRight, Theme::scheme().onSurfaceVariant).pixmap(20, 20));
    top->addWidget(chevron);
    column->addLayout(top);

    const QString status = planStatusLabel(plan.status);
    const bool limited = plan.months != 0;
    if (limited) {
        QString days;
        // Only the day count depends on the stored rules, so only that part is replaced by the
        // error sentence; months and status still appear. The division is done in double to keep
        // part days: 100 hours at 3 a day give 33.33 before formatting.
        try {
            days =
                oneDecimalText(double(plan.totalHours) / plan.educationRules().hoursPerDay()) + QStringLiteral(" gün");
        } catch (const std::exception &e) {
            // Stored rules that do not decode: say so rather than count days wrongly.
            days = errorSentence(e);
        }
        m_detail = new WrapLabel(
            QString::number(plan.months) + QStringLiteral(" ay • ") + days + QStringLiteral(" • ") + status, this);
    } else {
        m_detail = new WrapLabel(QStringLiteral("Süresiz • Ders başı ") + money(plan.totalPriceCents) +
                                     QStringLiteral(" • ") + status,
                                 this);
    }
    m_detail->setObjectName(QStringLiteral("course-choice-detail"));
    Theme::setTextRole(m_detail, TextRole::Muted);
    column->addWidget(m_detail);

    if (limited) {
        // A total of 0 hours or a missing attended sum counts as no progress, which also avoids
        // dividing by 0. The clamp covers students who attended more than planned: 110 of 100
        // hours fill the bar exactly, while 30 of 120 give 0.25.
        m_progress = plan.totalHours > 0 && m_params.attendedHours
                         ? std::clamp(double(*m_params.attendedHours) / double(plan.totalHours), 0.0, 1.0)
                         : 0.0;
        m_bar = new ProgressStrip(*m_progress, this);
        m_bar->setObjectName(QStringLiteral("course-choice-progress"));
        column->addWidget(m_bar);
    }

    // The text uses the unclamped hours, so 110 of 100 reads "110 / 100 saat tamamlandı" beside a
    // full bar.
    const QString attended = figureText(m_params.attendedHours, [](qint64 hours) { return QString::number(hours); });
    m_progressText = new QLabel(limited ? attended + QStringLiteral(" / ") + QString::number(plan.totalHours) +
                                              QStringLiteral(" saat tamamlandı")
                                        : attended + QStringLiteral(" saat eğitim alındı"),
                                this);
    m_progressText->setObjectName(QStringLiteral("course-choice-hours"));
    m_progressText->setFont(Theme::font(typeSize::small));
    Theme::setTextRole(m_progressText, TextRole::Muted);
    column->addWidget(m_progressText);

    // Just a label, not a button: it leaves mouse events unhandled, so a click on it reaches the
    // card like a click anywhere else.
    auto *open = new QLabel(QStringLiteral("Eğitimi aç"), this);
    open->setObjectName(QStringLiteral("course-choice-open"));
    open->setFont(Theme::font(typeSize::body, QFont::DemiBold));
    QPalette palette = open->palette();
    palette.setColor(QPalette::WindowText, Theme::scheme().primary);
    open->setPalette(palette);
    // In Qt a style sheet colour overrides the palette, and a widget's own sheet wins over its
    // ancestors', so the colour is repeated here to keep an inherited sheet from replacing it.
    open->setStyleSheet(QStringLiteral("color: %1;").arg(Theme::scheme().primary.name()));
    column->addWidget(open);
}

// Qt delivers the release to where the press began, even if the pointer has left since. The rect()
// test therefore lets the user cancel by dragging off the card before letting go.
void EnrollmentChoiceCard::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && m_params.onOpen) {
        event->accept();
        m_params.onOpen();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

// Return, the keypad's Enter and Space do the same as a click. Other keys, or any key when there
// is no onOpen, go to the base class, which leaves them for the parent.
void EnrollmentChoiceCard::keyPressEvent(QKeyEvent *event)
{
    const int key = event->key();
    if ((key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) && m_params.onOpen) {
        event->accept();
        m_params.onOpen();
        return;
    }
    QWidget::keyPressEvent(event);
}

} // namespace kav
