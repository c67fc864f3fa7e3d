/*
 * Lets the user reorder, show or hide, and resize the columns of the student list, working on a
 * copy of the layout. Each control writes its change into that copy at once, and the slider, label
 * and text field of a column are kept in step without setting each other off. Columns move by
 * dragging a handle or by the arrow keys on it, both through moveColumn. open() shows the body in
 * a dialog frame and waits; only the apply button sends the copy back, and any other way of
 * closing yields no layout.
 */
#include "features/students/student_column_dialog.h"

#include "core/widgets/adaptive_form_dialog.h"
#include "core/widgets/navigator.h"
#include "core/widgets/theme.h"
#include "core/widgets/toolkit_icons.h"
#include "features/students/student_list_icons.h"

#include <QCheckBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>
#include <QValidator>

#include <algorithm>
#include <cmath>

namespace kav {

namespace {

// Digits only, at most 2000; an empty field is allowed.
class WidthValidator : public QValidator {
public:
    using QValidator::QValidator;
    // Invalid makes the line edit refuse the keystroke, so a wrong character or a number that is
    // too large never appears. isDigit() also accepts digits of other scripts, hence the ASCII
    // test. A number too long for an int fails in toInt and is refused too.
    State validate(QString &input, int &) const override
    {
        if (input.isEmpty())
            return Acceptable;
        for (QChar c : input)
            if (!c.isDigit() || c.unicode() > 127)
                return Invalid;
        bool ok = false;
        const int value = input.toInt(&ok);
        return ok && value <= int(kMaxColumnWidth) ? Acceptable : Invalid;
    }
};

// Clamps before rounding, so the whole number shown comes from a width within the limits.
int roundedWidth(double width)
{
    return int(std::lround(clampColumnWidth(width)));
}

} // namespace

// The buttons are created here, but open() hands them to the frame as its actions and sets
// m_frame. Until then cancel and apply do nothing.
StudentColumnDialog::StudentColumnDialog(StudentColumnLayout layout, QWidget *parent)
    : QWidget(parent)
    , m_working(std::move(layout))
{
    setObjectName(QStringLiteral("student-column-dialog-body"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("student-column-list"));
    // Tab goes to the controls inside; the view follows the focus.
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *inner = new QWidget;
    m_list = new QVBoxLayout(inner);
    m_list->setContentsMargins(0, 0, 4, 0);
    m_list->setSpacing(6);
    scroll->setWidget(inner);
    outer->addWidget(scroll);

    m_compact = dialogButton(QStringLiteral("Kompakt ölçüler"), QStringLiteral("student-columns-compact"),
                             ButtonVariant::Text, this);
    m_cancel =
        dialogButton(QStringLiteral("Vazgeç"), QStringLiteral("student-columns-cancel"), ButtonVariant::Text, this);
    m_apply =
        dialogButton(QStringLiteral("Uygula"), QStringLiteral("student-columns-apply"), ButtonVariant::Filled, this);
    connect(m_compact, &QPushButton::clicked, this, [this] {
        // Resets the widths of all known columns, including any without a card here. Order and
        // visibility stay as edited.
        for (const StudentColumn &column : studentColumns())
            m_working.widths.insert(column.key, column.defaultWidth);
        for (const Row &row : m_rows)
            showWidth(row);
    });
    connect(m_cancel, &QPushButton::clicked, this, [this] {
        if (m_frame)
            m_frame->dismiss();
    });
    connect(m_apply, &QPushButton::clicked, this, [this] {
        // The layout travels back as the dialog's result. Cancel dismisses without a value, which
        // is how open() tells the two apart.
        if (m_frame)
            m_frame->dismiss(QVariant::fromValue(m_working));
    });
    buildRows();
}

// Builds one card per column in the working order. A key that names no known column gets no card.
// Initial values are set before the signals are connected or with signals blocked, so building
// does not alter the working copy.
void StudentColumnDialog::buildRows()
{
    const ColorScheme &scheme = Theme::scheme();
    for (const QString &key : m_working.order) {
        const StudentColumn *column = studentColumn(key);
        if (!column)
            continue;
        Row row{key};
        row.card = new QFrame(this);
        row.card->setObjectName(QStringLiteral("student-column-card-") + key);
        // The selector names this one card. QLabel derives from QFrame, so a plain QFrame rule
        // would also draw the border and background around the labels inside.
        row.card->setStyleSheet(QStringLiteral("QFrame#student-column-card-%1 { background: %2; border: 1px solid %3;"
                                               " border-radius: %4px; }")
                                    .arg(key, scheme.surfaceContainerLowest.name(), scheme.outlineVariant.name())
                                    .arg(radius::medium));
        auto *layout = new QVBoxLayout(row.card);
        layout->setContentsMargins(8, 6, 10, 6);
        layout->setSpacing(2);
        auto *top = new QHBoxLayout;
        top->setSpacing(6);
        row.handle = new QToolButton(row.card);
        row.handle->setObjectName(QStringLiteral("student-column-handle-") + key);
        row.handle->setIcon(studentListIcon(StudentListIcon::dragHandle, scheme.onSurfaceVariant));
        row.handle->setIconSize(QSize(20, 20));
        row.handle->setAutoRaise(true);
        row.handle->setCursor(Qt::SizeAllCursor);
        row.handle->setToolTip(QStringLiteral("Sürükleyerek taşıyın"));
        row.handle->setAccessibleName(column->title + QStringLiteral(" kolonunu taşı"));
        // The handle's mouse and key events go to eventFilter(), which does the moving.
        row.handle->installEventFilter(this);
        top->addWidget(row.handle);
        row.visible = new QCheckBox(column->title, row.card);
        row.visible->setObjectName(QStringLiteral("student-column-visible-") + key);
        row.visible->setAccessibleName(column->title);
        // A fixed column is shown ticked and cannot be unticked, even if the visible set does not
        // contain it.
        row.visible->setChecked(isFixedColumn(key) || m_working.visible.contains(key));
        row.visible->setEnabled(!isFixedColumn(key));
        connect(row.visible, &QCheckBox::toggled, this, [this, key](bool on) {
            if (on)
                m_working.visible.insert(key);
            else
                m_working.visible.remove(key);
        });
        top->addWidget(row.visible, 1);
        layout->addLayout(top);

        auto *bottom = new QHBoxLayout;
        bottom->setSpacing(8);
        row.slider = new QSlider(Qt::Horizontal, row.card);
        row.slider->setObjectName(QStringLiteral("student-column-slider-") + key);
        row.slider->setAccessibleName(column->title + QStringLiteral(" genişliği"));
        row.slider->setRange(0, int(kMaxColumnWidth));
        bottom->addWidget(row.slider, 1);
        row.label = new QLabel(row.card);
        row.label->setObjectName(QStringLiteral("student-column-width-label-") + key);
        row.label->setMinimumWidth(56);
        Theme::setTextRole(row.label, TextRole::Muted);
        bottom->addWidget(row.label);
        row.field = new QLineEdit(row.card);
        row.field->setObjectName(QStringLiteral("student-column-width-") + key);
        row.field->setAccessibleName(column->title + QStringLiteral(" genişliği (px)"));
        row.field->setFixedWidth(82 - 22);
        row.field->setValidator(new WidthValidator(row.field));
        bottom->addWidget(row.field);
        auto *suffix = new QLabel(QStringLiteral("px"), row.card);
        Theme::setTextRole(suffix, TextRole::Muted);
        bottom->addWidget(suffix);
        layout->addLayout(bottom);

        // The handlers capture the key and look the row up when they run, because Row entries
        // change place in m_rows as cards are added and moved.
        connect(row.slider, &QSlider::valueChanged, this, [this, key](int value) {
            m_working.widths.insert(key, double(value));
            if (const Row *r = rowOf(key))
                showWidth(*r);
        });
        // textEdited fires for typing only, not for setText(), so showWidth() does not lead back
        // here. Each valid step is stored: typing 150 sets 1, then 15, then 150. An emptied field
        // does not convert, so the last width stays.
        connect(row.field, &QLineEdit::textEdited, this, [this, key](const QString &text) {
            bool ok = false;
            const int value = text.toInt(&ok);
            if (!ok)
                return;
            m_working.widths.insert(key, double(value));
            if (const Row *r = rowOf(key)) {
                // With its signals on, the slider would call showWidth(), which could rewrite the
                // field while the user is typing in it.
                const QSignalBlocker block(r->slider);
                r->slider->setValue(value);
                r->label->setText(QStringLiteral("%1 px").arg(value));
            }
        });
        m_rows.push_back(row);
        showWidth(m_rows.back());
        m_list->addWidget(row.card);
    }
    m_list->addStretch(1);
}

// Brings the three width controls to the stored value. The slider is blocked because its own
// handler calls this method.
void StudentColumnDialog::showWidth(const Row &row)
{
    const int width = roundedWidth(m_working.widthOf(row.key));
    {
        const QSignalBlocker block(row.slider);
        row.slider->setValue(width);
    }
    row.label->setText(QStringLiteral("%1 px").arg(width));
    // A focused field that already holds the same number is left alone, so the cursor stays put
    // and text such as 0150 is not rewritten to 150 during typing.
    if (!row.field->hasFocus() || row.field->text().toInt() != width)
        row.field->setText(QString::number(width));
}

// Returns null for a key without a card. The pointer leads into m_rows, so it must not be used
// after a move.
const StudentColumnDialog::Row *StudentColumnDialog::rowOf(const QString &key) const
{
    for (const Row &row : m_rows)
        if (row.key == key)
            return &row;
    return nullptr;
}

QCheckBox *StudentColumnDialog::visibleBox(const QString &key) const
{
    const Row *row = rowOf(key);
    return row ? row->visible : nullptr;
}
QSlider *StudentColumnDialog::widthSlider(const QString &key) const
{
    const Row *row = rowOf(key);
    return row ? row->slider : nullptr;
}
QLineEdit *StudentColumnDialog::widthField(const QString &key) const
{
    const Row *row = rowOf(key);
    return row ? row->field : nullptr;
}
QLabel *StudentColumnDialog::widthLabel(const QString &key) const
{
    const Row *row = rowOf(key);
    return row ? row->label : nullptr;
}
QToolButton *StudentColumnDialog::handle(const QString &key) const
{
    const Row *row = rowOf(key);
    return row ? row->handle : nullptr;
}

// A bad `from` is ignored and `to` is clamped, so moving the first card up or the last one down
// changes nothing. `to` is the position after removal: moving 0 to 2 in A B C D gives B C A D.
void StudentColumnDialog::moveColumn(int from, int to)
{
    const int count = int(m_rows.size());
    if (from < 0 || from >= count)
        return;
    to = std::clamp(to, 0, count - 1);
    if (from == to)
        return;
    Row row = m_rows[std::size_t(from)];
    m_rows.erase(m_rows.begin() + from);
    m_rows.insert(m_rows.begin() + to, row);
    // The layout and the working order get the same move as m_rows. The clamped index also keeps
    // the card ahead of the stretch at the layout's end.
    m_list->removeWidget(row.card);
    m_list->insertWidget(to, row.card);
    m_working.order.move(from, to);
}

// Finds the first card whose bottom edge lies below y, so the space between two cards counts as
// the lower one. With a card ending at 69 and the next starting at 76, y = 72 gives the second.
// Points above the list give the first card and points below it the last.
int StudentColumnDialog::indexAtY(int y) const
{
    for (int i = 0; i < int(m_rows.size()); ++i)
        if (y < m_rows[std::size_t(i)].card->geometry().bottom())
            return i;
    return int(m_rows.size()) - 1;
}

bool StudentColumnDialog::eventFilter(QObject *watched, QEvent *event)
{
    // The position is looked up for every event, since moves change it. Objects that are not a
    // handle give -1 and go to the base class.
    auto *button = qobject_cast<QToolButton *>(watched);
    int index = -1;
    for (int i = 0; i < int(m_rows.size()); ++i)
        if (m_rows[std::size_t(i)].handle == button)
            index = i;
    if (index < 0)
        return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::MouseButtonPress:
        m_dragFrom = index;
        // Returning false lets the button handle the press as well, so it still looks pressed and
        // gets the release, even when the pointer has left it by then.
        return false;
    case QEvent::MouseButtonRelease: {
        if (m_dragFrom < 0)
            return false;
        const auto *mouse = static_cast<QMouseEvent *>(event);
        // The event position is relative to the handle, while indexAtY() compares with card
        // positions in the list widget, so it is mapped there. Nothing moves until the release,
        // and a release over the same card leaves the order as it was.
        const QPoint inList = button->mapTo(m_rows.front().card->parentWidget(), mouse->position().toPoint());
        const int from = m_dragFrom;
        m_dragFrom = -1;
        moveColumn(from, indexAtY(inList.y()));
        return false;
    }
    case QEvent::KeyPress: {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key == Qt::Key_Up || key == Qt::Key_Down) {
            // The key is copied because the move puts another column at this index. Focus goes to
            // the moved column's handle, so pressing the arrow again carries the same column
            // further.
            const QString moved = m_rows[std::size_t(index)].key;
            moveColumn(index, index + (key == Qt::Key_Up ? -1 : 1));
            if (const Row *row = rowOf(moved))
                row->handle->setFocus();
            // The arrow is consumed even at the ends of the list, so it does not also shift the
            // focus.
            return true;
        }
        return false;
    }
    default:
        return false;
    }
}

// Completes when the dialog closes. The result is empty when there is no navigator or the dialog
// gave no layout back, and the caller then has nothing to apply.
QCoro::Task<std::optional<StudentColumnLayout>> StudentColumnDialog::open(QWidget *context, StudentColumnLayout layout)
{
    Navigator *navigator = Navigator::of(context);
    if (!navigator)
        co_return std::nullopt;
    auto *body = new StudentColumnDialog(std::move(layout));
    const QSize screen = navigator->size();
    // The body gets a fixed size within the limits: a 1000 x 700 navigator gives 560 x 520, and a
    // 300 x 400 one gives the minimum of 240 x 280.
    body->setFixedSize(std::clamp(screen.width() - 80, 240, 560), std::clamp(screen.height() - 180, 280, 560));
    AdaptiveFormDialog::Options options;
    options.title = QStringLiteral("Kolonları Düzenle");
    options.content = body;
    options.actions = {body->m_compact, body->m_cancel, body->m_apply};
    options.alwaysDialog = true;
    options.maxWidth = 560 + 2 * spacing::xl;
    auto *frame = new AdaptiveFormDialog(std::move(options));
    frame->setObjectName(QStringLiteral("student-column-dialog"));
    // This must be set before the wait, as cancel and apply close the dialog through it.
    body->m_frame = frame;
    const QVariant result = co_await AdaptiveFormDialog::open(*navigator, frame, true);
    // Only the returned value is used after the wait, not the body or the frame.
    if (!result.isValid() || !result.canConvert<StudentColumnLayout>())
        co_return std::nullopt;
    co_return result.value<StudentColumnLayout>();
}

} // namespace kav
