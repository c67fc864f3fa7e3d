/*
 * Judges whether a screen reader would read an open dialog properly, by comparing Qt's accessible
 * tree at the moment of the check with a log of focus changes and shown widgets. The parameterized
 * test creates the log before it opens the case's dialog, because events sent earlier would be
 * missing from it. A case with a field name goes through the failed-save check, another through
 * the plain dialog check, and both rest on focusedDialogFault. The checks return their faults as
 * text, and an empty string means none was found.
 */
#include "core/widgets/dialog_reading.h"

#include "core/widgets/tab_walk.h"

#include <QApplication>

namespace kav::test {

namespace {

QString quoted(const QString &text)
{
    return QLatin1Char('"') + text + QLatin1Char('"');
}

// The nearest interface above `iface` that tools read as a dialog.
QAccessibleInterface *dialogAbove(QAccessibleInterface *iface)
{
    // The walk starts at the parent, so a dialog that holds the focus itself does not count as
    // standing in a dialog. A null `iface` gives null.
    for (QAccessibleInterface *p = iface ? iface->parent() : nullptr; p; p = p->parent())
        if (p->role() == QAccessible::Dialog)
            return p;
    return nullptr;
}

// Depth-first search for the interface whose QObject is `target`. A null child is a dead end, and
// the depth limit ends the search on a branch that never stops: depth 64 is still looked at, 65 is
// not.
bool reaches(QAccessibleInterface *from, const QObject *target, int depth = 0)
{
    if (!from || depth > 64)
        return false;
    if (from->object() == target)
        return true;
    for (int i = 0; i < from->childCount(); ++i)
        if (reaches(from->child(i), target, depth + 1))
            return true;
    return false;
}

// What is wrong with the dialog the focus stands in; empty when it is read by title and text.
QString focusedDialogFault(QWidget *window, const AccessibleEventLog &log, const QString &title, const QString &text)
{
    QWidget *focus = QApplication::focusWidget();
    if (!focus)
        return QStringLiteral("nothing has the focus");
    QAccessibleInterface *focused = QAccessible::queryAccessibleInterface(focus);
    // A widget can have Qt's focus while its interface does not report it, and tools see only the
    // interface. This fault and the ones just before and after it return at once, since the later
    // checks need a dialog to look at.
    if (!focused || !focused->state().focused)
        return QStringLiteral("the focus on %1 is not reported").arg(describeControl(focus));
    QAccessibleInterface *dialog = dialogAbove(focused);
    if (!dialog)
        return QStringLiteral("the focus on %1 stands in no dialog").arg(describeControl(focus));
    // From here on the dialog is known, so the faults are gathered and reported together.
    QStringList faults;
    if (dialog->text(QAccessible::Name) != title)
        faults << QStringLiteral("the dialog is read as %1, not %2")
                      .arg(quoted(dialog->text(QAccessible::Name)), quoted(title));
    // An empty `text` skips the description; failedSaveFault relies on this to ask about the title
    // alone.
    if (!text.isEmpty() && dialog->text(QAccessible::Description) != text)
        faults << QStringLiteral("the dialog's description is %1, not %2")
                      .arg(quoted(dialog->text(QAccessible::Description)), quoted(text));
    if (!reaches(QAccessible::queryAccessibleInterface(window), dialog->object()))
        faults << QStringLiteral("tools cannot reach the dialog from the window");
    // The cast gives null when nothing was logged or the logged widget is gone, and both count as
    // a focus that did not move. isAncestorOf is false for the widget itself, so the dialog is
    // compared separately.
    auto *last = qobject_cast<QWidget *>(log.lastFocus());
    auto *dialogWidget = qobject_cast<QWidget *>(dialog->object());
    if (!last || !dialogWidget || !(last == dialogWidget || dialogWidget->isAncestorOf(last)))
        faults << QStringLiteral("the focus did not move into the dialog");
    return faults.join(QStringLiteral("; "));
}

} // namespace

AccessibleEventLog::AccessibleEventLog()
{
    qApp->installEventFilter(this);
    // `now` is null when the focus leaves for no widget at all. That is not recorded, so lastFocus
    // still gives the widget that had it before.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget *, QWidget *now) {
        if (now)
            m_events.push_back({QAccessible::Focus, now, now->accessibleName()});
    });
}

AccessibleEventLog::~AccessibleEventLog()
{
    qApp->removeEventFilter(this);
}

// Installed on the application, the filter sees the events of its widgets without knowing them
// beforehand. It returns false so that they still reach their receivers; true would swallow them.
bool AccessibleEventLog::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Show && watched->isWidgetType())
        m_events.push_back({QAccessible::ObjectShow, watched, static_cast<QWidget *>(watched)->accessibleName()});
    return false;
}

QObject *AccessibleEventLog::lastFocus() const
{
    // Only the newest focus entry counts. If its widget has been destroyed the result is null,
    // with no step back to an older entry.
    for (auto it = m_events.rbegin(); it != m_events.rend(); ++it)
        if (it->type == QAccessible::Focus)
            return it->object;
    return nullptr;
}

QString dialogReadFault(QWidget *window, const AccessibleEventLog &log, const QString &title, const QString &text)
{
    return focusedDialogFault(window, log, title, text);
}

QString failedSaveFault(QWidget *window, const AccessibleEventLog &log, const QString &title, const QString &field,
                        const QString &error)
{
    QStringList faults;
    if (const QString fault = focusedDialogFault(window, log, title, {}); !fault.isEmpty())
        faults << fault;
    QWidget *focus = QApplication::focusWidget();
    // When nothing has the focus, the shared check above has already said so, and the field checks
    // are skipped.
    if (QAccessibleInterface *focused = focus ? QAccessible::queryAccessibleInterface(focus) : nullptr) {
        if (focused->text(QAccessible::Name) != field)
            faults
                << QStringLiteral("the focus is on %1, not on the field %2").arg(describeControl(focus), quoted(field));
        if (focused->text(QAccessible::Description) != error)
            faults << QStringLiteral("the field reads %1, not the error %2")
                          .arg(quoted(focused->text(QAccessible::Description)), quoted(error));
        if (log.lastFocus() != focus)
            faults << QStringLiteral("the move to the field was not announced");
    }
    return faults.join(QStringLiteral("; "));
}

QString announcementFault(const AccessibleEventLog &log, const QString &text)
{
    for (const AccessibleEventLog::Event &event : log.events()) {
        // The role is asked for now, but the name compared is the one recorded at the show. A
        // message renamed since still counts, while one already destroyed does not.
        QAccessibleInterface *shown = event.object && event.type == QAccessible::ObjectShow
                                          ? QAccessible::queryAccessibleInterface(event.object)
                                          : nullptr;
        if (shown && shown->role() == QAccessible::Notification && event.name == text)
            return {};
    }
    return QStringLiteral("%1 was not announced").arg(quoted(text));
}

// GoogleTest finds this by argument-dependent lookup and prints the case's name in place of its
// raw bytes.
void PrintTo(const DialogReadingCase &c, std::ostream *out)
{
    *out << c.name;
}

// GoogleTest accepts only letters, digits and underscores here, and no name twice within one
// instantiation.
std::string dialogCaseName(const ::testing::TestParamInfo<DialogReadingCase> &info)
{
    return info.param.name;
}

TEST_P(DialogReadingTest, ReadAsADialogWithTheFocusOnWhatFailed)
{
    const DialogReadingCase &c = GetParam();
    AccessibleEventLog log;
    // `open` also holds the screen object, so it must live until the last check has read the
    // window.
    const OpenDialog open = c.open();
    ASSERT_TRUE(open.window);
    const QString read = c.field.isEmpty() ? dialogReadFault(open.window, log, c.title, c.text)
                                           : failedSaveFault(open.window, log, c.title, c.field, c.error);
    EXPECT_TRUE(read.isEmpty()) << read.toStdString();
    if (!c.announced.isEmpty()) {
        const QString announced = announcementFault(log, c.announced);
        EXPECT_TRUE(announced.isEmpty()) << announced.toStdString();
    }
}

} // namespace kav::test
