#include "features/students/student_dialog.h"

#include "core/providers/provider_scope.h"
#include "core/support/clock.h"
#include "core/support/error_text.h"
#include "core/support/errors.h"
#include "core/support/later_pass.h"
#include "core/widgets/adaptive_form_dialog.h"
#include "core/widgets/contact_fields.h"
#include "core/widgets/form_section_card.h"
#include "core/widgets/form_text_field.h"
#include "core/widgets/navigator.h"
#include "core/widgets/reference_picker.h"
#include "core/widgets/screen_guard.h"
#include "core/widgets/text_controller.h"
#include "core/widgets/theme.h"
#include "core/widgets/toolkit_icons.h"
#include "features/students/enrollment_draft_editor.h"
#include "features/students/guardian_dialog.h"
#include "features/students/plan_icons.h"
#include "features/students/student_detail_support.h"

#include <QButtonGroup>
#include <QEvent>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <qcoro/qcorotimer.h>

namespace kav {

namespace {

const QString kSaveText = QStringLiteral("Cihaza kaydet");
const QString kEditTitle = QStringLiteral("Öğrenci ve Aile Bilgilerini Düzenle");

AddStudentDialog::ParentFields parentOf(const QString &relation, const QString &word, QObject *owner)
{
    AddStudentDialog::ParentFields p;
    p.relation = relation;
    p.word = word;
    p.phone = new TextController({}, owner);
    p.email = new TextController({}, owner);
    p.workPhone = new TextController({}, owner);
    return p;
}

} // namespace

AddStudentDialog::AddStudentDialog(ProviderScope &scope, std::optional<db::Student> student, StudentDialogHooks hooks,
                                   QSize window, QWidget *parent)
    : QWidget(parent)
    , m_scope(scope)
    , m_student(std::move(student))
    , m_hooks(std::move(hooks))
    , m_branchId(m_student ? m_student->branchId : scope.selectedBranchIdProvider().value())
    , m_registrationDate(scope.clock().now().toLocalTime())
    , m_loading(m_student.has_value())
    , m_window(window)
    , m_phone(new TextController({}, this))
    , m_email(new TextController({}, this))
    , m_mother(parentOf(QStringLiteral("mother"), QStringLiteral("Anne"), this))
    , m_father(parentOf(QStringLiteral("father"), QStringLiteral("Baba"), this))
{
    setObjectName(QStringLiteral("student-dialog"));
    m_gradeText = new TextController({}, this);
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(0);

    auto *spinner = new QWidget(this);
    auto *spinnerColumn = new QVBoxLayout(spinner);
    auto *bar = new QProgressBar(spinner);
    bar->setObjectName(QStringLiteral("student-dialog-loading"));
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedSize(160, 4);
    bar->setAccessibleName(QStringLiteral("Yükleniyor"));
    spinnerColumn->addWidget(bar, 0, Qt::AlignCenter);
    spinner->setMinimumHeight(160);
    m_spinner = spinner;
    m_column->addWidget(m_spinner);

    m_form = _identityForm();
    m_column->addWidget(m_form);

    m_titleBadge = FormSectionCard::iconBadge(
        planIcon(isEditing() ? PlanIcon::edit : PlanIcon::listAdd, Theme::scheme().primary), nullptr);
    m_titleBadge->setObjectName(QStringLiteral("student-dialog-badge"));
    m_subtitle = new QLabel(subtitle());
    m_subtitle->setObjectName(QStringLiteral("student-dialog-subtitle"));
    m_subtitle->setWordWrap(true);
    Theme::setTextRole(m_subtitle, TextRole::Muted);

    // The footer's note sits in a holder that stays, so the buttons keep to the right.
    m_footerNote = new QWidget;
    auto *holder = new QHBoxLayout(m_footerNote);
    holder->setContentsMargins(0, 0, 0, 0);
    auto *note = new QWidget(m_footerNote);
    note->setObjectName(QStringLiteral("student-footer-note"));
    auto *noteRow = new QHBoxLayout(note);
    noteRow->setContentsMargins(0, 0, 0, 0);
    noteRow->setSpacing(spacing::sm);
    auto *icon = new QLabel(note);
    icon->setPixmap(planIcon(PlanIcon::info, Theme::scheme().primary).pixmap(18, 18));
    noteRow->addWidget(icon, 0, Qt::AlignTop);
    auto *noteText = new QLabel(
        QStringLiteral(
            "* işaretli alanlar zorunludur. Formda doldurulan eğitim, kaydederken listeye otomatik eklenir."),
        note);
    noteText->setWordWrap(true);
    noteText->setMaximumHeight(noteText->fontMetrics().lineSpacing() * 2 + 2);
    Theme::setTextRole(noteText, TextRole::Muted);
    noteRow->addWidget(noteText, 1);
    holder->addWidget(note, 1);
    note->hide();

    m_cancel =
        dialogButton(QStringLiteral("Vazgeç"), QStringLiteral("student-dialog-cancel"), ButtonVariant::Text, nullptr);
    connect(m_cancel, &QPushButton::clicked, this, &AddStudentDialog::cancel);
    // Its icon gives way to a small spinner while the save runs.
    m_save = new BusyButton;
    m_save->setText(kSaveText);
    m_save->setObjectName(QStringLiteral("student-dialog-save"));
    m_save->setAccessibleName(kSaveText);
    Theme::setVariant(m_save, ButtonVariant::Filled);
    m_save->setIdleIcon(studentCardIcon(StudentCardIcon::badge, Theme::scheme().onPrimary));
    connect(m_save, &QPushButton::clicked, this, [this] { _save(); });

    for (StreamProviderBase *stream : {static_cast<StreamProviderBase *>(&m_scope.schoolsProvider()),
                                       static_cast<StreamProviderBase *>(&m_scope.professionsProvider())})
        connect(stream, &StreamProviderBase::changed, this, &AddStudentDialog::_offerLookups);
    connect(&m_scope.servicesProvider(), &StreamProviderBase::changed, this, [this] {
        _refreshPlanCards();
        _refreshPlanTiles();
    });
    // The layout is chosen while the form is still empty: the panes are built where they stay,
    // and no section moves (a move polishes its whole tree again).
    _applyLayout();
    _refreshFrame();
    _buildRest();
}

AddStudentDialog::~AddStudentDialog()
{
    // Closed without saving, however: the photos it wrote belong to no record. A save still
    // running may record its photo yet, so then they stay.
    if (m_saved || m_saving)
        return;
    for (const QString &path : std::as_const(m_importedPhotos))
        QFile::remove(path);
}

QString AddStudentDialog::title() const
{
    return isEditing() ? kEditTitle : QStringLiteral("Yeni öğrenci");
}

QString AddStudentDialog::subtitle() const
{
    if (isEditing())
        return QStringLiteral("Kimlik, iletişim ve veli bilgilerini güncelleyin.");
    if (m_twoPanes && m_wide)
        return QStringLiteral("Öğrenci ve aile bilgilerini solda, eğitim ve ödeme planını sağda doldurun.");
    return QStringLiteral("Öğrenci, aile, eğitim ve ödeme bilgilerini doldurun.");
}

void AddStudentDialog::setFrame(AdaptiveFormDialog *frame)
{
    m_frame = frame;
    if (!frame)
        return;
    frame->installEventFilter(this);
    // Not shown yet, it has no size of its own: the window's given size stands until it has.
    if (frame->isVisible())
        m_window = frame->size();
    _applyLayout();
    _refreshFrame();
}

bool AddStudentDialog::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Resize) {
        if (watched == m_frame) {
            m_window = m_frame->size();
            _applyLayout();
        } else if (watched == m_studentBody) {
            _arrangePhoto();
        } else if (watched == m_leftHeading) {
            _fitJumpChips();
        }
    }
    return QWidget::eventFilter(watched, event);
}

void AddStudentDialog::_refreshFrame()
{
    if (m_save->isBusy() != m_saving)
        m_save->setBusy(m_saving);
    m_save->setEnabled(!m_saving && !m_loading && !m_building);
    m_cancel->setEnabled(!m_saving);
    if (m_frame)
        m_frame->setLocked(m_saving);
}

void AddStudentDialog::cancel()
{
    if (m_saving)
        return;
    if (m_frame)
        m_frame->dismiss();
}

// ---- loading ----

QCoro::Task<> AddStudentDialog::_buildRest()
{
    ScreenGuard guard(this);
    // The whole form at once holds the window for a long moment: the dialog shows its frame
    // first and fills a section a turn. Saving waits for the last.
    // Made before it is shown (a turn later): the first section waits for the showing's turn
    // and frame, not to add its own to them.
    co_await laterPass();
    if (!guard)
        co_return;
    const std::function<void()> parts[] = {
        [this] {
            _addSection(_studentSection());
            // The dialog opens on the student's first name.
            if (isVisible())
                m_firstName->lineEdit()->setFocus(Qt::OtherFocusReason);
        },
        [this] { _addSection(_contactSection()); },
        [this] { _addSection(_parentSection(m_mother)); },
        [this] { _addParentContacts(m_mother); },
        [this] { _addSection(_parentSection(m_father)); },
        [this] { _addParentContacts(m_father); },
        [this] {
            _addSection(_otherGuardiansSection());
            m_planSectionCard = _planSection();
            _addSection(m_planSectionCard);
        },
        [this] {
            // The plan pane of panes chosen at the start (or while the form was built).
            if (m_panesBox && !m_planPaneBox)
                m_rightScroll->setWidget(_planPane(m_rightScroll->viewport()));
        },
    };
    for (const auto &part : parts) {
        // A turn of the event loop between the parts: input and painting go on meanwhile.
        co_await laterPass();
        if (!guard)
            co_return;
        part();
    }
    // The lookups and the plan cards in a turn of their own: with the plan pane they held
    // the window too long.
    co_await laterPass();
    if (!guard)
        co_return;
    m_building = false;
    _offerLookups();
    _refreshPlanCards();
    _refreshPlanTiles();
    _applyLayout();
    _refreshFrame();
    if (m_student)
        _hydrate();
}

QCoro::Task<> AddStudentDialog::_hydrate()
{
    ScreenGuard guard(this);
    try {
        co_await _loadExisting();
    } catch (const std::exception &e) {
        // The form stays hidden: saving a half-read card would lose its family.
        if (guard)
            showStudentSnack(this, m_scope,
                             QStringLiteral("Kart yüklenemedi. Değişiklik yapmadan yeniden açın: ") + errorFullText(e));
        co_return;
    }
    if (!guard)
        co_return;
    m_loading = false;
    _applyLayout();
    _refreshFrame();
}

QCoro::Task<> AddStudentDialog::_loadExisting()
{
    _fillFrom(*m_student);
    ScreenGuard guard(this);
    const StudentForm form = co_await m_scope.databaseProvider().readStudentForm(m_student->id);
    if (!guard)
        co_return;
    for (const db::Guardian &g : form.guardians) {
        if (g.relation == QLatin1String("mother"))
            _fillParent(m_mother, g);
        else if (g.relation == QLatin1String("father"))
            _fillParent(m_father, g);
        else
            m_otherGuardians.append(guardianDraftFrom(g));
    }
    _offerLookups();
    _refreshGuardians();
}

// ---- saving ----

void AddStudentDialog::_revealInvalid(QWidget *field)
{
    QScrollArea *scroll = nullptr;
    for (QWidget *w = field->parentWidget(); w && !scroll; w = w->parentWidget())
        if (auto *area = qobject_cast<QScrollArea *>(w); area && area->widget() && area->widget()->isAncestorOf(field))
            scroll = area;
    if (scroll) {
        // The field's top at a fifth of the view, reached in a short glide.
        QScrollBar *bar = scroll->verticalScrollBar();
        const int top = field->mapTo(scroll->widget(), QPoint(0, 0)).y();
        const int target = std::clamp(top - int(scroll->viewport()->height() * 0.2), bar->minimum(), bar->maximum());
        auto *glide = new QPropertyAnimation(bar, "value", bar);
        glide->setDuration(180);
        glide->setStartValue(bar->value());
        glide->setEndValue(target);
        glide->start(QAbstractAnimation::DeleteWhenStopped);
    }
    QWidget *focus = field->focusProxy() ? field->focusProxy() : field;
    if (auto *text = field->findChild<QLineEdit *>(); text && !(focus->focusPolicy() & Qt::TabFocus))
        focus = text;
    focus->setFocus(Qt::OtherFocusReason);
}

void AddStudentDialog::_showError(const std::exception_ptr &error)
{
    QString text = QStringLiteral("Kayıt tamamlanamadı. Lütfen tekrar deneyin.");
    try {
        std::rethrow_exception(error);
    } catch (const StateError &e) {
        text = e.message();
    } catch (const ArgumentError &e) {
        text = e.message();
    } catch (...) {
    }
    showStudentSnack(this, m_scope, text);
}

QCoro::Task<> AddStudentDialog::_save()
{
    // One save at a time, from the press on: reading the inline plan waits too.
    if (m_saveRunning || m_saving || m_loading || m_building)
        co_return;
    m_saveRunning = true;
    QPointer<AddStudentDialog> self(this);
    const auto done = qScopeGuard([self] {
        if (self)
            self->m_saveRunning = false;
    });
    ScreenGuard guard(this);
    bool editorToRenew = false;
    if (QWidget *invalid = _validateForm()) {
        if (m_twoPanes && !m_wide) {
            showPane(0);
            co_await laterPass();
            if (!guard)
                co_return;
        }
        _revealInvalid(invalid);
        co_return;
    }
    if (!isEditing() && m_twoPanes) {
        const bool hasInput = m_controller.hasInput && m_controller.hasInput();
        if (m_stagedPlans.isEmpty() || hasInput) {
            if (!m_wide) {
                showPane(1);
                co_await laterPass();
                if (!guard)
                    co_return;
            }
            const std::optional<EnrollmentDraft> draft =
                m_controller.readDraft ? co_await m_controller.readDraft() : std::nullopt;
            if (!draft || !guard)
                co_return;
            // A fresh editor would only be thrown away with the dialog: it is made again if
            // the save fails.
            _commitInlinePlan(*draft, false);
            editorToRenew = true;
        }
    }

    m_saving = true;
    _refreshFrame();
    std::exception_ptr failure;
    try {
        if (!isEditing() && m_stagedPlans.isEmpty())
            throw StateError(QStringLiteral("En az bir eğitim planı ekleyin."));
        for (const EnrollmentDraft &plan : std::as_const(m_stagedPlans))
            if (!plan.id && (!plan.serviceId || plan.serviceId->trimmed().isEmpty()))
                throw StateError(QStringLiteral("Yeni eğitim planları için hizmet seçin."));
        AppDatabase &db = m_scope.databaseProvider();
        QString studentId;
        if (m_committedId) {
            // The registration stands; only its photo is left to store.
            studentId = *m_committedId;
        } else if (isEditing()) {
            studentId = m_student->id;
            co_await db.saveStudentIdentityAndFamily(studentId, _draft());
        } else {
            studentId = co_await db.registerStudentFull(_draft());
            // A sign-out may have taken the dialog meanwhile: what was stored stands.
            if (!guard)
                co_return;
            m_committedId = studentId;
        }
        if (!guard)
            co_return;
        co_await db.setLocalStudentPhoto(studentId, m_photoPath);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!guard)
        co_return;
    if (!failure) {
        m_saved = true;
        if (m_frame)
            m_frame->dismiss();
        co_return;
    }
    m_saving = false;
    if (editorToRenew)
        _rebuildInlineEditor();
    if (m_committedId && !isEditing()) {
        // Saving again must not register the student twice: the dialog now edits the
        // student just stored, and a save retries the photo alone.
        db::Student saved;
        saved.id = *m_committedId;
        saved.branchId = m_branchId;
        m_student = saved;
        for (int i = 1; i < m_sections.size(); ++i)
            m_sections[i]->setEnabled(false);
        m_studentFields->setEnabled(false);
        m_dateButton->setEnabled(false);
        if (m_panesBox)
            m_rightColumn->setEnabled(false);
        m_planSectionCard->setEnabled(false);
        if (m_frame)
            m_frame->setTitle(title());
        _applyLayout();
    }
    _refreshFrame();
    _showError(failure);
}

QCoro::Task<> showStudentRegistration(QWidget *context, std::optional<db::Student> student, StudentDialogHooks hooks)
{
    Navigator *navigator = Navigator::of(context);
    ProviderScope *scope = ProviderScope::of(context);
    if (!navigator || !scope)
        co_return;
    // The frame fills the navigator: its size chooses the layout before anything is shown.
    auto *dialog = new AddStudentDialog(*scope, std::move(student), std::move(hooks), navigator->size());
    AdaptiveFormDialog::Options options;
    options.title = dialog->title();
    options.content = dialog;
    options.actions = {dialog->cancelButton(), dialog->saveButton()};
    options.maxWidth = 700;
    options.alwaysDialog = true;
    options.contentColor = Theme::scheme().surfaceContainerLow;
    options.footerLeading = dialog->footerNote();
    options.titleLeading = dialog->titleBadge();
    options.titleBelow = dialog->subtitleLabel();
    QPointer<AddStudentDialog> guarded(dialog);
    options.onClose = [guarded] {
        if (guarded)
            guarded->cancel();
    };
    auto *frame = new AdaptiveFormDialog(std::move(options));
    frame->setObjectName(QStringLiteral("student-dialog-frame"));
    // Given before the first show: the whole dialog is polished once, at its final text size.
    dialog->setFrame(frame);
    // Made in the click's turn and shown in the next: both in one turn held the window too long.
    if (!co_await AdaptiveFormDialog::turnBeforeShow(*navigator, frame))
        co_return;
    auto route = AdaptiveFormDialog::open(*navigator, frame, false);
    // The dialog opens on the student's first name (made meanwhile, or focused when it is).
    if (FormTextField *firstName = dialog->firstNameField())
        firstName->lineEdit()->setFocus(Qt::OtherFocusReason);
    // Only its own buttons close it: no Escape, no tap outside, no pop from elsewhere.
    navigator->setPopGuard(frame, [] { return false; });
    co_await std::move(route);
}

} // namespace kav
