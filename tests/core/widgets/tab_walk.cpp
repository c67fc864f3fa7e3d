/*
 * Presses Tab through a shown window and turns what breaks a keyboard round into readable
 * sentences. tabRoundFaults drives it: walk() sends the keys and collects the stops, while look()
 * judges each stop at the moment it has the focus, since later scrolling or row reuse changes what
 * a widget shows. The stops are then held against the window's widgets, against a second walk with
 * Shift+Tab, and against painted items found through the accessibility tree. These phases share
 * the application's focus, so each that needs a starting point sets it first, and the focus goes
 * back to the first stop at the end.
 */
#include "core/widgets/tab_walk.h"

#include "support/test_util.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QHash>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QSet>
#include <QTabBar>
#include <QTest>
#include <QTextEdit>

#include <algorithm>

namespace kav::test {

namespace {

// Widgets a user operates, whatever their focus policy says.
bool isControlClass(const QWidget *w)
{
    // These two go first because a scroll bar is a QAbstractSlider and a header is a
    // QAbstractItemView: the list below would accept both.
    if (qobject_cast<const QScrollBar *>(w) || qobject_cast<const QHeaderView *>(w))
        return false;
    return qobject_cast<const QAbstractButton *>(w) || qobject_cast<const QLineEdit *>(w) ||
           qobject_cast<const QComboBox *>(w) || qobject_cast<const QAbstractSpinBox *>(w) ||
           qobject_cast<const QAbstractItemView *>(w) || qobject_cast<const QTextEdit *>(w) ||
           qobject_cast<const QPlainTextEdit *>(w) || qobject_cast<const QTabBar *>(w) ||
           qobject_cast<const QAbstractSlider *>(w);
}

// A piece of a control that its owner's keys work (a field's side buttons, a tab bar's
// scroll arrows, an item view's headers and bars).
bool isPartOfControl(const QWidget *w, const QWidget *window)
{
    // Starts at the parent, so a control is not a part of itself, and stops before the window.
    for (const QWidget *p = w->parentWidget(); p && p != window; p = p->parentWidget()) {
        if (qobject_cast<const QLineEdit *>(p) || qobject_cast<const QComboBox *>(p) ||
            qobject_cast<const QAbstractSpinBox *>(p) || qobject_cast<const QTabBar *>(p))
            return true;
        // Widgets under the viewport, such as those set into rows, count as controls of their own.
        // Headers, bars and the viewport itself are not below it (isAncestorOf is false for the
        // widget itself), so they count as parts.
        if (auto *view = qobject_cast<const QAbstractItemView *>(p); view && !view->viewport()->isAncestorOf(w))
            return true;
    }
    return false;
}

// A control a value is typed or chosen in.
bool isField(const QWidget *w)
{
    return qobject_cast<const QLineEdit *>(w) || qobject_cast<const QComboBox *>(w) ||
           qobject_cast<const QAbstractSpinBox *>(w) || qobject_cast<const QTextEdit *>(w) ||
           qobject_cast<const QPlainTextEdit *>(w) || qobject_cast<const QCheckBox *>(w);
}

// Strong and wheel focus contain the Tab bit and click focus does not, hence the mask compare. A
// widget with a focus proxy hands the focus on, so it is never the stop itself.
bool takesTab(const QWidget *w)
{
    return (w->focusPolicy() & Qt::TabFocus) == Qt::TabFocus && !w->focusProxy();
}

// Qt's query wants a non-const object, hence the cast; nothing is changed through it. The
// interface belongs to Qt's accessibility cache, so callers must not delete it, and they check it
// for null.
QAccessibleInterface *accessibleOf(const QWidget *w)
{
    return QAccessible::queryAccessibleInterface(const_cast<QWidget *>(w));
}

// Trimmed, so a name of blanks counts as no name; a widget without an interface gives the same
// empty text.
QString nameOf(const QWidget *w)
{
    QAccessibleInterface *iface = accessibleOf(w);
    return iface ? iface->text(QAccessible::Name).trimmed() : QString();
}

// The name, and the description after it when there is one.
QString readingOf(const QWidget *w)
{
    QAccessibleInterface *iface = accessibleOf(w);
    const QString description = iface ? iface->text(QAccessible::Description).trimmed() : QString();
    // The inner quotes pair up with the ones the "controls read" message puts around the whole
    // reading. Both texts go through one arg() call, so a %2 inside a name is not taken for a
    // placeholder.
    return description.isEmpty() ? nameOf(w) : QStringLiteral("%1\" (described \"%2").arg(nameOf(w), description);
}

// Roles that only hold or frame other things: a stop with one of them tells the user nothing to
// operate.
bool isFiller(QAccessible::Role role)
{
    return role == QAccessible::NoRole || role == QAccessible::Client || role == QAccessible::Pane ||
           role == QAccessible::Grouping || role == QAccessible::Window || role == QAccessible::Border;
}

// True when a scroll area's view lies between the widget and its ancestor: their places
// there depend on how far it is scrolled.
bool scrollsUnder(const QWidget *w, const QWidget *ancestor)
{
    // The ancestor itself is not tested. When it is the viewport, or lies inside it, both stops
    // scroll together and their places can still be compared.
    for (const QWidget *c = w->parentWidget(); c && c != ancestor; c = c->parentWidget()) {
        if (const auto *area = qobject_cast<const QAbstractScrollArea *>(c->parentWidget());
            area && area->viewport() == c)
            return true;
    }
    return false;
}

// Climbs from a, starting with a itself. The p == b test is needed because isAncestorOf is false
// for the widget itself; null means the two share no ancestor.
const QWidget *commonAncestor(const QWidget *a, const QWidget *b)
{
    for (const QWidget *p = a; p; p = p->parentWidget())
        if (p == b || p->isAncestorOf(b))
            return p;
    return nullptr;
}

// Faults of reading order between two stops that follow one another.
QString orderFault(const QWidget *a, const QWidget *b)
{
    const QWidget *common = commonAncestor(a, b);
    // A stop that contains the other has no before or after on the screen, and places that depend
    // on scrolling prove nothing, so neither is judged.
    if (!common || common == a || common == b || scrollsUnder(a, common) || scrollsUnder(b, common))
        return {};
    const QRect ra(a->mapTo(common, QPoint(0, 0)), a->size());
    const QRect rb(b->mapTo(common, QPoint(0, 0)), b->size());
    // Two stops share a line when their heights overlap. With a at rows 0 to 29 and b at rows 10
    // to 39, 10 < 29 and 0 < 39 hold, so only left and right count between them.
    const bool sameLine = rb.top() < ra.bottom() && ra.top() < rb.bottom();
    if (sameLine && rb.right() <= ra.left())
        return QStringLiteral("goes left on its line to ");
    // Going up is a fault only when b starts left of a's right edge. From a at columns 0 to 99, a
    // step up to b starting at 120 passes as the top of the next column, while b starting at 50 is
    // reported.
    if (rb.bottom() < ra.top() && rb.left() < ra.right())
        return QStringLiteral("goes up to ");
    return {};
}

// A stop as Tab met it. Lists that reuse their rows' widgets show one widget at several
// places of their content, and a row at one place by one widget or another: the control,
// its name and its place tell the stops apart.
struct Stop {
    // Turns null if the widget is destroyed during the walk; readers check it or pass it to
    // describeControl, which prints it as gone.
    QPointer<QWidget> widget;
    QPoint place;
    // What assistive tools read for it as Tab reached it (a reused row widget reads
    // another row's later): its name and description.
    QString reads = {};
    bool operator==(const Stop &other) const
    {
        // One widget at two places is two stops: a reused row widget that now shows another row
        // must not look like a repeat.
        if (widget == other.widget)
            return place == other.place;
        // Two widgets at one place, with the same object name and class, are one stop: the row is
        // merely shown by another of the reused widgets. One missing widget makes the stops
        // differ; two missing ones were compared by place above.
        return widget && other.widget && place == other.place && widget->objectName() == other.widget->objectName() &&
               widget->metaObject() == other.widget->metaObject();
    }
};

// Where the widget lies in the content of the scroll areas around it, however scrolled.
QPoint placeOf(const QWidget *w)
{
    // Window position plus scroll offset stays constant while a pixel-scrolled area moves. A row
    // seen at y 50 with the bar at 300 gives 350, the same as at y 350 with the bar at 0. Nested
    // areas add up.
    QPoint place = w->mapTo(w->window(), QPoint(0, 0));
    for (const QWidget *p = w->parentWidget(); p; p = p->parentWidget()) {
        // Only what lies under the viewport moves with the bars; an area's own bars and headers
        // get no offset from it.
        if (const auto *area = qobject_cast<const QAbstractScrollArea *>(p); area && area->viewport()->isAncestorOf(w))
            place += QPoint(area->horizontalScrollBar()->value(), area->verticalScrollBar()->value());
    }
    return place;
}

// What one walk met. closed means the focus came back to the first stop, repeated names a later
// stop met twice, and with neither set the walk ran out of presses or lost the focus. The stop
// that closes or repeats is not added to stops.
struct Round {
    std::vector<Stop> stops;
    bool closed = false;
    QPointer<QWidget> repeated;
    // Seen as each stop took the focus: stops that are hidden, covered, out of view,
    // disabled, unnamed or kept off the round, and steps against the screen.
    QStringList sightFaults;
};

// A widget inside the control that assistive tools see as having the focus as well: the
// innermost one is what tools that follow the focus read out.
const QWidget *focusedPartInside(QAccessibleInterface *iface, int depth = 0)
{
    // The depth limit bounds the search in deep trees. Children with no visible widget are skipped
    // together with whatever is below them.
    for (int i = 0; iface && depth < 4 && i < iface->childCount(); ++i) {
        QAccessibleInterface *child = iface->child(i);
        auto *part = child ? qobject_cast<QWidget *>(child->object()) : nullptr;
        if (!part || !part->isVisible())
            continue;
        // Asks below before judging the child itself, so the innermost focused widget wins over
        // the ones that contain it.
        if (const QWidget *inner = focusedPartInside(child, depth + 1))
            return inner;
        if (child->state().focused)
            return part;
    }
    return nullptr;
}

// What a user meets as the focus comes to `now` from `before`.
void look(Round &round, const QWidget *before, const QWidget *now, const TabWalkOptions &options)
{
    QStringList &faults = round.sightFaults;
    // Ordered so that a stop gets one reason at most: a hidden widget also has an empty visible
    // region, and would otherwise be reported twice.
    if (!now->isVisible())
        faults << QStringLiteral("Tab stops at hidden %1").arg(describeControl(now));
    else if (isCovered(now))
        faults << QStringLiteral("Tab stops at covered %1").arg(describeControl(now));
    else if (now->visibleRegion().isEmpty())
        faults << QStringLiteral("Tab stops at %1 out of view").arg(describeControl(now));
    if (!now->isEnabled())
        faults << QStringLiteral("Tab stops at disabled %1").arg(describeControl(now));
    // offRound answers with the other way a key reaches the control; a non-empty answer means Tab
    // should have passed it by.
    if (const QString way = options.offRound ? options.offRound(now) : QString(); !way.isEmpty())
        faults << QStringLiteral("Tab stops at %1, which is kept off the round (%2)").arg(describeControl(now), way);
    QAccessibleInterface *iface = accessibleOf(now);
    if (const QWidget *part = focusedPartInside(accessibleOf(now)))
        faults << QStringLiteral("Tab into %1 reads as the focus on %2 inside it")
                      .arg(describeControl(now), describeControl(part));
    // A chain again, one fault at most. The name is known to be non-empty by the time the
    // description is compared, so an absent description cannot match it.
    if (nameOf(now).isEmpty())
        faults << QStringLiteral("Tab stops at %1, which has no name").arg(describeControl(now));
    else if (iface && isFiller(iface->role()))
        faults << QStringLiteral("Tab stops at %1, which is no control").arg(describeControl(now));
    else if (iface && iface->text(QAccessible::Description).trimmed().compare(nameOf(now), Qt::CaseInsensitive) == 0)
        faults << QStringLiteral("Tab stops at %1, whose description repeats its name").arg(describeControl(now));
    // Order is judged only for a step that starts and ends inside the page. The first stop has no
    // step before it and leaves here.
    const QWidget *page = options.page;
    if (!page || !before || !page->isAncestorOf(before) || !page->isAncestorOf(now))
        return;
    const QString fault = orderFault(before, now);
    if (!fault.isEmpty())
        faults << QStringLiteral("Tab from %1 %2%3").arg(describeControl(before), fault, describeControl(now));
}

Round walk(bool forward, const TabWalkOptions &options)
{
    Round round;
    QWidget *start = QApplication::focusWidget();
    // Without a focused widget there is nowhere to send keys: the round comes back empty and not
    // closed.
    if (!start)
        return round;
    // The reading is taken now and not after the walk, because a reused widget may read another
    // row by then.
    round.stops.push_back({start, placeOf(start), readingOf(start)});
    look(round, nullptr, start, options);
    for (int i = 0; i < options.limit; ++i) {
        QWidget *focused = QApplication::focusWidget();
        if (!focused)
            break;
        // The key goes to whichever widget has the focus now, so each press continues from where
        // the last one landed.
        QTest::keyClick(focused, forward ? Qt::Key_Tab : Qt::Key_Backtab);
        drainEvents(1);
        QWidget *now = QApplication::focusWidget();
        if (!now)
            break;
        // Taken after the events are drained, so scrolling caused by the focus change is already
        // in the place.
        const Stop stop{now, placeOf(now)};
        // Must come before the search below, which would find the first stop too and call a closed
        // round a repeat. A window with a single stop closes here on the first press.
        if (stop == round.stops.front()) {
            round.closed = true;
            break;
        }
        // Meeting a later stop again means the focus circles without the first one; ending here
        // names that stop instead of pressing on to the limit.
        if (std::find(round.stops.begin(), round.stops.end(), stop) != round.stops.end()) {
            round.repeated = now;
            break;
        }
        look(round, focused, now, options);
        round.stops.push_back({now, stop.place, readingOf(now)});
    }
    return round;
}

// The innermost accessible that has the focus inside the interface, none when it is itself.
QAccessibleInterface *focusedInside(QAccessibleInterface *iface)
{
    QAccessibleInterface *inner = nullptr;
    // Follows focusChild inwards and ends on null, on an interface that names itself, or on the
    // one the search began with, so those cases cannot loop forever.
    for (QAccessibleInterface *c = iface->focusChild(); c && c != inner && c != iface; c = c->focusChild())
        inner = c;
    return inner;
}

// Painted controls inside the interface (no widget of their own) that can be pressed.
void collectPainted(QAccessibleInterface *iface, QList<QAccessibleInterface *> &out, int depth = 0)
{
    // Together with the cap on children below, keeps very large or deep views from stalling the
    // test.
    if (depth > 3)
        return;
    for (int i = 0; i < iface->childCount() && i < 2000; ++i) {
        QAccessibleInterface *child = iface->child(i);
        // Children with an object of their own are left to the checks on widgets; only items that
        // exist solely as accessibles are wanted.
        if (!child || child->object())
            continue;
        const QAccessible::State state = child->state();
        if (state.disabled || state.invisible)
            continue;
        if (auto *actions = child->actionInterface();
            actions && actions->actionNames().contains(QAccessibleActionInterface::pressAction()))
            out << child;
        // Goes on below a pressable item as well, so controls nested inside it are collected too.
        collectPainted(child, out, depth + 1);
    }
}

// The arrow keys walk the stop row by row, along each row and back: what they reach.
QSet<QAccessible::Id> sweepWithArrows(QWidget *stop)
{
    QSet<QAccessible::Id> reached;
    // The arrows act on the focused control, so the focus is set here whatever the earlier checks
    // left it on.
    stop->setFocus(Qt::TabFocusReason);
    drainEvents(1);
    auto current = [stop]() -> QAccessibleInterface * {
        QAccessibleInterface *iface = accessibleOf(stop);
        return iface ? focusedInside(iface) : nullptr;
    };
    auto note = [&reached, &current] {
        // Counts the focused item and its painted parents as reached, up to the first one with an
        // object. Ids are stored because the caller looks its own list of interfaces up by id.
        for (QAccessibleInterface *c = current(); c && !c->object(); c = c->parent())
            reached.insert(QAccessible::uniqueId(c));
    };
    // 0 stands for no focused item inside, so a control that never focuses one ends each loop
    // after a single press.
    auto id = [&current] {
        QAccessibleInterface *c = current();
        return c ? QAccessible::uniqueId(c) : QAccessible::Id(0);
    };
    auto press = [stop](Qt::Key key) {
        QTest::keyClick(stop, key);
        drainEvents(1);
    };
    // From the first row's first place.
    for (Qt::Key key : {Qt::Key_Up, Qt::Key_Left}) {
        // Presses until the focused item stops changing, which marks the edge; the cap ends the
        // loop where the arrows wrap around.
        for (int step = 0; step < 200; ++step) {
            const QAccessible::Id before = id();
            press(key);
            note();
            if (id() == before)
                break;
        }
    }
    // The direction flips on each row: right along the first, down, left along the second, down.
    // Every row is thus entered at the end where the last one was left, with no need to go back to
    // its start.
    bool right = true;
    // Ends also when an arrow moves the focus out of the stop, since further keys would no longer
    // show what the stop reaches.
    for (int row = 0; row < 200 && stop->hasFocus(); ++row) {
        for (int step = 0; step < 20; ++step) {
            const QAccessible::Id before = id();
            press(right ? Qt::Key_Right : Qt::Key_Left);
            note();
            if (id() == before)
                break;
        }
        right = !right;
        // Down that leaves the same item focused means the last row was swept.
        const QAccessible::Id before = id();
        press(Qt::Key_Down);
        note();
        if (id() == before)
            break;
    }
    return reached;
}

// A button of an exclusive group takes Tab only while chosen; the arrow keys move the
// choice (and the focus) along the group from the one that is a stop.
bool reachedInGroup(QAbstractButton *button, const QSet<const QWidget *> &stops)
{
    // Members come from an exclusive QButtonGroup or, failing that, from the buttons directly
    // under the same parent when this one is auto-exclusive. A checkable button in neither has no
    // members and so counts as not reached.
    const QButtonGroup *group = button->group();
    QList<QAbstractButton *> members;
    if (group && group->exclusive())
        members = group->buttons();
    else if (button->autoExclusive() && button->parentWidget())
        members = button->parentWidget()->findChildren<QAbstractButton *>(Qt::FindDirectChildrenOnly);
    QAbstractButton *stop = nullptr;
    for (QAbstractButton *member : members)
        if (stops.contains(member))
            stop = member;
    // No member is a Tab stop, so the arrow keys have nowhere to start from.
    if (!stop)
        return false;
    bool reached = false;
    // Tries both directions from the stop, because a group need not wrap around: a button left of
    // the stop may answer only to Left. As many presses as members are enough for one full lap.
    for (Qt::Key key : {Qt::Key_Right, Qt::Key_Left}) {
        stop->setFocus(Qt::TabFocusReason);
        for (int i = 0; i < members.size() && !reached; ++i) {
            QTest::keyClick(QApplication::focusWidget(), key);
            drainEvents(1);
            reached = QApplication::focusWidget() == button;
        }
    }
    // The arrows moved the choice, so clicking the stop puts it back for the checks that follow.
    // The click also runs whatever is connected to the button.
    stop->click();
    drainEvents(1);
    return reached;
}

// Accessibles of widgets that something covers: assistive tools must not read them out.
void collectCoveredAccessibles(QAccessibleInterface *iface, QStringList &faults, int depth = 0)
{
    if (!iface || depth > 60)
        return;
    for (int i = 0; i < iface->childCount(); ++i) {
        QAccessibleInterface *child = iface->child(i);
        if (!child)
            continue;
        auto *w = qobject_cast<QWidget *>(child->object());
        // Hidden widgets, separate windows and painted items are passed over together with what
        // lies below them.
        if (!w || !w->isVisible() || w->isWindow())
            continue;
        if (isCovered(w)) {
            faults << QStringLiteral("assistive tools see %1 under a cover").arg(describeControl(w));
            // One fault for the covered widget is enough; its children are not listed one by one.
            continue;
        }
        collectCoveredAccessibles(child, faults, depth + 1);
    }
}

} // namespace

int focusedItemsInside(QWidget *control)
{
    QAccessibleInterface *iface = accessibleOf(control);
    int focused = 0;
    // Looks at direct children only, and at those with no object, so a focused editor widget in a
    // cell is not counted.
    for (int i = 0; iface && i < iface->childCount(); ++i) {
        QAccessibleInterface *child = iface->child(i);
        if (child && !child->object() && child->state().focused)
            ++focused;
    }
    return focused;
}

QString describeControl(const QWidget *w)
{
    // Callers pass pointers that may have turned null during the walk, so a message can still be
    // built.
    if (!w)
        return QStringLiteral("<gone>");
    return QStringLiteral("\"%1\" (%2, %3)")
        .arg(nameOf(w), w->objectName(), QString::fromLatin1(w->metaObject()->className()));
}

QString errorTieFault(QWidget *field, const QString &text)
{
    QAccessibleInterface *iface = accessibleOf(field);
    if (!iface)
        return QStringLiteral("%1 has no accessible").arg(describeControl(field));
    // The comparison is exact, blanks included. With an empty text the description must be empty
    // too, which is how a cleared error is checked.
    if (iface->text(QAccessible::Description) != text)
        return QStringLiteral("%1 is described as \"%2\"")
            .arg(describeControl(field), iface->text(QAccessible::Description));
    if (text.isEmpty())
        return {};
    // The label must be shown and carry this very text: a hidden line, or one still showing an
    // older message, does not count.
    for (const auto &[other, relation] : iface->relations(QAccessible::Label)) {
        auto *line = qobject_cast<QLabel *>(other->object());
        if (line && line->isVisible() && line->text() == text)
            return {};
    }
    return QStringLiteral("no shown line reading \"%1\" is tied to %2").arg(text, describeControl(field));
}

QString fieldLabelFault(const QWidget *field)
{
    // Buttons, lists and missing widgets are not faults here, so fieldLabelFaults can be given
    // every stop of a round.
    if (!field || !isField(field))
        return {};
    if (auto *box = qobject_cast<const QCheckBox *>(field))
        return box->text().trimmed().isEmpty() ? QStringLiteral("%1 shows no text").arg(describeControl(field))
                                               : QString();
    QAccessibleInterface *iface = accessibleOf(field);
    if (!iface)
        return QStringLiteral("%1 has no accessible").arg(describeControl(field));
    // The name set on the widget itself, which may be empty; the accessible's name could have been
    // derived from other sources such as the label.
    const QString own = field->accessibleName().trimmed();
    QStringList shown;
    for (const auto &[other, relation] : iface->relations(QAccessible::Label)) {
        auto *label = qobject_cast<QLabel *>(other->object());
        if (label && label->isVisible() && !label->text().trimmed().isEmpty())
            shown << label->text().trimmed();
    }
    // With no shown label, a line edit still passes if its placeholder equals its own name; an
    // empty name does not.
    if (shown.isEmpty()) {
        auto *edit = qobject_cast<const QLineEdit *>(field);
        if (edit && !own.isEmpty() && edit->placeholderText().trimmed() == own)
            return {};
        return QStringLiteral("%1 has no shown label tied to it").arg(describeControl(field));
    }
    // A name may set the label in its context ("Anne İsim" under "İsim"), never leave it out.
    const bool named = own.isEmpty() || std::any_of(shown.cbegin(), shown.cend(), [&own](QString label) {
                           // A trailing asterisk is not part of the name: "İsim *" becomes "İsim",
                           // which "Anne İsim" contains. One matching label is enough, and a field
                           // with no name of its own passes without this test.
                           if (label.endsWith(QLatin1Char('*')))
                               label.chop(1);
                           return own.contains(label.trimmed());
                       });
    if (!named)
        return QStringLiteral("%1 is named \"%2\" but labelled \"%3\"")
            .arg(describeControl(field), own, shown.join(QStringLiteral("\", \"")));
    return {};
}

QStringList fieldLabelFaults(const std::vector<QPointer<QWidget>> &controls)
{
    QStringList faults;
    for (const QPointer<QWidget> &control : controls)
        if (const QString fault = fieldLabelFault(control); !fault.isEmpty())
            faults << fault;
    return faults;
}

bool isCovered(const QWidget *widget)
{
    // The middle point is carried up through each parent's coordinates, so a cover over any
    // ancestor is found as well as one right beside the control.
    QPoint at = widget->rect().center();
    for (const QWidget *child = widget; child && !child->isWindow(); child = child->parentWidget()) {
        const QWidget *parent = child->parentWidget();
        if (!parent)
            break;
        // A control scrolled out of view is covered where its scroll area shows its edge.
        at = child->mapToParent(at);
        // Pulls a point outside the parent to its nearest edge: y 500 in a parent 200 high becomes
        // 199. The inner max keeps the range valid for a parent of zero size.
        at.setX(std::clamp(at.x(), 0, std::max(0, parent->width() - 1)));
        at.setY(std::clamp(at.y(), 0, std::max(0, parent->height() - 1)));
        const QObjectList &siblings = parent->children();
        // Qt stacks siblings in the order of the children list, later ones on top, so only those
        // after this child can cover it.
        for (qsizetype i = siblings.indexOf(const_cast<QWidget *>(child)) + 1; i < siblings.size(); ++i) {
            const auto *above = qobject_cast<const QWidget *>(siblings[i]);
            if (above && !above->isWindow() && above->isVisible() &&
                !above->testAttribute(Qt::WA_TransparentForMouseEvents) && above->geometry().contains(at))
                return true;
        }
    }
    return false;
}

std::vector<QPointer<QWidget>> tabRound(bool forward, int limit)
{
    TabWalkOptions options;
    options.limit = limit;
    std::vector<QPointer<QWidget>> stops;
    // Only the order is wanted, so the faults seen on the way are dropped. Binding the loop to the
    // member keeps the temporary Round alive until the loop ends.
    for (const Stop &stop : walk(forward, options).stops)
        stops.push_back(stop.widget);
    return stops;
}

QStringList tabRoundFaults(QWidget *window, const TabWalkOptions &options)
{
    QStringList faults;
    QWidget *start = QApplication::focusWidget();
    // The caller must have put the focus on a control of this window; otherwise the keys would
    // walk some other window.
    if (!start || start->window() != window) {
        faults << QStringLiteral("nothing in the window has the focus");
        return faults;
    }
    const Round forward = walk(true, options);
    faults << forward.sightFaults;
    std::vector<QPointer<QWidget>> stops;
    for (const Stop &stop : forward.stops)
        stops.push_back(stop.widget);
    // Filled right after the forward walk, so the caller gets the stops even when faults follow.
    if (options.reached)
        *options.reached = stops;
    // A repeat leaves closed false as well, so it is asked first and only one of the two messages
    // appears.
    if (forward.repeated)
        faults << QStringLiteral("Tab comes to %1 a second time before the round closes")
                      .arg(describeControl(forward.repeated));
    else if (!forward.closed)
        faults << QStringLiteral("Tab does not come back to %1 after %2 presses")
                      .arg(describeControl(start))
                      .arg(options.limit);

    // Fields say whose they are: no two of the round share a name.
    {
        // Counted once per stop, so a reused row widget met at several places counts each time,
        // under the name it has now.
        QHash<QString, int> fields;
        for (const QPointer<QWidget> &stop : stops)
            if (stop && isField(stop))
                ++fields[nameOf(stop)];
        for (auto it = fields.cbegin(); it != fields.cend(); ++it)
            if (it.value() > 1)
                faults << QStringLiteral("%1 fields are named \"%2\"").arg(it.value()).arg(it.key());
    }

    // Controls say whose they are: no two stops read the same (name and description), so
    // a button repeated on every row tells its row.
    {
        QHash<QString, int> readings;
        // Uses the text stored during the walk. Empty readings are left out, since look() has
        // already reported a stop without a name.
        for (const Stop &stop : forward.stops)
            if (stop.widget && !stop.reads.isEmpty())
                ++readings[stop.reads];
        for (auto it = readings.cbegin(); it != readings.cend(); ++it)
            if (it.value() > 1)
                faults << QStringLiteral("%1 controls read \"%2\"").arg(it.value()).arg(it.key());
    }

    // Every enabled control in view is reached; every button part of one has a name.
    const QSet<const QWidget *> reached(stops.begin(), stops.end());
    // Checkable buttons wait until the scan is over, because testing them moves the focus and
    // clicks; the pointers are guarded in case that destroys one.
    QList<QPointer<QAbstractButton>> grouped;
    for (QWidget *w : window->findChildren<QWidget *>()) {
        if (w->isWindow() || !w->isVisible() || !w->isEnabled() || isCovered(w))
            continue;
        const bool part = isPartOfControl(w, window);
        if (part) {
            if (qobject_cast<QAbstractButton *>(w) && nameOf(w).isEmpty())
                faults << QStringLiteral("%1 in %2 has no name")
                              .arg(describeControl(w), describeControl(w->parentWidget()));
            continue;
        }
        // Either test is enough to expect a stop: a button whose focus policy refuses Tab is still
        // a control the user must reach. Widgets with a focus proxy are left out, as the proxy
        // takes the focus for them.
        if (!(isControlClass(w) || takesTab(w)) || w->focusProxy() || reached.contains(w))
            continue;
        if (options.offRound && !options.offRound(w).isEmpty())
            continue;
        if (auto *button = qobject_cast<QAbstractButton *>(w); button && button->isCheckable()) {
            grouped << button;
            continue;
        }
        faults << QStringLiteral("Tab never reaches %1").arg(describeControl(w));
    }
    for (const QPointer<QAbstractButton> &button : grouped) {
        if (button && !reachedInGroup(button, reached))
            faults << QStringLiteral("Tab never reaches %1").arg(describeControl(button));
    }

    // Shift+Tab walks the same round back.
    if (forward.closed && !forward.repeated) {
        // The group checks may have moved the focus, and the walk back must begin where the first
        // one did.
        start->setFocus(Qt::TabFocusReason);
        drainEvents(1);
        TabWalkOptions back = options;
        // Without a page the order on the screen is not judged; walking back would make each sound
        // step look like a fault.
        back.page = nullptr;
        const Round backward = walk(false, back);
        std::vector<Stop> expected{forward.stops.front()};
        // Stops A B C D are expected back as A D C B: the first stop leads, the rest follow
        // reversed, and rend() - 1 leaves out the A already placed.
        expected.insert(expected.end(), forward.stops.rbegin(), forward.stops.rend() - 1);
        // Runs to the longer of the two lists and fills the shorter with empty stops, so a round
        // that ends early or goes on too long shows up as a difference.
        for (std::size_t i = 0; i < std::max(expected.size(), backward.stops.size()); ++i) {
            const Stop want = i < expected.size() ? expected[i] : Stop{};
            const Stop got = i < backward.stops.size() ? backward.stops[i] : Stop{};
            if (!(want == got)) {
                faults << QStringLiteral("Shift+Tab reaches %1 at %2,%3 where Tab came from %4 at %5,%6")
                              .arg(describeControl(got.widget))
                              .arg(got.place.x())
                              .arg(got.place.y())
                              .arg(describeControl(want.widget))
                              .arg(want.place.x())
                              .arg(want.place.y());
                // No stop at this place means the walk back had already ended, and this adds how.
                if (!got.widget)
                    faults << (backward.repeated ? QStringLiteral("Shift+Tab comes to %1 a second time")
                                                       .arg(describeControl(backward.repeated))
                                                 : QStringLiteral("Shift+Tab closes its round early"));
                // Only the first difference is reported; one missing stop shifts the ones after
                // it.
                break;
            }
        }
    }

    // Painted controls are reached with the arrow keys inside their stop.
    for (const QPointer<QWidget> &stop : stops) {
        if (!stop)
            continue;
        QAccessibleInterface *iface = accessibleOf(stop);
        QList<QAccessibleInterface *> painted;
        if (iface)
            collectPainted(iface, painted);
        // Controls without painted buttons are spared the sweep, which presses many keys.
        if (painted.isEmpty())
            continue;
        const QSet<QAccessible::Id> arrows = sweepWithArrows(stop);
        for (QAccessibleInterface *control : painted) {
            if (!arrows.contains(QAccessible::uniqueId(control)))
                faults << QStringLiteral("no key reaches \"%1\" inside %2")
                              .arg(control->text(QAccessible::Name), describeControl(stop));
        }
    }

    collectCoveredAccessibles(accessibleOf(window), faults);
    // Leaves the focus where the caller had it before the checks moved it.
    if (start)
        start->setFocus(Qt::TabFocusReason);
    drainEvents(1);
    return faults;
}

} // namespace kav::test
