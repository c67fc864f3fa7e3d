/*
 * Builds the WhatsApp workspace and the dialog frame that can hold it, keeping what is on screen
 * in step with the data providers. A zero timer starts it once it stands in a window: it then
 * connects to the providers, and their changes are gathered into one queued rebuild. A rebuild
 * makes a new body from current state and swaps it in, carrying over the message editor, the
 * student list, the scroll position and the focus. In the wide dialog only the conversation is
 * swapped. Student rows are prepared on a pool thread and accepted only from the newest run. The
 * busy flag and the pending record decide whether the frame may close.
 */
#include "features/whatsapp/whatsapp_workspace.h"

#include "app/progress_indicator.h"
#include "core/providers/provider_scope.h"
#include "core/support/work_pool.h"
#include "core/widgets/async_value.h"
#include "core/widgets/confirm_dialog.h"
#include "core/widgets/field_parts.h"
#include "core/widgets/navigator.h"
#include "core/widgets/screen_guard.h"
#include "core/widgets/snack_bar.h"
#include "core/widgets/surface_card.h"
#include "core/widgets/text_scale.h"
#include "core/widgets/theme.h"
#include "features/whatsapp/whatsapp_avatar.h"
#include "features/whatsapp/whatsapp_message_editor.h"
#include "features/whatsapp/whatsapp_student_list.h"

#include <QApplication>
#include <QEvent>
#include <QFutureWatcher>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedLayout>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

namespace kav {

namespace {

QLabel *centred(const QString &text, QWidget *parent = nullptr)
{
    auto *label = new QLabel(text, parent);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    label->setAccessibleName(text);
    Theme::setTextRole(label, TextRole::Muted);
    return label;
}

// A focus in the part that went stays on a kept part shown in `now`, else it moves to the
// first control of `now`.
void refocus(QWidget *now, const QPointer<QWidget> &focused)
{
    // Asks whether the focused widget would show once its ancestor does, as the ancestor itself
    // need not be on screen yet. A part parked outside the new body fails the ancestor test, so
    // the first control takes the focus instead.
    if (focused && now->isAncestorOf(focused) && focused->isVisibleTo(now))
        focused->setFocus(Qt::OtherFocusReason);
    else if (QWidget *first = Navigator::firstTabStopWithin(now))
        first->setFocus(Qt::OtherFocusReason);
}

} // namespace

// ---- the dialog frame ----

// Draws the scrim and places the card (or the full page on small windows) with the title
// bar over the workspace.
class WhatsappWorkspaceFrame : public QWidget {
public:
    // The workspace arrives without a parent and is handed to the card, which then owns it. Its
    // provider hookup waits for a later turn of the event loop, which leaves time to put the frame
    // in a window first.
    explicit WhatsappWorkspaceFrame(WhatsappWorkspace *workspace)
        : m_workspace(workspace)
    {
        setObjectName(QStringLiteral("whatsapp-workspace-dialog"));
        m_card = surfaceCard(QStringLiteral("whatsapp-workspace-card"), this);
        auto *column = new QVBoxLayout(m_card);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        auto *bar = new QWidget(m_card);
        auto *row = new QHBoxLayout(bar);
        row->setContentsMargins(spacing::lg, spacing::sm, spacing::sm, spacing::sm);
        m_title = new QLabel(QStringLiteral("WhatsApp Sohbetleri"), bar);
        m_title->setObjectName(QStringLiteral("whatsapp-workspace-title"));
        Theme::setTextRole(m_title, TextRole::Title);
        m_title->setMinimumWidth(0);
        // The ignored width lets a narrow card clip the title instead of being forced wider by its
        // text.
        m_title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        row->addWidget(m_title, 1);
        m_close = new QToolButton(bar);
        m_close->setObjectName(QStringLiteral("whatsapp-workspace-close"));
        m_close->setText(QStringLiteral("✕"));
        m_close->setToolTip(QStringLiteral("Kapat"));
        m_close->setAccessibleName(QStringLiteral("Kapat"));
        m_close->setAutoRaise(true);
        row->addWidget(m_close);
        column->addWidget(bar);
        auto *line = new QFrame(m_card);
        line->setFrameShape(QFrame::HLine);
        line->setFixedHeight(1);
        column->addWidget(line);
        workspace->setParent(m_card);
        column->addWidget(workspace, 1);
        connect(m_close, &QToolButton::clicked, this, [this] { requestClose(); });
        connect(workspace, &WhatsappWorkspace::closingStateChanged, this, [this] { refresh(); });
        refresh();
    }

    QToolButton *closeButton() const { return m_close; }
    bool isFullScreen() const { return m_fullScreen; }

    // The close button and Escape: refused while busy; asks first while a confirmed message
    // still waits to be stored, so it is not lost without a word.
    QCoro::Task<> requestClose()
    {
        // The asking flag keeps a second press of Escape from stacking another question on the one
        // already open.
        if (!m_workspace || m_workspace->isBusy() || m_asking)
            co_return;
        // The frame can be destroyed while the question is open, so after the wait no member may
        // be touched before this pointer is checked.
        QPointer<WhatsappWorkspaceFrame> self(this);
        if (m_workspace->hasPendingRecord()) {
            Navigator *navigator = Navigator::of(this);
            if (!navigator)
                co_return;
            m_asking = true;
            ConfirmOptions options;
            options.title = QStringLiteral("Kaydedilmemiş Mesaj");
            options.message = QStringLiteral("Gönderildiğini onayladığınız mesaj henüz geçmişe kaydedilmedi. "
                                             "Kapatırsanız bu kayıt kaybolur.");
            options.confirmText = QStringLiteral("Kaydetmeden Kapat");
            options.cancelText = QStringLiteral("Vazgeç");
            options.destructive = true;
            const bool close = co_await confirmDialog(*navigator, options);
            if (!self)
                co_return;
            m_asking = false;
            // The state is read again after the answer, because work may have started or the
            // workspace may have gone in the meantime.
            if (!close || !m_workspace || m_workspace->isBusy())
                co_return;
        }
        if (Navigator *navigator = Navigator::of(this))
            navigator->popRoute(this);
    }

    // Runs on each change of closing state, on showing, and once the overlay is up: in the
    // constructor the frame has no parent yet, so the later calls are the ones that can register
    // the guard.
    void refresh()
    {
        const bool busy = m_workspace && m_workspace->isBusy();
        m_close->setEnabled(!busy);
        if (Navigator *navigator = Navigator::of(this)) {
            QPointer<WhatsappWorkspace> ws = m_workspace;
            // The guard reads the state when it is called, not when it is set. It also refuses for
            // a pending record, where the close button would ask. It holds the workspace weakly
            // and lets the route go if the workspace no longer exists.
            navigator->setPopGuard(this, [ws] { return !ws || (!ws->isBusy() && !ws->hasPendingRecord()); });
        }
    }

protected:
    void resizeEvent(QResizeEvent *) override { place(); }
    void showEvent(QShowEvent *) override
    {
        refresh();
        place();
    }
    void paintEvent(QPaintEvent *) override
    {
        // The card covers the whole frame here, so a scrim would not be seen.
        if (m_fullScreen)
            return;
        QPainter p(this);
        p.fillRect(rect(), Theme::scheme().scrim);
    }
    void keyPressEvent(QKeyEvent *event) override
    {
        // Escape is consumed even when closing is refused, so it does not travel on to a parent
        // widget.
        if (event->key() == Qt::Key_Escape) {
            requestClose();
            return;
        }
        QWidget::keyPressEvent(event);
    }

private:
    // Otherwise the card keeps 16 at the top and bottom, at least 16 at the sides, and is at most
    // 1440 wide. A 1600 by 900 frame gives a card 1440 wide at x 80 and 868 high; a 1000 by 700
    // frame gives 968 wide at x 16 and 668 high.
    void place()
    {
        // A window under 900 wide or 500 high is covered whole.
        m_fullScreen = width() < 900 || height() < 500;
        if (m_fullScreen) {
            m_card->setGeometry(rect());
        } else {
            const int w = std::min(width() - 32, 1440);
            m_card->setGeometry((width() - w) / 2, 16, w, height() - 32);
        }
        update();
    }

    QPointer<WhatsappWorkspace> m_workspace;
    QWidget *m_card;
    QLabel *m_title;
    QToolButton *m_close;
    bool m_fullScreen = false;
    bool m_asking = false;
};

// The context may be the navigator itself or a widget inside one. With neither, the task completes
// at once and nothing is created.
QCoro::Task<> showWhatsappWorkspace(QWidget *context, std::optional<QString> studentId)
{
    Navigator *navigator = qobject_cast<Navigator *>(context);
    if (!navigator && context)
        navigator = Navigator::of(context);
    if (!navigator)
        co_return;
    WhatsappWorkspace::Config config;
    config.studentId = std::move(studentId);
    config.initialTemplate = QStringLiteral("payment");
    config.embedded = false;
    auto *workspace = new WhatsappWorkspace(config);
    auto *frame = new WhatsappWorkspaceFrame(workspace);
    // Its messages show over its own scrim: no page under it has a bar that would be seen.
    ProviderScope *scope = ProviderScope::of(navigator);
    new SnackBarHost(frame, scope ? &scope->clock() : nullptr);
    // Showing comes before the refresh, which needs the navigator above the frame to set the pop
    // guard. The route is awaited last, so the caller resumes only when it ends.
    auto route = navigator->showOverlay(frame);
    frame->refresh();
    co_await std::move(route);
}

// ---- the workspace ----

WhatsappWorkspace::WhatsappWorkspace(Config config, QWidget *parent)
    : QWidget(parent)
    , m_config(std::move(config))
    , _studentId(m_config.studentId)
    , _template(m_config.initialTemplate)
{
    setObjectName(m_config.embedded && m_config.studentId ? QStringLiteral("student-whatsapp-") + *m_config.studentId
                                                          : QStringLiteral("whatsapp-workspace"));
    m_stack = new QStackedLayout(this);
    m_stack->setContentsMargins(0, 0, 0, 0);
    // The providers are found through the window; wait until the widget stands in it.
    QTimer::singleShot(0, this, [this] { attach(); });
}

WhatsappWorkspace::~WhatsappWorkspace() = default;

// Both limits are inclusive: 1150 at scale 1.3 is wide, 1149 or a scale of 1.31 is not. Inside a
// card, at least 32 narrower than its window, this takes a window at least 1182 wide.
bool WhatsappWorkspace::wideLayout(int width, double scale)
{
    return width >= 1150 && scale <= 1.3;
}

ProviderScope *WhatsappWorkspace::scope() const
{
    return ProviderScope::of(this);
}

void WhatsappWorkspace::attach()
{
    ProviderScope *s = scope();
    if (m_attached || !s)
        return;
    // Set before the connections are made, so that a second call cannot connect everything twice.
    m_attached = true;
    // Sizes that arrived before this point were only recorded, so the layout is settled here for
    // the first body.
    m_wide = wideLayout(width(), widgetTextScale(this));
    // Only the dialog draws the student list. An embedded workspace follows its one student
    // instead, in watchStudent.
    if (!m_config.embedded) {
        connect(&s->studentsProvider(), &StreamProviderBase::changed, this, [this] { scheduleRebuild(); });
        connect(&s->schoolsProvider(), &StreamProviderBase::changed, this, [this] { scheduleRebuild(); });
    }
    connect(&s->servicesProvider(), &StreamProviderBase::changed, this, [this] { scheduleRebuild(); });
    if (_studentId)
        watchStudent(*_studentId);
    if (Navigator *navigator = Navigator::of(this))
        connect(navigator, &Navigator::depthChanged, this, [this] { tellIfClosedUnstored(); });
    rebuild();
}

// Replaces the subscriptions of the previous student. The watch object is the context of these
// connections, so deleting it drops them all together and an earlier student can no longer trigger
// a rebuild.
void WhatsappWorkspace::watchStudent(const QString &studentId)
{
    ProviderScope *s = scope();
    if (!s)
        return;
    delete m_studentWatch;
    auto *watch = new QObject(this);
    m_studentWatch = watch;
    auto follow = [this, watch](StreamProviderBase &p) {
        connect(&p, &StreamProviderBase::changed, watch, [this] { scheduleRebuild(); });
    };
    // The dialog needs no separate student provider, since it takes the student's record from the
    // full list.
    if (m_config.embedded)
        follow(s->studentProvider(studentId));
    follow(s->guardiansProvider(studentId));
    follow(s->enrollmentsProvider(studentId));
    follow(s->paymentsProvider(studentId));
    follow(s->attendanceProvider(studentId));
    // The history comes after the rest on a first show: it changes only its own part.
    connect(&s->whatsappHistoryProvider(studentId), &StreamProviderBase::changed, watch, [this] {
        // With a rebuild already queued the history is not refreshed by itself, as the new body
        // will include it. Otherwise the partial refresh is tried first, and a full rebuild
        // follows only if it reports that it could not be done.
        if (m_rebuildQueued || !refreshHistory())
            scheduleRebuild();
    });
}

void WhatsappWorkspace::scheduleRebuild()
{
    // Deferred: a choice in a drop-down must not delete the drop-down inside its own signal.
    if (m_rebuildQueued)
        return;
    m_rebuildQueued = true;
    QTimer::singleShot(0, this, [this] {
        // Cleared before rebuilding, so that a change raised during the rebuild queues another one
        // instead of being dropped. Several changes within one turn still cost a single rebuild.
        m_rebuildQueued = false;
        rebuild();
    });
}

// Only crossing the layout limit rebuilds: going from 1200 to 1160 wide does nothing here, going
// on to 1100 switches to the narrow layout.
void WhatsappWorkspace::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    const bool wide = wideLayout(event->size().width(), widgetTextScale(this));
    if (wide != m_wide && m_attached) {
        m_wide = wide;
        scheduleRebuild();
    }
    m_wide = wide;
}

// Order matters: the scroll offset and focus are read while the old body is whole, kept parts are
// taken out next, the new body is then built, and the old one goes last.
void WhatsappWorkspace::rebuild()
{
    ProviderScope *s = scope();
    if (!s)
        return;
    // Read only when a conversation is shown. While the list or a placeholder stands in its place,
    // the last offset is kept.
    if (m_conversationScroll)
        m_conversationOffset = m_conversationScroll->verticalScrollBar()->value();
    m_conversationScroll = nullptr;
    m_historyColumn = nullptr;
    m_historyParts.clear();
    // Taking the kept parts out below moves a focus they hold elsewhere (the close button):
    // it is given back once they are in the new body.
    const QPointer<QWidget> focused = QApplication::focusWidget();
    const bool focusInBody = focused && m_body && m_body->isAncestorOf(focused);
    // The editor and the student list outlive the rebuild; everything else is built anew.
    if (m_editor)
        m_editor->setParent(nullptr);
    // The cheaper path is tried once the editor is detached, because either path may put it in a
    // new conversation.
    if (rebuildWideConversation(focused, focusInBody)) {
        restoreConversationOffset();
        return;
    }
    // A list in the body that goes is parked under the workspace; parked, it stays there.
    if (m_listPanel && m_listPanel->parentWidget() != this)
        m_listPanel->setParent(this);
    QWidget *body = nullptr;
    if (m_config.embedded) {
        // An embedded workspace must have been given a student id, since it is read here as
        // present. An error is checked first and wins over a value. Then an absent outer value
        // means still loading, and an empty inner one means there is no such student.
        const auto state = AsyncValue<std::optional<db::Student>>::fromProvider(s->studentProvider(*_studentId));
        if (state.hasError())
            body = centred(QStringLiteral("Öğrenci bilgileri yüklenemedi."), this);
        else if (!state.value())
            body = createSpinnerPage(this);
        else if (!*state.value())
            body = centred(QStringLiteral("Öğrenci bulunamadı."), this);
        else
            body = _conversation(**state.value(), m_wide, this);
    } else {
        body = buildDialogBody(this);
    }
    // An editor still without a parent was not taken into the new body, for example when that is
    // an error text or a spinner. Nothing else owns it, so it is deleted here and the guarded
    // pointer becomes null.
    if (m_editor && !m_editor->parent())
        delete m_editor;
    // A list still parked here belongs to no layout and would otherwise be drawn over the body.
    if (m_listPanel && m_listPanel->parentWidget() == this)
        m_listPanel->hide();
    QWidget *old = m_body;
    m_body = body;
    if (!old && m_stack->count() == 0) {
        // The first body is shown on the next turn of the loop: made and laid out in one turn
        // it held the thread too long, and nothing stands in its place meanwhile.
        QTimer::singleShot(0, body, [this, body] {
            // Another rebuild may have run before this turn and replaced or already added the
            // body. The body is also the timer's context, so deleting it cancels the call.
            if (m_body != body || m_stack->indexOf(body) >= 0)
                return;
            m_stack->addWidget(body);
            m_stack->setCurrentWidget(body);
        });
    } else {
        m_stack->addWidget(body);
        m_stack->setCurrentWidget(body);
    }
    // The new body is already current, so the stack is not left empty between the two. Deletion is
    // deferred because setBusy rebuilds at once, and code further up the call stack may still be
    // using a control of the old body.
    if (old) {
        m_stack->removeWidget(old);
        if (focusInBody)
            refocus(body, focused);
        old->hide();
        old->deleteLater();
    }
    restoreConversationOffset();
}

// A scroll bar clamps to its range, and fresh content has no full range until it is laid out: an
// offset of 600 set now could end as 0. The value is therefore applied on the next turn, if that
// scroll area still exists.
void WhatsappWorkspace::restoreConversationOffset()
{
    if (!m_conversationScroll)
        return;
    const int offset = m_conversationOffset;
    QPointer<QScrollArea> scroll = m_conversationScroll;
    QTimer::singleShot(0, this, [scroll, offset] {
        if (scroll)
            scroll->verticalScrollBar()->setValue(offset);
    });
}

// Empty both when no student is chosen and when the chosen id is no longer in the list. The result
// is a copy, so it stays valid if the provider replaces its list.
std::optional<db::Student> WhatsappWorkspace::selectedStudent(const std::vector<db::Student> &students) const
{
    if (!_studentId)
        return std::nullopt;
    for (const db::Student &st : students)
        if (st.id == *_studentId)
            return st;
    return std::nullopt;
}

// Swaps the conversation inside the wide row and returns true, or returns false, leaving the body
// as it was, for the full rebuild to run. It applies only while the body in place is that row and
// the layout is still wide.
bool WhatsappWorkspace::rebuildWideConversation(const QPointer<QWidget> &focused, bool focusInBody)
{
    // The list moved out of the body and back was styled and measured again, row by row.
    if (m_config.embedded || !m_wide || !m_wideRow || m_body != m_wideRow || !m_wideConversation)
        return false;
    // An error or missing data is left to the full rebuild, which shows the matching text or a
    // spinner.
    const auto &provider = scope()->studentsProvider();
    if (provider.hasError() || !provider.hasData() || !provider.value())
        return false;
    const std::optional<db::Student> selected = selectedStudent(*provider.value());
    QWidget *old = m_wideConversation;
    QWidget *conversation =
        selected ? _conversation(*selected, true, m_wideRow) : centred(QStringLiteral("Bir öğrenci seçin."), m_wideRow);
    if (m_editor && !m_editor->parent())
        delete m_editor;
    // The layout hands back the item that held the old widget, and the caller must delete it. The
    // old widget itself is untouched by this and is removed further down.
    delete m_wideRow->layout()->replaceWidget(old, conversation);
    m_wideConversation = conversation;
    // A child added to a parent that is already visible stays hidden until it is shown.
    conversation->show();
    // The rebuild may have come from a change in the students or schools, so the kept list is
    // brought up to date too.
    fillStudentList();
    m_search->setEnabled(!m_busy);
    m_list->setEnabled(!m_busy);
    if (focusInBody)
        refocus(m_wideRow, focused);
    old->hide();
    old->deleteLater();
    return true;
}

QWidget *WhatsappWorkspace::buildDialogBody(QWidget *parent)
{
    ProviderScope *s = scope();
    // The provider's own list: a copy of a large centre's students at every rebuild held
    // the UI thread.
    const auto &provider = s->studentsProvider();
    if (provider.hasError())
        return centred(QStringLiteral("Öğrenci listesi yüklenemedi."), parent);
    const std::shared_ptr<const std::vector<db::Student>> students = provider.hasData() ? provider.value() : nullptr;
    if (!students)
        return createSpinnerPage(parent);
    const std::optional<db::Student> selected = selectedStudent(*students);
    if (!m_wide) {
        // The narrow layout shows one side at a time. A chosen student who has disappeared from
        // the data leads back to the list.
        if (m_showList || !selected) {
            auto *holder = new QWidget(parent);
            auto *l = new QVBoxLayout(holder);
            l->setContentsMargins(0, 0, 0, 0);
            // The whole width, also after the wide layout held the list at its column's.
            QWidget *list = buildStudentList(holder);
            list->setMinimumWidth(0);
            list->setMaximumWidth(QWIDGETSIZE_MAX);
            l->addWidget(list);
            return holder;
        }
        return _conversation(*selected, false, parent);
    }
    auto *row = new QWidget(parent);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    QWidget *list = buildStudentList(row);
    list->setFixedWidth(280);
    layout->addWidget(list);
    auto *divider = new QFrame(row);
    divider->setFrameShape(QFrame::VLine);
    divider->setFixedWidth(1);
    layout->addWidget(divider);
    QWidget *conversation =
        selected ? _conversation(*selected, true, row) : centred(QStringLiteral("Bir öğrenci seçin."), row);
    layout->addWidget(conversation, 1);
    // Remembered so that the next rebuild can recognise this row as the body and replace only its
    // conversation.
    m_wideRow = row;
    m_wideConversation = conversation;
    return row;
}

// Builds the panel on first use and afterwards only moves it, so the search text, the rows and the
// list's scroll position carry over. Should the panel have been deleted, the guarded pointer is
// null and the whole set is made again.
QWidget *WhatsappWorkspace::buildStudentList(QWidget *parent)
{
    if (m_listPanel)
        m_listPanel->setParent(parent);
    if (!m_listPanel) {
        auto *panel = new QWidget(parent);
        auto *column = new QVBoxLayout(panel);
        column->setContentsMargins(spacing::md, spacing::md, spacing::md, spacing::md);
        column->setSpacing(spacing::sm);
        auto *label = new QLabel(QStringLiteral("Öğrenci ara"), panel);
        Theme::setTextRole(label, TextRole::Caption);
        column->addWidget(label);
        m_search = new QLineEdit(panel);
        m_search->setObjectName(QStringLiteral("whatsapp-search"));
        m_search->setPlaceholderText(QStringLiteral("Ad, okul veya sınıf"));
        m_search->setAccessibleName(QStringLiteral("Öğrenci ara"));
        enableClearButton(m_search);
        addSearchIcon(m_search, QIcon::fromTheme(QStringLiteral("edit-find")));
        label->setBuddy(m_search);
        column->addWidget(m_search);
        connect(m_search, &QLineEdit::textChanged, this, [this](const QString &text) {
            m_searchText = text;
            fillStudentList();
        });
        m_listModel = new WhatsappStudentListModel(panel);
        m_list = new QListView(panel);
        m_list->setObjectName(QStringLiteral("whatsapp-students"));
        m_list->setAccessibleName(QStringLiteral("Öğrenciler"));
        m_list->setModel(m_listModel);
        m_list->setIconSize(QSize(36, 36));
        m_list->setItemDelegate(new WhatsappStudentRowDelegate(m_list));
        m_list->setWordWrap(true);
        m_list->setResizeMode(QListView::Adjust);
        m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
        m_list->setSpacing(2);
        // Rows are measured a batch per turn of the event loop: a large centre's
        // thousands of students held the thread for seconds when measured in one go.
        m_list->setLayoutMode(QListView::Batched);
        m_list->setBatchSize(100);
        column->addWidget(m_list, 1);
        m_listEmpty = centred(QStringLiteral("Öğrenci bulunamadı."), panel);
        column->addWidget(m_listEmpty, 1);
        // Connected to both signals so that mouse and keyboard choose alike. A style that
        // activates on a single click sends both; the second choice repeats the first and shares
        // its queued rebuild.
        auto choose = [this](const QModelIndex &index) {
            if (!m_busy && index.isValid())
                selectStudent(index.data(WhatsappStudentListModel::StudentIdRole).toString());
        };
        connect(m_list, &QListView::clicked, this, choose);
        connect(m_list, &QListView::activated, this, choose);
        m_listPanel = panel;
    }
    fillStudentList();
    // Changing a widget's parent hides it, so a moved panel has to be shown again.
    m_listPanel->show();
    m_search->setEnabled(!m_busy);
    m_list->setEnabled(!m_busy);
    return m_listPanel;
}

// Lists are compared by identity, not content. Lists the model already holds need only a new
// filter, lists being prepared need only waiting, and others start a new run.
void WhatsappWorkspace::fillStudentList()
{
    ProviderScope *s = scope();
    if (!s || !m_listModel)
        return;
    auto students = s->studentsProvider().value();
    auto schools = s->schoolsProvider().value();
    if (m_listModel->holds(students, schools)) {
        m_listModel->setSearch(m_searchText);
        showListRows();
        return;
    }
    // Text typed meanwhile is not lost: the finished run filters by the search text as it stands
    // then.
    if (m_preparingStudents && students == m_preparingStudents && schools == m_preparingSchools)
        return;
    // Folding and ordering a large centre's names held the UI thread for tens of
    // milliseconds: they are made on a pool thread, and lists newer than those being made
    // replace them. Until the rows come the list stays as it is, without "not found".
    m_preparingStudents = students;
    m_preparingSchools = schools;
    // If run 4 is still working when newer lists start run 5, run 4 finds 4 against 5 when it ends
    // and its rows are dropped, whichever finishes first.
    const quint64 generation = ++m_listGeneration;
    auto *watcher = new QFutureWatcher<WhatsappStudentListModel::Prepared>(this);
    // Connected before the future is set, so that a run which ends quickly is still noticed.
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, generation] {
        watcher->deleteLater();
        if (generation != m_listGeneration || !m_listModel)
            return;
        m_preparingStudents.reset();
        m_preparingSchools.reset();
        // The result is moved out of the future, which spares copying an entry for every student
        // on the UI thread.
        m_listModel->setPrepared(watcher->future().takeResult(), m_searchText);
        showListRows();
    });
    watcher->setFuture(
        QtConcurrent::run(workPool(), &WhatsappStudentListModel::prepare, std::move(students), std::move(schools)));
    if (m_listModel->rowCount() == 0) {
        m_list->setVisible(true);
        m_listEmpty->setVisible(false);
    }
}

void WhatsappWorkspace::showListRows()
{
    // Gives -1 when the search hides the chosen student. The list's current row is then left alone
    // and the conversation stays as it is.
    const int current = _studentId ? m_listModel->rowOf(*_studentId) : -1;
    // Setting the current row also scrolls to it, so this is skipped when it is already current.
    // It sends neither clicked nor activated, and so does not choose the student again.
    if (current >= 0 && m_list->currentIndex().row() != current)
        m_list->setCurrentIndex(m_listModel->index(current, 0));
    const bool empty = m_listModel->rowCount() == 0;
    m_list->setVisible(!empty);
    m_listEmpty->setVisible(empty);
}

// The recipient and enrolment choices belong to the previous student and are cleared before the
// new one is drawn. Leaving list mode is what makes the narrow layout move on to the conversation.
void WhatsappWorkspace::selectStudent(const QString &studentId)
{
    _studentId = studentId;
    m_selectedRecipientKey.reset();
    m_selectedEnrollmentId.reset();
    m_showList = false;
    watchStudent(studentId);
    scheduleRebuild();
}

// The flag changes first because the frame reads it while handling the signal. The rebuild is
// immediate, not queued, so the search field and list match the flag by the time this returns.
void WhatsappWorkspace::setBusy(bool busy)
{
    m_busy = busy;
    Q_EMIT closingStateChanged();
    rebuild();
}

} // namespace kav
