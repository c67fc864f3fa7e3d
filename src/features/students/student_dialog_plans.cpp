/*
 * Keeps the plans staged for a student and arranges the dialog as a single form or as two panes.
 * m_stagedPlans is the one list behind two views: cards in the single form, edited through the
 * navigator, and tiles in the right pane, edited in an inline editor. Click handlers hold list
 * positions, so a change to the list is followed by a rebuild of both views. _applyLayout chooses
 * the layout from the window size and text scale; it builds the panes once, moves the form into
 * the left one, and afterwards only shows or hides parts.
 */
#include "features/students/student_dialog.h"

#include "core/formatters/money_text.h"
#include "core/providers/provider_scope.h"
#include "core/widgets/chip.h"
#include "core/widgets/form_section_card.h"
#include "core/widgets/navigator.h"
#include "core/widgets/screen_guard.h"
#include "core/widgets/show_with_parent.h"
#include "core/widgets/text_scale.h"
#include "core/widgets/theme.h"
#include "core/widgets/toolkit_icons.h"
#include "features/students/enrollment_draft_editor.h"
#include "features/students/plan_icons.h"

#include <QEasingCurve>
#include <QHBoxLayout>
#include <QLabel>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <numeric>

namespace kav {

namespace {

constexpr int kPaneGap = 20;
// The chips are hidden when the left heading has less than this many pixels to spare;
// _fitJumpChips makes the check.
constexpr int kJumpChipsMinWidth = 300;
// Beyond this height the tile list scrolls within itself, so a long list does not push the inline
// editor out of the pane.
constexpr int kTilesMaxHeight = 150;

// Makes the empty scroll area that both panes share; the caller gives it its widget. The content
// follows the pane's width, so it must be able to shrink: with the horizontal bar off, whatever
// sticks out is cut off.
QScrollArea *paneScroll(const QString &name, QWidget *parent)
{
    auto *scroll = new QScrollArea(parent);
    scroll->setObjectName(name);
    // Tab goes to the controls inside; the view follows the focus.
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setAutoFillBackground(false);
    // The viewport is a widget with a background of its own, so turning off the fill on the scroll
    // area alone would not let the dialog's colour through.
    scroll->viewport()->setAutoFillBackground(false);
    return scroll;
}

// A plan's card is a button holding two lines. The theme's button rule would hold
// it to one line's height (a style's min-height wins over setMinimumHeight once the
// button is polished), so the card's own rule gives the minimum.
void styleCardButton(QPushButton *card, int minimumHeight, int radius, const QColor &border)
{
    constexpr int kBorder = 1;
    // In a style sheet min-height measures the content without the border, so both borders are
    // taken off first: a card asked for at 52 gets 50px of content plus 2 × 1px of border.
    card->setStyleSheet(QStringLiteral("QPushButton { text-align: left; padding: 0px; min-height: %1px; "
                                       "border: %2px solid %3; border-radius: %4px; background: %5; }")
                            .arg(minimumHeight - 2 * kBorder)
                            .arg(kBorder)
                            .arg(border.name())
                            .arg(radius)
                            .arg(Theme::scheme().surfaceContainerLowest.name()));
}

// Zero months marks a plan without a fixed length, and the cards and tiles then show a price per
// lesson. Any other count is printed as it is, so 9 gives "9 ay".
QString monthsText(const EnrollmentDraft &plan)
{
    return plan.months == 0 ? QStringLiteral("Süresiz") : QString::number(plan.months) + QStringLiteral(" ay");
}

} // namespace

// Falls back to the general word "Eğitim" when the plan has no service id, when the services are
// not loaded yet, or when the id is not among them, so a title is never left without a name.
QString AddStudentDialog::_serviceName(const std::optional<QString> &id) const
{
    const auto &services = m_scope.servicesProvider();
    if (id && services.value())
        for (const db::Service &s : *services.value())
            if (s.id == *id)
                return s.name;
    return QStringLiteral("Eğitim");
}

// ---- the single form's plan section ----

FormSectionCard *AddStudentDialog::_planSection()
{
    // The card container starts empty; _refreshPlanCards fills it from m_stagedPlans. The add
    // button sits outside that container, so a refresh leaves it alone.
    auto *body = new QWidget;
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(spacing::sm);
    m_planCards = new QWidget(body);
    m_planCards->setObjectName(QStringLiteral("staged-plan-cards"));
    auto *list = new QVBoxLayout(m_planCards);
    list->setContentsMargins(0, 0, 0, 0);
    list->setSpacing(spacing::sm);
    column->addWidget(m_planCards);
    m_addPlan = dialogButton(QStringLiteral("Eğitim / Hizmet Ekle"), QStringLiteral("staged-plan-add"),
                             ButtonVariant::Outlined, body);
    m_addPlan->setIcon(planIcon(PlanIcon::listAdd, Theme::scheme().primary));
    connect(m_addPlan, &QPushButton::clicked, this, [this] { _editPlan(std::nullopt); });
    column->addWidget(m_addPlan, 0, Qt::AlignLeft);
    FormSectionCard::Options o;
    o.title = QStringLiteral("Eğitim ve Ödeme Planları");
    o.icon = planIcon(PlanIcon::payments, Theme::scheme().primary);
    o.child = body;
    auto *card = new FormSectionCard(o, _sectionHost());
    card->setObjectName(QStringLiteral("plan-section"));
    return card;
}

// Throws away the cards and builds them again from the list. It does nothing when the single
// form's plan section has not been built, so callers need not check which layout is in use.
void AddStudentDialog::_refreshPlanCards()
{
    if (!m_planCards)
        return;
    QLayout *list = m_planCards->layout();
    while (QLayoutItem *item = list->takeAt(0)) {
        if (QWidget *w = item->widget()) {
            // Out of sight at once; it goes when the event that removed it is done.
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    for (int i = 0; i < m_stagedPlans.size(); ++i) {
        const EnrollmentDraft &plan = m_stagedPlans[i];
        auto *card = new QPushButton(m_planCards);
        card->setObjectName(QStringLiteral("staged-plan-%1").arg(i));
        styleCardButton(card, 52, 10, Theme::scheme().outlineVariant);
        const QString title = _serviceName(plan.serviceId) + QStringLiteral(" • ") + monthsText(plan);
        // The single form shows plain amounts, without thousands dots.
        const QString subtitle =
            plan.months == 0
                ? QStringLiteral("Ders başı ") + moneyInputText(plan.totalPriceCents) + QStringLiteral(" TL")
                : moneyInputText(plan.totalPriceCents) + QStringLiteral(" TL • Kapora ") +
                      moneyInputText(plan.depositCents) + QStringLiteral(" TL");
        // The button has no text of its own, as its words sit in child labels, so a screen reader
        // needs the name set here.
        card->setAccessibleName(title);
        auto *row = new QHBoxLayout(card);
        row->setContentsMargins(spacing::md, spacing::xs, spacing::xs, spacing::xs);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(0);
        auto *titleLabel = new QLabel(title, card);
        titleLabel->setObjectName(QStringLiteral("staged-plan-title"));
        titleLabel->setFont(Theme::font(typeSize::body, QFont::DemiBold));
        // The labels let mouse events through to the button beneath, so the whole card reacts to
        // hover and click.
        titleLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
        auto *subtitleLabel = new QLabel(subtitle, card);
        subtitleLabel->setObjectName(QStringLiteral("staged-plan-subtitle"));
        Theme::setTextRole(subtitleLabel, TextRole::Muted);
        subtitleLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
        texts->addWidget(titleLabel);
        texts->addWidget(subtitleLabel);
        row->addLayout(texts, 1);
        auto *remove = new QToolButton(card);
        remove->setObjectName(QStringLiteral("staged-plan-remove-%1").arg(i));
        remove->setIcon(planIcon(PlanIcon::remove, Theme::scheme().error));
        remove->setToolTip(QStringLiteral("Planı kaldır"));
        remove->setAccessibleName(QStringLiteral("Planı kaldır"));
        row->addWidget(remove);
        // The handlers keep the position, not the plan. After plan 0 of three is removed, the old
        // plan 2 sits at 1, so cards that were not rebuilt would act on the wrong plan.
        connect(remove, &QToolButton::clicked, this, [this, i] { _removePlan(i); });
        connect(card, &QPushButton::clicked, this, [this, i] { _editPlan(i); });
        list->addWidget(card);
    }
}

// Without an index it adds plans, and one run may add several; with an index it edits that plan. A
// cancelled run leaves the list untouched. The views are refreshed only after a real change.
QCoro::Task<> AddStudentDialog::_editPlan(std::optional<int> index)
{
    Navigator *navigator = Navigator::of(this);
    if (!navigator)
        co_return;
    // The dialog may be closed while the coroutine waits. The guard is tested after each co_await,
    // before any member is used again.
    ScreenGuard guard(this);
    if (!index) {
        const auto plans = co_await addEnrollmentDrafts(*navigator, m_scope, m_registrationDate);
        if (!plans || !guard)
            co_return;
        m_stagedPlans << *plans;
    } else {
        if (*index >= m_stagedPlans.size())
            co_return;
        const auto plan = co_await editEnrollmentDraft(*navigator, m_scope, m_stagedPlans[*index], m_registrationDate);
        // The order of the tests matters: the guard comes before the list is read, since the list
        // belongs to the dialog. The index is tested again because the list may have become
        // shorter during the wait.
        if (!plan || !guard || *index >= m_stagedPlans.size())
            co_return;
        EnrollmentDraft changed = *plan;
        // The edited draft takes over the id of the entry it replaces, so the plan keeps its
        // identity whatever id the editor returned.
        changed.id = m_stagedPlans[*index].id;
        m_stagedPlans[*index] = changed;
    }
    _refreshPlanCards();
    _refreshPlanTiles();
}

// ---- staging ----

void AddStudentDialog::_commitInlinePlan(const EnrollmentDraft &draft, bool freshEditor)
{
    // With a valid editing position the draft replaces that plan in place; otherwise it is added
    // at the end. No other plan changes position either way.
    if (m_editingIndex && *m_editingIndex < m_stagedPlans.size())
        m_stagedPlans[*m_editingIndex] = draft;
    else
        m_stagedPlans.append(draft);
    // Cleared before the rebuild, because _rebuildInlineEditor reads it to choose between editing
    // and a new plan. After a commit that makes three plans, the fresh editor is titled "4.
    // eğitim".
    m_editingIndex.reset();
    ++m_inlineRevision;
    if (freshEditor)
        _rebuildInlineEditor();
    _refreshPlanTiles();
    _refreshPlanCards();
}

// Opens a staged plan in the inline editor. Whatever is already typed there is committed first, so
// switching to another plan does not lose it.
QCoro::Task<> AddStudentDialog::_editInlinePlan(int index)
{
    if (index < 0 || index >= m_stagedPlans.size())
        co_return;
    ScreenGuard guard(this);
    // The controller's callbacks may be unset. Without hasInput the editor counts as empty and the
    // switch goes ahead; with input but no readDraft there is no draft, and the switch stops.
    if (m_controller.hasInput && m_controller.hasInput()) {
        const std::optional<EnrollmentDraft> draft =
            m_controller.readDraft ? co_await m_controller.readDraft() : std::nullopt;
        // An invalid form keeps its content and shows why.
        if (!draft || !guard)
            co_return;
        _commitInlinePlan(*draft);
    }
    // Set after the commit, since _commitInlinePlan clears the editing position. The revision and
    // the editor follow, and the tiles are redrawn last so that the right one is marked as being
    // edited.
    m_editingIndex = index;
    ++m_inlineRevision;
    _rebuildInlineEditor();
    _refreshPlanTiles();
}

// Removes a plan for both views. It is called from a button inside the very card or tile that the
// refresh discards, which is why those widgets are deleted later and not on the spot.
void AddStudentDialog::_removePlan(int index)
{
    if (index < 0 || index >= m_stagedPlans.size())
        return;
    m_stagedPlans.removeAt(index);
    // Removal shifts the later plans down by one, so a kept position could now mean another plan.
    // Editing ends and the inline editor starts over for a new plan.
    m_editingIndex.reset();
    ++m_inlineRevision;
    _rebuildInlineEditor();
    _refreshPlanTiles();
    _refreshPlanCards();
}

// ---- the plan pane ----

EnrollmentDraftEditor *AddStudentDialog::inlineEditor() const
{
    // Null until the plan pane has been built, so callers have to test the result.
    return m_inlineEditor.data();
}

// Builds the right pane's content: the editor on top, the tiles below it, and a stretch that takes
// the spare height. The members are set before the two calls at the end, because both calls rely
// on them.
QWidget *AddStudentDialog::_planPane(QWidget *parent)
{
    m_planPaneBox = new QWidget(parent);
    m_planPaneBox->setObjectName(QStringLiteral("student-plan-pane"));
    m_planPaneColumn = new QVBoxLayout(m_planPaneBox);
    m_planPaneColumn->setContentsMargins(0, 0, 0, 0);
    m_planPaneColumn->setSpacing(FormSectionCard::spaceBelow);

    auto *tilesBody = new QScrollArea(m_planPaneBox);
    tilesBody->setObjectName(QStringLiteral("staged-plan-tiles-scroll"));
    // Tab goes to the controls inside; the view follows the focus.
    tilesBody->setFocusPolicy(Qt::NoFocus);
    tilesBody->setFrameShape(QFrame::NoFrame);
    tilesBody->setWidgetResizable(true);
    tilesBody->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    tilesBody->setMaximumHeight(kTilesMaxHeight);
    m_planTiles = new QWidget(tilesBody->viewport());
    m_planTiles->setObjectName(QStringLiteral("staged-plan-tiles"));
    auto *tiles = new QVBoxLayout(m_planTiles);
    tiles->setContentsMargins(0, 0, 0, 0);
    tiles->setSpacing(spacing::sm);
    tilesBody->setWidget(m_planTiles);
    // _refreshPlanTiles shows or hides this scroll area and tests only m_planTiles first, so the
    // two have to be set together.
    m_planTilesSection = tilesBody;
    m_planPaneColumn->addWidget(tilesBody);
    m_planPaneColumn->addStretch(1);
    _rebuildInlineEditor();
    _refreshPlanTiles();
    return m_planPaneBox;
}

// Replaces the inline editor with one for the plan at m_editingIndex, or with an empty one when no
// plan is being edited. Before the plan pane exists it does nothing; _planPane calls it once the
// box is ready.
void AddStudentDialog::_rebuildInlineEditor()
{
    if (!m_planPaneBox)
        return;
    if (m_inlineEditor) {
        // The old editor may still be finishing its own commit: it goes once that is done.
        m_inlineEditor->hide();
        // Taken out of the layout at once, so the old editor holds no space beside the new one
        // while it waits to be deleted.
        m_planPaneColumn->removeWidget(m_inlineEditor);
        m_inlineEditor->deleteLater();
    }
    EnrollmentDraftEditor::Params params;
    params.scope = &m_scope;
    params.controller = &m_controller;
    // Positions count from 0 and titles from 1: position 1 reads "2. eğitim düzenleniyor", and
    // with two plans staged a new one reads "3. eğitim".
    params.title = m_editingIndex ? QString::number(*m_editingIndex + 1) + QStringLiteral(". eğitim düzenleniyor")
                                  : QString::number(m_stagedPlans.size() + 1) + QStringLiteral(". eğitim");
    // The callback holds a guarded pointer, so a commit that arrives after the dialog is gone does
    // nothing.
    QPointer<AddStudentDialog> self(this);
    params.onCommit = [self](const EnrollmentDraft &draft) {
        if (self)
            self->_commitInlinePlan(draft);
    };
    params.defaultStart = m_registrationDate;
    if (m_editingIndex && *m_editingIndex < m_stagedPlans.size())
        params.draft = m_stagedPlans[*m_editingIndex];
    params.readCachedUser = m_hooks.readCachedUser;
    m_inlineEditor = new EnrollmentDraftEditor(std::move(params), m_planPaneBox);
    // The old editor lives on for a moment, so the revision gives each one a name of its own.
    // Callers raise it before they rebuild.
    m_inlineEditor->setObjectName(QStringLiteral("inline-plan-") + QString::number(m_inlineRevision));
    // Lifts any width limit on the editor, so that it fills the pane.
    m_inlineEditor->setMaximumWidth(QWIDGETSIZE_MAX);
    // Position 0 keeps the editor above the tiles and the stretch, which are already in the column
    // when it is replaced.
    m_planPaneColumn->insertWidget(0, m_inlineEditor);
    showWithParent(m_inlineEditor);
}

// Updates the count in the heading first, because that label can exist before the tiles do. The
// rest waits until _planPane has made the tile container.
void AddStudentDialog::_refreshPlanTiles()
{
    if (m_planCount)
        m_planCount->setText(QStringLiteral("Listede %1 eğitim").arg(m_stagedPlans.size()));
    if (!m_planTiles)
        return;
    QLayout *list = m_planTiles->layout();
    while (QLayoutItem *item = list->takeAt(0)) {
        if (QWidget *w = item->widget()) {
            // Out of sight at once; it goes when the event that removed it is done.
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    if (!m_stagedPlans.isEmpty()) {
        auto *heading = new QWidget(m_planTiles);
        auto *row = new QHBoxLayout(heading);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(spacing::sm);
        auto *title = new QLabel(QStringLiteral("Eklenen Eğitimler"), heading);
        title->setFont(Theme::font(typeSize::body, QFont::DemiBold));
        row->addWidget(title);
        QWidget *count = FormSectionCard::countBadge(QString::number(m_stagedPlans.size()), heading);
        count->setObjectName(QStringLiteral("staged-plan-count"));
        row->addWidget(count);
        row->addStretch(1);
        list->addWidget(heading);
    }
    for (int i = 0; i < m_stagedPlans.size(); ++i)
        list->addWidget(_planTile(i));
    // With no plans the whole area is hidden, so it leaves no gap below the editor.
    m_planTilesSection->setVisible(!m_stagedPlans.isEmpty());
}

// Builds the tile for one position, which must be a valid one as it is not tested here. The
// coloured bar shows whether the inline editor holds this plan.
QWidget *AddStudentDialog::_planTile(int index)
{
    const EnrollmentDraft &plan = m_stagedPlans[index];
    // An empty optional equals no number, so no tile is marked when nothing is being edited.
    const bool editing = m_editingIndex == index;
    auto *tile = new QPushButton(m_planTiles);
    tile->setObjectName(QStringLiteral("plan-tile-%1").arg(index));
    tile->setProperty("editing", editing);
    styleCardButton(tile, 48, 8, QColor(colors::neutralLine));
    auto *row = new QHBoxLayout(tile);
    row->setContentsMargins(0, 0, spacing::xs, 0);
    row->setSpacing(spacing::sm);
    auto *bar = new QWidget(tile);
    bar->setObjectName(QStringLiteral("plan-tile-bar"));
    bar->setFixedWidth(4);
    bar->setAttribute(Qt::WA_TransparentForMouseEvents);
    bar->setStyleSheet(QStringLiteral("background: %1; border-radius: 2px;")
                           .arg(QColor(editing ? colors::amber500 : colors::indigo500).name()));
    row->addWidget(bar);
    auto *texts = new QVBoxLayout;
    texts->setContentsMargins(0, spacing::xs, 0, spacing::xs);
    texts->setSpacing(0);
    const QString title = _serviceName(plan.serviceId) + QStringLiteral(" • ") + monthsText(plan);
    // The days of all the months together: 8, 8 and 4 give "20 gün". An empty list gives 0.
    const int days = std::accumulate(plan.monthlyDays.begin(), plan.monthlyDays.end(), 0);
    const QString subtitle =
        plan.months == 0
            ? QStringLiteral("Ders başı ") + groupedMoneyInputText(plan.totalPriceCents) + QStringLiteral(" TL")
            : QString::number(days) + QStringLiteral(" gün • ") + groupedMoneyInputText(plan.totalPriceCents) +
                  QStringLiteral(" TL • Kapora ") + groupedMoneyInputText(plan.depositCents) + QStringLiteral(" TL");
    auto *titleLabel = new QLabel(title, tile);
    titleLabel->setObjectName(QStringLiteral("plan-tile-title"));
    titleLabel->setFont(Theme::font(typeSize::small, QFont::DemiBold));
    titleLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto *subtitleLabel = new QLabel(subtitle, tile);
    subtitleLabel->setObjectName(QStringLiteral("plan-tile-subtitle"));
    subtitleLabel->setFont(Theme::font(typeSize::caption));
    Theme::setTextRole(subtitleLabel, TextRole::Muted);
    subtitleLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
    texts->addWidget(titleLabel);
    texts->addWidget(subtitleLabel);
    row->addLayout(texts, 1);
    tile->setAccessibleName(title);
    auto *edit = new QToolButton(tile);
    edit->setObjectName(QStringLiteral("plan-tile-edit-%1").arg(index));
    edit->setIcon(planIcon(PlanIcon::edit, Theme::scheme().primary));
    edit->setToolTip(QStringLiteral("Planı düzenle"));
    edit->setAccessibleName(QStringLiteral("Planı düzenle"));
    auto *remove = new QToolButton(tile);
    remove->setObjectName(QStringLiteral("plan-tile-remove-%1").arg(index));
    remove->setIcon(planIcon(PlanIcon::remove, Theme::scheme().error));
    remove->setToolTip(QStringLiteral("Planı kaldır"));
    remove->setAccessibleName(QStringLiteral("Planı kaldır"));
    row->addWidget(edit);
    row->addWidget(remove);
    connect(edit, &QToolButton::clicked, this, [this, index] { _editInlinePlan(index); });
    // A click on the tile does the same as its edit button. The tool buttons take their own
    // clicks, so removing a plan does not open it as well.
    connect(tile, &QPushButton::clicked, this, [this, index] { _editInlinePlan(index); });
    connect(remove, &QToolButton::clicked, this, [this, index] { _removePlan(index); });
    return tile;
}

// ---- panes ----

QWidget *AddStudentDialog::_jumpChipRow(QWidget *parent)
{
    auto *scroll = new QScrollArea(parent);
    scroll->setObjectName(QStringLiteral("student-jump-chips"));
    // Tab goes to the controls inside; the view follows the focus.
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setAutoFillBackground(false);
    scroll->viewport()->setAutoFillBackground(false);
    // One sheet for the row, before its parts are made: each part styled once.
    scroll->setStyleSheet(QStringLiteral("QScrollArea, QWidget#qt_scrollarea_viewport, QWidget#student-jump-chip-row "
                                         "{ background: transparent; } "
                                         "QPushButton { border: 1px solid %1; border-radius: 12px; padding: 2px 10px; "
                                         "background: %2; color: %3; min-height: 20px; }")
                              .arg(Theme::scheme().outlineVariant.name(), Theme::scheme().surfaceContainerLowest.name(),
                                   Theme::scheme().primary.name()));
    auto *row = new QWidget(scroll->viewport());
    row->setObjectName(QStringLiteral("student-jump-chip-row"));
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing::xs);
    // The stretch comes first and pushes the chips to the right end of the heading.
    layout->addStretch(1);
    // The order is a contract: chip i jumps to m_sections[i], so a change to the sections must be
    // made here too.
    const QStringList names = {QStringLiteral("Öğrenci"), QStringLiteral("İletişim"), QStringLiteral("Anne"),
                               QStringLiteral("Baba"), QStringLiteral("Diğer veli")};
    const QFont font = Theme::font(typeSize::caption, QFont::Medium);
    for (int i = 0; i < names.size(); ++i) {
        auto *chip = new QPushButton(names[i], row);
        chip->setObjectName(QStringLiteral("jump-chip-%1").arg(i));
        chip->setAccessibleName(names[i]);
        chip->setFont(font);
        connect(chip, &QPushButton::clicked, this, [this, i] { jumpTo(i); });
        layout->addWidget(chip);
    }
    scroll->setWidget(row);
    // Measured once the chips are in the row, as an empty row would give too small a height. The 2
    // pixels are slack.
    scroll->setFixedHeight(row->sizeHint().height() + 2);
    m_jumpChips = scroll;
    return scroll;
}

// Scrolls smoothly to a section of the form in either layout. An unknown section, or a form
// outside any scroll area, is ignored.
void AddStudentDialog::jumpTo(int section)
{
    if (section < 0 || section >= m_sections.size())
        return;
    QScrollArea *scroll = m_twoPanes ? m_leftScroll : nullptr;
    // In the single form the scroll area lies somewhere above the section, so the nearest one is
    // looked for among its parents. With two panes the loop does not run.
    for (QWidget *w = m_sections[section]->parentWidget(); !scroll && w; w = w->parentWidget())
        scroll = qobject_cast<QScrollArea *>(w);
    if (!scroll || !scroll->widget())
        return;
    QScrollBar *bar = scroll->verticalScrollBar();
    // Measured against the scrolled content and not the window, so the result does not depend on
    // how far the view has already moved.
    const int top = m_sections[section]->mapTo(scroll->widget(), QPoint(0, 0)).y();
    auto *glide = new QPropertyAnimation(bar, "value", bar);
    glide->setDuration(250);
    glide->setEasingCurve(QEasingCurve::OutCubic);
    glide->setStartValue(bar->value());
    // A section near the end cannot reach the top of the view: with a top of 900 and a maximum of
    // 600, the glide ends at 600.
    glide->setEndValue(std::clamp(top, bar->minimum(), bar->maximum()));
    glide->start(QAbstractAnimation::DeleteWhenStopped);
}

// Builds the frame of both panes but not the form: the left scroll area stays empty until
// _applyLayout puts m_form in it. The chips at the top switch panes when there is no room for two
// side by side.
QWidget *AddStudentDialog::_panes()
{
    m_panesBox = new QWidget;
    m_panesBox->setObjectName(QStringLiteral("student-panes"));
    auto *column = new QVBoxLayout(m_panesBox);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(spacing::md);

    m_paneChips = new QWidget(m_panesBox);
    auto *chips = new QHBoxLayout(m_paneChips);
    chips->setContentsMargins(0, 0, 0, 0);
    chips->setSpacing(spacing::sm);
    m_studentChip = new Chip(QStringLiteral("Öğrenci ve Aile"), m_paneChips);
    m_studentChip->setObjectName(QStringLiteral("pane-chip-student"));
    m_planChip = new Chip(QStringLiteral("Eğitim ve Ödeme"), m_paneChips);
    m_planChip->setObjectName(QStringLiteral("pane-chip-plan"));
    for (Chip *chip : {m_studentChip, m_planChip})
        chip->setAccessibleName(chip->text());
    connect(m_studentChip, &Chip::clicked, this, [this] { showPane(0); });
    connect(m_planChip, &Chip::clicked, this, [this] { showPane(1); });
    chips->addWidget(m_studentChip);
    chips->addWidget(m_planChip);
    chips->addStretch(1);
    column->addWidget(m_paneChips);

    auto *panes = new QHBoxLayout;
    panes->setSpacing(kPaneGap);
    m_leftColumn = new QWidget(m_panesBox);
    m_leftColumn->setObjectName(QStringLiteral("student-left-pane"));
    auto *left = new QVBoxLayout(m_leftColumn);
    left->setContentsMargins(0, 0, 0, 0);
    left->setSpacing(spacing::md);
    m_leftHeading = new FormPaneHeading(
        1, QStringLiteral("ÖĞRENCİ VE AİLE"), [this](QWidget *heading) { return _jumpChipRow(heading); }, m_leftColumn);
    m_leftHeading->installEventFilter(this);
    left->addWidget(m_leftHeading);
    m_leftScroll = paneScroll(QStringLiteral("student-left-scroll"), m_leftColumn);
    left->addWidget(m_leftScroll, 1);

    m_rightColumn = new QWidget(m_panesBox);
    m_rightColumn->setObjectName(QStringLiteral("student-right-pane"));
    auto *right = new QVBoxLayout(m_rightColumn);
    right->setContentsMargins(0, 0, 0, 0);
    right->setSpacing(spacing::md);
    m_rightHeading = new FormPaneHeading(
        2, QStringLiteral("EĞİTİM VE ÖDEME"),
        [this](QWidget *heading) {
            // The label is kept in m_planCount so that _refreshPlanTiles can write the number of
            // plans into it.
            m_planCount = new QLabel(heading);
            m_planCount->setObjectName(QStringLiteral("staged-plan-total"));
            Theme::setTextRole(m_planCount, TextRole::Muted);
            return m_planCount;
        },
        m_rightColumn);
    right->addWidget(m_rightHeading);
    m_rightScroll = paneScroll(QStringLiteral("student-right-scroll"), m_rightColumn);
    // While the form is built, the plan pane comes in a turn of its own.
    if (!m_building)
        m_rightScroll->setWidget(_planPane(m_rightScroll->viewport()));
    right->addWidget(m_rightScroll, 1);

    // Stretch factors: of the width the two panes share, the left gets 11 parts and the right 10.
    panes->addWidget(m_leftColumn, 11);
    panes->addWidget(m_rightColumn, 10);
    column->addLayout(panes, 1);
    return m_panesBox;
}

// Any number other than 1 means the student pane. The choice is remembered while both panes are
// visible and takes effect once only one fits.
void AddStudentDialog::showPane(int pane)
{
    m_visiblePane = pane == 1 ? 1 : 0;
    _applyLayout();
}

// Brings every part in line with the window, the text size and the loading state. It can be run
// again at any change, since the panes are built only the first time.
void AddStudentDialog::_applyLayout()
{
    const QSize window = m_window;
    // The user's text size, whatever the panes' smaller text makes of it.
    const double scale = widgetTextScale(this) / themeTextFactor(this);
    // Wide enough for two panes: a new registration in a large window at a moderate text size.
    const bool registers = !m_student || m_committedId;
    // All the limits must hold together; a text scale above 1.5 gives a single visible pane even
    // in a large window.
    m_wide = registers && window.width() >= wideMinWidth && window.height() >= wideMinHeight && scale <= 1.5;
    // A one-way step: m_twoPanes is not cleared here again. If the window shrinks later, the panes
    // stay and the chips choose between them, so the form is moved only once.
    if (m_wide && !m_twoPanes && !m_loading) {
        m_twoPanes = true;
        m_column->removeWidget(m_form);
        m_leftScroll = nullptr;
        m_column->addWidget(_panes(), 1);
        // The form is moved, not rebuilt, so what has been typed stays. It must have left m_column
        // before this.
        m_leftScroll->setWidget(m_form);
        if (m_planSectionCard)
            m_planSectionCard->hide();
        _refreshPlanTiles();
    }
    // The panes hold more at once: the whole dialog, title and buttons too, draws its text smaller.
    // The frame is given before the first show; until then nothing is scaled twice.
    if (m_twoPanes && m_frame)
        scaleThemeText(m_frame, twoPaneTextFactor);
    const bool roomy = window.width() >= roomyMinWidth;
    m_subtitle->setText(subtitle());
    // The frame's parts are windows of their own until the frame takes them: shown then.
    if (m_frame) {
        m_titleBadge->setVisible(roomy);
        m_subtitle->setVisible(roomy);
        m_cancel->setVisible(roomy);
        // The note needs both panes side by side and a text scale of at most 18/14, about 1.29.
        m_footerNote->findChild<QWidget *>(QStringLiteral("student-footer-note"))
            ->setVisible(m_twoPanes && m_wide && scale <= 18.0 / 14.0);
        m_frame->setMaxWidth(m_twoPanes ? 1400 : 700);
        m_frame->setInsetPadding(window.width() >= wideMinWidth ? std::optional<QMargins>(QMargins(204, 24, 24, 24))
                                                                : std::nullopt);
    }
    if (m_planSectionCard)
        m_planSectionCard->setVisible(!isEditing() && !m_twoPanes);
    m_spinner->setVisible(m_loading);
    m_form->setVisible(!m_loading);
    if (!m_twoPanes)
        return;
    // The height follows the window within limits: a window height of 900 gives 700, 500 gives the
    // lower limit 360, and 1300 the upper limit 960.
    m_panesBox->setFixedHeight(std::clamp(window.height() - 200, 360, 960));
    const bool sideBySide = m_wide;
    m_paneChips->setVisible(!sideBySide);
    m_leftHeading->setVisible(sideBySide);
    m_rightHeading->setVisible(sideBySide);
    m_leftColumn->setVisible(sideBySide || m_visiblePane == 0);
    m_rightColumn->setVisible(sideBySide || m_visiblePane == 1);
    m_studentChip->setSelected(m_visiblePane == 0);
    m_planChip->setSelected(m_visiblePane == 1);
    // Comes last, as it needs the new m_wide and overrides the chips' visibility inside the
    // heading.
    _fitJumpChips();
}

// Decides whether the jump chips fit. It does nothing until the left heading and its chips exist.
void AddStudentDialog::_fitJumpChips()
{
    if (!m_jumpChips || !m_leftHeading)
        return;
    // The chips take what the pane's number and label leave of the heading, and only when
    // that is room enough for them.
    auto *row = qobject_cast<QBoxLayout *>(m_leftHeading->layout());
    // Adds up everything before the chips, with one gap for each item: widths 28 and 172 with a
    // spacing of 8 make 216, so the heading must be at least 516 wide. The chips' own width stays
    // out, so hiding them does not change the sum.
    int lead = 0;
    for (int i = 0; i < row->count() && row->itemAt(i)->widget() != m_jumpChips; ++i)
        lead += row->itemAt(i)->sizeHint().width() + row->spacing();
    m_jumpChips->setVisible(m_wide && m_leftHeading->width() - lead >= kJumpChipsMinWidth);
}

} // namespace kav
