/*
 * Shows one student's card: a page driven by the student stream, which switches between a loading
 * view, a message and a stack of tabs. The first good value builds the identity tab and puts empty
 * pages behind the other tabs; each of those is built when its tab first becomes current. The
 * identity tab describes the cards it wants from the student row and the guardian, school and
 * profession streams, then reuses cards that still fit and replaces the rest. Edits and deletions
 * do not touch the cards directly; new data comes back through the streams and setStudent().
 */
#include "features/students/student_detail_page.h"

#include "core/database/app_database.h"
#include "core/formatters/display_text.h"
#include "core/formatters/shown_text.h"
#include "core/providers/provider_scope.h"
#include "core/support/error_text.h"
#include "core/widgets/confirm_dialog.h"
#include "core/widgets/flow_layout.h"
#include "core/widgets/navigator.h"
#include "core/widgets/screen_guard.h"
#include "core/widgets/stream_view.h"
#include "core/widgets/theme.h"
#include "core/widgets/wrap_label.h"
#include "features/students/enrollment_workspace.h"
#include "features/students/guardian_dialog.h"
#include "features/students/plan_icons.h"
#include "features/students/student_attendance_tab.h"
#include "features/students/student_detail_support.h"
#include "features/students/student_dialog.h"
#include "features/students/student_finance_tab.h"
#include "features/students/student_report.h"
#include "features/whatsapp/whatsapp_workspace.h"

#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTabBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace kav {

namespace {

// Half the avatar's side, so the picture and its label are both 2 * 34 = 68 pixels square.
constexpr int kAvatarRadius = 34;
constexpr int kToolbarHeight = 72;

// A missing text and an empty one both become "-", so a row on a card is not left blank. Text made
// only of spaces passes through as it is.
QString orDash(const std::optional<QString> &text)
{
    return text && !text->isEmpty() ? *text : QStringLiteral("-");
}

// The button has an icon and no text, so the tooltip doubles as the name that screen readers
// announce.
QToolButton *cardButton(const QIcon &icon, const QString &tooltip, const QString &name, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(name);
    button->setIcon(icon);
    button->setIconSize(QSize(density::icon, density::icon));
    button->setFixedSize(density::iconButton, density::iconButton);
    button->setAutoRaise(true);
    button->setToolTip(tooltip);
    button->setAccessibleName(tooltip);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

// The photo clipped to a circle, or the first letter of the first name.
QPixmap avatarPixmap(const db::Student &student)
{
    const int side = 2 * kAvatarRadius;
    QPixmap result(side, side);
    // A new QPixmap has undefined content; without this fill the corners outside the circle could
    // show garbage.
    result.fill(Qt::transparent);
    QPainter p(&result);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath circle;
    circle.addEllipse(QRectF(0, 0, side, side));
    QImage photo;
    // A missing file skips the load and an unreadable one leaves the image null. Both cases fall
    // through to the letter below.
    if (student.photoFilename && !student.photoFilename->isEmpty() && QFile::exists(*student.photoFilename))
        photo.load(*student.photoFilename);
    if (!photo.isNull()) {
        p.setClipPath(circle);
        // Expanding makes the shorter side fill the circle and lets the longer one overhang, half
        // on each side. A 200x100 photo becomes 136x68 and is drawn at x = (68 - 136) / 2 = -34, y
        // = 0; the clip cuts off the rest.
        const QImage scaled = photo.scaled(side, side, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
        p.drawImage(QPoint((side - scaled.width()) / 2, (side - scaled.height()) / 2), scaled);
        return result;
    }
    p.fillPath(circle, Theme::scheme().primaryContainer);
    // Unicode's own upper case, so a dotted i gives a plain I; an empty name shows nothing.
    const QString initial = student.firstName.isEmpty() ? QString() : student.firstName.left(1).toUpper();
    p.setPen(Theme::scheme().onPrimaryContainer);
    p.setFont(Theme::font(24, QFont::DemiBold));
    p.drawText(QRectF(0, 0, side, side), Qt::AlignCenter, initial);
    return result;
}

QLabel *centredMessage(QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setObjectName(QStringLiteral("student-detail-message"));
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    return label;
}

// Relations other than "mother" and "father", an empty one included, get the general guardian
// title.
QString guardianTitle(const QString &relation)
{
    if (relation == QLatin1String("mother"))
        return QStringLiteral("Anne Bilgileri");
    if (relation == QLatin1String("father"))
        return QStringLiteral("Baba Bilgileri");
    return QStringLiteral("Veli Bilgileri");
}

// Active is the default: a status that is neither "deceased" nor "missing", even an empty one, is
// shown as "Aktif".
QString guardianStatus(const QString &status)
{
    if (status == QLatin1String("deceased"))
        return QStringLiteral("Vefat");
    if (status == QLatin1String("missing"))
        return QStringLiteral("Bilgi yok");
    return QStringLiteral("Aktif");
}

} // namespace

// ---- StudentInfoCard ----

StudentInfoCard::StudentInfoCard(Options options, QWidget *parent)
    : QFrame(parent)
    , m_options(std::move(options))
{
    // The object name is also the key by which StudentIdentityTab::rebuild() finds this card
    // again, so it has to be distinct among the cards shown together.
    setObjectName(m_options.objectName);
    Theme::setCard(this);
    setFixedWidth(cardWidth);
    setAccessibleName(m_options.title);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(spacing::lg, spacing::md, spacing::md, spacing::lg);
    column->setSpacing(spacing::sm);

    auto *head = new QHBoxLayout;
    head->setSpacing(spacing::sm);
    auto *icon = new QLabel(this);
    icon->setPixmap(m_options.icon.pixmap(22, 22));
    head->addWidget(icon);
    auto *title = new QLabel(m_options.title, this);
    title->setObjectName(QStringLiteral("info-card-title"));
    title->setFont(Theme::font(typeSize::title, QFont::Bold));
    head->addWidget(title, 1);
    // A button exists only if its callback was given at construction. rebind() cannot add or
    // remove one, which is why fits() compares whether the callbacks are set.
    if (m_options.onDelete) {
        m_delete = cardButton(planIcon(PlanIcon::remove, Theme::scheme().error), QStringLiteral("Veliyi sil"),
                              QStringLiteral("info-card-delete"), this);
        // The callback is looked up at the click rather than captured here, so one brought by a
        // later rebind() runs without a new connection.
        connect(m_delete, &QToolButton::clicked, this, [this] {
            // A copy: the call may rebind this card.
            if (auto f = m_options.onDelete)
                f();
        });
        head->addWidget(m_delete);
    }
    if (m_options.onEdit) {
        m_edit = cardButton(planIcon(PlanIcon::edit, Theme::scheme().primary), QStringLiteral("Düzenle"),
                            QStringLiteral("info-card-edit"), this);
        connect(m_edit, &QToolButton::clicked, this, [this] {
            if (auto f = m_options.onEdit)
                f();
        });
        head->addWidget(m_edit);
    }
    // The cards' buttons share their tooltips: the card's title tells tools which is whose.
    for (QToolButton *button : {m_delete, m_edit})
        if (button)
            button->setAccessibleDescription(m_options.title);
    column->addLayout(head);
    auto *divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFixedHeight(1);
    divider->setStyleSheet(QStringLiteral("background: %1; border: none;").arg(Theme::scheme().outlineVariant.name()));
    column->addWidget(divider);

    for (const auto &[label, value] : m_options.entries) {
        auto *row = new QHBoxLayout;
        row->setSpacing(spacing::sm);
        auto *name = new QLabel(label, this);
        name->setFixedWidth(120);
        name->setFont(Theme::font(typeSize::small));
        Theme::setTextRole(name, TextRole::Muted);
        name->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        const QString shown = shownText(value);
        auto *text = new WrapLabel(shown, this);
        text->setObjectName(QStringLiteral("info-card-value"));
        // Stored text is shown literally; otherwise a value that looks like markup could be
        // rendered as rich text.
        text->setTextFormat(Qt::PlainText);
        text->setTextInteractionFlags(Qt::TextSelectableByMouse);
        text->setFont(Theme::font(typeSize::body, QFont::DemiBold));
        text->setAccessibleName(label + QStringLiteral(": ") + shown);
        // Labels are kept in the order of the entries: rebind() relies on m_values[i] belonging to
        // entry i.
        m_values.append(text);
        row->addWidget(name, 0, Qt::AlignTop);
        row->addWidget(text, 1);
        column->addLayout(row);
    }
    column->addStretch(1);
}

// Compares what the constructor fixed for good: name, title, which buttons exist, and the row
// labels in order. Values may differ, since rebind() can change those. A guardian whose relation
// changes from mother to father keeps the object name but gets another title, so that card does
// not fit and is made anew.
bool StudentInfoCard::fits(const Options &options) const
{
    if (options.objectName != m_options.objectName || options.title != m_options.title ||
        bool(options.onDelete) != bool(m_options.onDelete) || bool(options.onEdit) != bool(m_options.onEdit) ||
        options.entries.size() != m_options.entries.size())
        return false;
    // Indexing both lists with i is valid because their sizes were found equal above.
    for (qsizetype i = 0; i < options.entries.size(); ++i)
        if (options.entries[i].first != m_options.entries[i].first)
            return false;
    return true;
}

// Puts new values and callbacks into the existing widgets. The caller must have checked fits()
// first, because the assertion vanishes in release builds and the loop then indexes the old lists
// by the new list's size.
void StudentInfoCard::rebind(Options options)
{
    Q_ASSERT(fits(options));
    for (qsizetype i = 0; i < options.entries.size(); ++i) {
        const auto &[label, value] = options.entries[i];
        // The comparison needs the old entries, so m_options is replaced only after the loop. A
        // label whose value is unchanged is not touched.
        if (value == m_options.entries[i].second)
            continue;
        const QString shown = shownText(value);
        m_values[i]->setText(shown);
        m_values[i]->setAccessibleName(label + QStringLiteral(": ") + shown);
    }
    // The icon stays: it follows the title, which is the same.
    m_options = std::move(options);
}

// Gives the value as it was passed in, before shownText(). No result means the card has no such
// label, which differs from a row whose value is "-".
std::optional<QString> StudentInfoCard::value(const QString &label) const
{
    for (const auto &[name, value] : m_options.entries)
        if (name == label)
            return value;
    return std::nullopt;
}

// ---- StudentIdentityTab ----

StudentIdentityTab::StudentIdentityTab(ProviderScope &scope, db::Student student, QWidget *parent)
    : QWidget(parent)
    , m_scope(scope)
    , m_student(std::move(student))
    , m_studentId(m_student.id)
{
    setObjectName(QStringLiteral("student-identity-tab"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("student-identity-scroll"));
    // Tab goes to the controls inside; the view follows the focus.
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    outer->addWidget(scroll);
    auto *body = new QWidget;
    scroll->setWidget(body);
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(spacing::lg);

    auto *header = new QHBoxLayout;
    header->setSpacing(spacing::lg);
    m_avatar = new QLabel(body);
    m_avatar->setObjectName(QStringLiteral("student-avatar"));
    m_avatar->setFixedSize(2 * kAvatarRadius, 2 * kAvatarRadius);
    header->addWidget(m_avatar);
    auto *names = new QVBoxLayout;
    names->setSpacing(spacing::xs);
    m_name = new QLabel(body);
    m_name->setObjectName(QStringLiteral("student-name"));
    m_name->setTextFormat(Qt::PlainText);
    m_name->setWordWrap(true);
    m_name->setFont(Theme::font(typeSize::headline, QFont::DemiBold));
    m_grade = new QLabel(body);
    m_grade->setObjectName(QStringLiteral("student-grade"));
    m_grade->setTextFormat(Qt::PlainText);
    Theme::setTextRole(m_grade, TextRole::Muted);
    names->addStretch(1);
    names->addWidget(m_name);
    names->addWidget(m_grade);
    names->addStretch(1);
    header->addLayout(names, 1);
    column->addLayout(header);

    auto *actions = new QHBoxLayout;
    actions->addStretch(1);
    // The report button gets a function instead of a student, so each call reads the m_student of
    // that moment, including one set later by setStudent().
    actions->addWidget(studentReportMenuButton(body, m_scope, [this] { return m_student; }));
    auto *edit = new QPushButton(planIcon(PlanIcon::edit, Theme::scheme().primary),
                                 QStringLiteral("Öğrenci Bilgilerini Düzenle"), body);
    edit->setObjectName(QStringLiteral("student-edit"));
    edit->setAccessibleName(edit->text());
    Theme::setVariant(edit, ButtonVariant::Outlined);
    connect(edit, &QPushButton::clicked, this, &StudentIdentityTab::editStudent);
    actions->addWidget(edit);
    column->addLayout(actions);

    m_cards = new QWidget(body);
    m_cards->setObjectName(QStringLiteral("student-identity-cards"));
    // Constructing the layout with m_cards as parent installs it there, so the next line can reach
    // it through layout().
    new FlowLayout(m_cards, spacing::lg, spacing::lg);
    m_cards->layout()->setContentsMargins(0, 0, 0, 0);
    column->addWidget(m_cards);
    column->addStretch(1);

    // The three providers have different types, and the list in the loop needs a single one; hence
    // the casts to the common base. A change in any of them runs the same full rebuild().
    for (StreamProviderBase *stream : {static_cast<StreamProviderBase *>(&m_scope.guardiansProvider(m_studentId)),
                                       static_cast<StreamProviderBase *>(&m_scope.schoolsProvider()),
                                       static_cast<StreamProviderBase *>(&m_scope.professionsProvider())})
        connect(stream, &StreamProviderBase::changed, this, &StudentIdentityTab::rebuild);
    // Fills the tab at once with what is already known. It has to follow the creation of the
    // avatar, the labels and m_cards, which rebuild() uses unchecked.
    rebuild();
}

// Meant for a newer row of the same student: m_studentId stays as it was, so the guardians would
// still be those of the student given to the constructor.
void StudentIdentityTab::setStudent(const db::Student &student)
{
    m_student = student;
    rebuild();
}

// Reads the cards from the layout, so they come in display order. rebuild() depends on that order
// when it compares the old list with the new one.
QList<StudentInfoCard *> StudentIdentityTab::cards() const
{
    QList<StudentInfoCard *> result;
    for (int i = 0; i < m_cards->layout()->count(); ++i)
        if (auto *card = qobject_cast<StudentInfoCard *>(m_cards->layout()->itemAt(i)->widget()))
            result.append(card);
    return result;
}

// Works in two steps: it first describes the wanted cards from the student and the streams, then
// matches them by object name with the cards on display. It runs on every stream change and on
// setStudent(), so it must cope with data that is only partly there.
void StudentIdentityTab::rebuild()
{
    const db::Student &s = m_student;
    const QString fullName = shownText(s.firstName + QLatin1Char(' ') + s.lastName);
    // The photo is read from its file on each rebuild, so a picture replaced under the same name
    // appears the next time this runs.
    m_avatar->setPixmap(avatarPixmap(s));
    m_avatar->setAccessibleName(fullName);
    m_name->setText(fullName);
    m_grade->setText(s.gradeLevel && !s.gradeLevel->isEmpty() ? shownText(*s.gradeLevel)
                                                              : QStringLiteral("Sınıf bilgisi yok"));

    // A stream without a value (loading or failed) counts as an empty list.
    std::vector<db::Guardian> guardians;
    if (auto &stream = m_scope.guardiansProvider(m_studentId); stream.value() && !stream.hasError())
        guardians = *stream.value();
    // The dash stays when the student has no school, when the schools are not loaded yet, and when
    // no school has the student's id.
    QString schoolName = QStringLiteral("-");
    if (auto &schools = m_scope.schoolsProvider(); schools.value() && s.schoolId)
        for (const db::School &school : *schools.value())
            if (school.id == *s.schoolId)
                schoolName = orDash(school.name);
    // Null until the professions have a value; the guardian cards then use the occupation text,
    // and a later change of the stream rebuilds them.
    const auto *professions = m_scope.professionsProvider().value() ? &*m_scope.professionsProvider().value() : nullptr;

    // The cards to show, in order; an icon is drawn only for a card made anew.
    struct Wanted {
        StudentInfoCard::Options options;
        std::function<QIcon()> icon;
    };
    std::vector<Wanted> wanted;

    StudentInfoCard::Options own;
    own.title = QStringLiteral("Öğrenci Bilgileri");
    own.objectName = QStringLiteral("student-info-card");
    own.onEdit = [this] { editStudent(); };
    own.entries = {
        {QStringLiteral("Ad Soyad"), fullName},          {QStringLiteral("TC Kimlik No"), orDash(s.tc)},
        {QStringLiteral("Sınıf"), orDash(s.gradeLevel)}, {QStringLiteral("Okul"), schoolName},
        {QStringLiteral("Telefon"), orDash(s.phone)},    {QStringLiteral("E-posta"), orDash(s.email)},
        {QStringLiteral("Adres"), orDash(s.address)},    {QStringLiteral("Kayıt Tarihi"), dateText(s.registrationDate)},
        {QStringLiteral("Notlar"), orDash(s.notes)},
    };
    wanted.push_back({std::move(own), [] { return planIcon(PlanIcon::school, Theme::scheme().primary); }});

    // These decide on the placeholders below. With only a mother on record the cards are student,
    // mother, father placeholder; with only a guardian of another relation they are student,
    // guardian, father placeholder, mother placeholder.
    bool hasFather = false;
    bool hasMother = false;
    for (const db::Guardian &g : guardians) {
        hasFather = hasFather || g.relation == QLatin1String("father");
        hasMother = hasMother || g.relation == QLatin1String("mother");
        // The profession found by id wins. Without an id, a loaded list or a match it stays empty,
        // and the occupation text is used, or a dash if that is empty too.
        QString profession;
        if (professions && g.professionId)
            for (const db::Profession &p : *professions)
                if (p.id == *g.professionId)
                    profession = p.name;
        if (profession.isEmpty())
            profession = orDash(g.occupation);
        StudentInfoCard::Options card;
        card.title = guardianTitle(g.relation);
        // The id keeps the name stable across rebuilds and separates two guardians who have the
        // same relation and so the same title.
        card.objectName = QStringLiteral("guardian-card-") + g.id;
        card.entries = {
            {QStringLiteral("Ad Soyad"), orDash(g.fullName)},
            {QStringLiteral("Durum"), guardianStatus(g.status)},
            {QStringLiteral("TC Kimlik No"), orDash(g.tc)},
            {QStringLiteral("Telefon"), orDash(g.phone)},
            {QStringLiteral("E-posta"), orDash(g.email)},
            {QStringLiteral("Meslek"), profession},
            {QStringLiteral("İş Telefonu"), orDash(g.businessPhone)},
            {QStringLiteral("İş Adresi"), orDash(g.businessAddress)},
        };
        // Each callback holds its own copy of the guardian row. rebind() swaps the callbacks even
        // when no shown value changed, so a click works with the row from the latest rebuild. The
        // QPointer turns a call after the tab is gone into nothing.
        QPointer<StudentIdentityTab> self(this);
        card.onDelete = [self, g] {
            if (self)
                self->_deleteGuardian(g);
        };
        card.onEdit = [self, g] {
            if (self)
                self->_editGuardian(g);
        };
        // A choice between two pictures only: a guardian who is neither mother nor father gets the
        // man's icon.
        const bool mother = g.relation == QLatin1String("mother");
        wanted.push_back({std::move(card), [mother] {
                              return studentCardIcon(mother ? StudentCardIcon::woman : StudentCardIcon::man,
                                                     Theme::scheme().primary);
                          }});
    }
    // Guardians are added in the student dialog; a parent without a record shows its place.
    auto placeholder = [&](const QString &title, StudentCardIcon icon, const QString &name) {
        StudentInfoCard::Options card;
        card.title = title;
        card.objectName = name;
        card.entries = {{QStringLiteral("Durum"), QStringLiteral("Bilgi eklenmemiş")}};
        // Parents are added in the student dialog.
        card.onEdit = [this] { editStudent(); };
        wanted.push_back({std::move(card), [icon] { return studentCardIcon(icon, Theme::scheme().onSurfaceVariant); }});
    };
    // A placeholder's name differs from that of a guardian card. When the father's record arrives,
    // the placeholder is therefore dropped and a new card made; it is not turned into one.
    if (!hasFather)
        placeholder(QStringLiteral("Baba Bilgileri"), StudentCardIcon::man, QStringLiteral("father-placeholder"));
    if (!hasMother)
        placeholder(QStringLiteral("Anne Bilgileri"), StudentCardIcon::woman, QStringLiteral("mother-placeholder"));

    // A card that fits is shown again in place; each stream's first value would otherwise
    // build every card anew.
    const QList<StudentInfoCard *> before = cards();
    QHash<QString, StudentInfoCard *> kept;
    for (StudentInfoCard *card : before)
        kept.insert(card->objectName(), card);
    QList<StudentInfoCard *> after;
    for (Wanted &want : wanted) {
        // take() also removes the entry, so an old card can be reused only once. It gives null for
        // an unknown name, which leads to a new card.
        StudentInfoCard *card = kept.take(want.options.objectName);
        if (card && card->fits(want.options)) {
            card->rebind(std::move(want.options));
        } else {
            // One that does not fit goes with the cards no longer wanted, below.
            want.options.icon = want.icon();
            card = new StudentInfoCard(std::move(want.options), m_cards);
        }
        after.append(card);
    }
    // The same card pointers in the same order mean that only values changed, and rebind() has
    // already shown those. The layout can stay as it is.
    if (after == before)
        return;
    // Otherwise the layout is emptied and filled again to get the order right. If a mother's
    // record arrives for a student without guardians, student, father placeholder, mother
    // placeholder becomes student, mother, father placeholder: two cards are kept, the mother
    // placeholder goes and one card is new.
    QLayout *flow = m_cards->layout();
    while (QLayoutItem *item = flow->takeAt(0)) {
        // Deletion waits for the event loop, since this may run while a click on the very card is
        // still being handled.
        if (auto *card = qobject_cast<StudentInfoCard *>(item->widget()); card && !after.contains(card))
            card->deleteLater();
        // takeAt() hands the item to the caller. Deleting it does not delete the widget in it, so
        // the kept cards survive.
        delete item;
    }
    for (StudentInfoCard *card : after)
        flow->addWidget(card);
    // Another set of cards can need another height, so the surrounding layout is told to ask for
    // the size again.
    m_cards->updateGeometry();
}

// Nothing comes back from this call; an edited student reaches the tab only through setStudent().
void StudentIdentityTab::editStudent()
{
    showStudentRegistration(this, m_student);
}

// The guardian is taken by value because the coroutine outlives the click that started it, and the
// card with its copy may be replaced meanwhile.
QCoro::Task<> StudentIdentityTab::_editGuardian(db::Guardian guardian)
{
    // The saver captures the scope and the id instead of this, so it can run without the tab. The
    // scope itself must still exist then.
    ProviderScope *scope = &m_scope;
    const QString studentId = m_studentId;
    // A lambda's captures live in the lambda object, not in the coroutine frame. Whoever holds the
    // saver must keep it until the task it returned has finished.
    GuardianSaver save = [scope, studentId](GuardianDraft d) -> QCoro::Task<> {
        SaveGuardianInput input;
        input.id = d.id;
        input.relation = d.relation;
        input.status = d.status;
        input.firstName = d.firstName;
        input.lastName = d.lastName;
        input.tc = d.tc;
        input.phone = d.phone;
        input.email = d.email;
        input.businessPhone = d.businessPhone;
        input.businessAddress = d.businessAddress;
        input.professionId = d.professionId;
        // The link to the student comes from this tab, not from the draft.
        input.studentId = studentId;
        co_await scope->databaseProvider().saveGuardian(std::move(input));
    };
    co_await editGuardianDraft(this, m_student.branchId, guardianDraftFrom(guardian), std::move(save));
}

// Asks first, then deletes, and reports only a failure. No card is removed here: that happens in
// rebuild() when the guardians stream changes.
QCoro::Task<> StudentIdentityTab::_deleteGuardian(db::Guardian guardian)
{
    Navigator *navigator = Navigator::of(this);
    if (!navigator)
        co_return;
    // The tab can be destroyed while the coroutine is suspended, so the guard is tested after the
    // dialog and again after the deletion, before members are used.
    ScreenGuard guard(this);
    ConfirmOptions ask;
    ask.title = QStringLiteral("Veli kaydı silinsin mi?");
    ask.message = QStringLiteral("Kayıt geri dönüşüm kutusundan kurtarılabilir.");
    ask.confirmText = QStringLiteral("Sil");
    ask.cancelText = QStringLiteral("Vazgeç");
    ask.destructive = true;
    const bool yes = co_await confirmDialog(*navigator, ask);
    if (!yes || !guard)
        co_return;
    // Stays empty on success. The error is turned into text inside the handler, where the
    // exception is still alive, and shown after it.
    std::optional<QString> failure;
    try {
        co_await m_scope.databaseProvider().deleteGuardian(guardian.id);
    } catch (const std::exception &e) {
        failure = errorSentence(e);
    }
    // A refusal must not look like a click that did nothing.
    if (failure && guard)
        showStudentSnack(this, m_scope, QStringLiteral("Veli silinemedi: ") + *failure);
}

// ---- StudentDetailPage ----

StudentDetailPage::StudentDetailPage(ProviderScope &scope, QString studentId, QWidget *parent)
    : QWidget(parent)
    , m_scope(scope)
    , m_studentId(std::move(studentId))
{
    setObjectName(QStringLiteral("student-detail-page"));
    setAutoFillBackground(true);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    auto *bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("student-detail-bar"));
    auto *barColumn = new QVBoxLayout(bar);
    barColumn->setContentsMargins(spacing::sm, 0, spacing::lg, 0);
    barColumn->setSpacing(0);
    auto *toolbar = new QHBoxLayout;
    m_back = cardButton(studentCardIcon(StudentCardIcon::back, Theme::scheme().onSurface), QStringLiteral("Geri"),
                        QStringLiteral("student-detail-back"), bar);
    m_back->setFixedSize(40, 40);
    connect(m_back, &QToolButton::clicked, this, [this] {
        // Looked up at the click, since the page is constructed before it is pushed and has no
        // navigator to find at that point.
        if (Navigator *nav = Navigator::of(this))
            nav->popRoute(this);
    });
    toolbar->addWidget(m_back);
    toolbar->addStretch(1);
    auto *toolbarBox = new QWidget(bar);
    toolbarBox->setFixedHeight(kToolbarHeight);
    toolbarBox->setLayout(toolbar);
    barColumn->addWidget(toolbarBox);
    m_tabs = new QTabBar(bar);
    m_tabs->setObjectName(QStringLiteral("student-detail-tabs"));
    m_tabs->setAccessibleName(QStringLiteral("Öğrenci kartı sekmeleri"));
    m_tabs->setExpanding(false);
    m_tabs->setUsesScrollButtons(true);
    m_tabs->setDrawBase(false);
    m_tabs->setIconSize(QSize(density::icon, density::icon));
    m_tabs->addTab(studentCardIcon(StudentCardIcon::badge, Theme::scheme().primary), QStringLiteral("Öğrenci ve Aile"));
    barColumn->addWidget(m_tabs, 0, Qt::AlignLeft);
    outer->addWidget(bar);
    auto *line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("background: %1; border: none;").arg(Theme::scheme().outlineVariant.name()));
    outer->addWidget(line);

    // The order in which pages are added here is fixed: 0 loading, 1 message, 2 tabs. onStudent()
    // selects them by these numbers.
    m_states = new QStackedWidget(this);
    auto *loading = new QWidget(m_states);
    auto *loadingColumn = new QVBoxLayout(loading);
    auto *spinner = new QProgressBar(loading);
    spinner->setObjectName(QStringLiteral("student-detail-loading"));
    // An empty range makes the bar a busy indicator without a percentage.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedSize(160, 4);
    spinner->setAccessibleName(QStringLiteral("Yükleniyor"));
    loadingColumn->addWidget(spinner, 0, Qt::AlignCenter);
    m_states->addWidget(loading);
    m_message = centredMessage(m_states);
    m_states->addWidget(m_message);
    m_tabPages = new QStackedWidget(m_states);
    m_tabPages->setObjectName(QStringLiteral("student-detail-tab-pages"));
    m_states->addWidget(m_tabPages);
    outer->addWidget(m_states, 1);
    // Connected only now because adding the first tab above already emits currentChanged, at a
    // time when m_tabPages did not exist. The tab is built before it is selected, so the empty
    // page is not what the user gets to see.
    connect(m_tabs, &QTabBar::currentChanged, this, [this](int index) {
        buildTab(index);
        m_tabPages->setCurrentIndex(index);
    });

    // Comes last because onStudent() uses the widgets made above. The value passed in is ignored;
    // onStudent() reads the stream itself.
    watchStream<std::optional<db::Student>>(m_scope.studentProvider(m_studentId), this,
                                            [this](const AsyncValue<std::optional<db::Student>> &) { onStudent(); });
}

// The label keeps its last text after the card is shown again, so the state decides whether that
// text counts.
QString StudentDetailPage::messageText() const
{
    return m_shown == Shown::Error || m_shown == Shown::Missing ? m_message->text() : QString();
}

// Goes through the tab bar, so a tab not built yet is built just as on a click. QTabBar ignores an
// index out of range.
void StudentDetailPage::selectTab(int index)
{
    m_tabs->setCurrentIndex(index);
}

// Turns the stream's state into one of four views. The error is checked first, so it replaces even
// a card on display; the tabs are only hidden, and the next good value brings them back with their
// state.
void StudentDetailPage::onStudent()
{
    auto &stream = m_scope.studentProvider(m_studentId);
    if (stream.hasError()) {
        m_shown = Shown::Error;
        m_message->setText(QStringLiteral("Öğrenci kartı açılamadı: ") + errorFullText(stream.error()));
    } else if (!stream.hasData() || !stream.value()) {
        // Loading again keeps the card that is shown.
        if (m_shown == Shown::Card)
            return;
        m_shown = Shown::Loading;
    } else if (!stream.value()->has_value()) {
        // The stream did deliver a value, but it holds no student. This differs from the case
        // above, where nothing has arrived yet.
        m_shown = Shown::Missing;
        m_message->setText(QStringLiteral("Öğrenci bulunamadı."));
    } else {
        // The first star opens the stream's value, the second the optional student in it; both
        // were checked above.
        m_student = **stream.value();
        if (!m_identity) {
            // The identity page must enter the stack before addTabs() runs, so that it gets index
            // 0 like its tab in the bar.
            m_identity = new StudentIdentityTab(m_scope, m_student, m_tabPages);
            m_tabPages->addWidget(m_identity);
            addTabs();
        } else {
            m_identity->setStudent(m_student);
            // Null until the finance tab is first opened; its builder reads m_student when it
            // runs, so it starts with the latest row. The attendance and chat tabs are given only
            // the student's id and need no update.
            if (m_finance)
                m_finance->setStudent(m_student);
        }
        m_shown = Shown::Card;
    }
    m_message->setAccessibleName(m_message->text());
    m_tabs->setVisible(m_shown == Shown::Card);
    m_states->setCurrentIndex(m_shown == Shown::Loading ? 0 : m_shown == Shown::Card ? 2 : 1);
}

// Runs once, when the identity tab is made. Each later() is paired with one addTab() in the same
// order, because a tab and its page are matched by index alone.
void StudentDetailPage::addTabs()
{
    // The other tabs are built when first shown: the card opens with the identity tab alone.
    auto later = [this](std::function<QWidget *()> build) {
        // The empty page holds the index of its tab and is the key under which the builder is
        // stored until buildTab() needs it.
        auto *standIn = new QWidget(m_tabPages);
        m_tabPages->addWidget(standIn);
        m_unbuilt.insert(standIn, std::move(build));
    };
    later([this] {
        // Kept in a member as well, so that onStudent() can pass later versions of the student on.
        m_finance = new StudentFinanceTab(m_scope, m_student, m_tabPages);
        return m_finance;
    });
    m_tabs->addTab(studentCardIcon(StudentCardIcon::payments, Theme::scheme().primary),
                   QStringLiteral("Eğitim ve Ödemeler"));
    later([this] {
        StudentAttendanceTab::Options attendance;
        attendance.studentId = m_studentId;
        return new StudentAttendanceTab(m_scope, attendance, m_tabPages);
    });
    m_tabs->addTab(studentCardIcon(StudentCardIcon::calendarMonth, Theme::scheme().primary),
                   QStringLiteral("Yoklama Takvimi"));
    later([this] {
        // Keeps its state for as long as the card stands.
        WhatsappWorkspace::Config chat;
        chat.studentId = m_studentId;
        chat.initialTemplate = QStringLiteral("payment");
        chat.embedded = true;
        auto *workspace = new WhatsappWorkspace(chat, m_tabPages);
        workspace->setObjectName(QStringLiteral("student-whatsapp-") + m_studentId);
        return workspace;
    });
    m_tabs->addTab(studentCardIcon(StudentCardIcon::chat, Theme::scheme().primary), QStringLiteral("WhatsApp"));
}

// Replaces the empty page at this index by the real tab, once. The identity tab, a tab already
// built and an index of -1 have no entry in m_unbuilt, so the call does nothing for them.
void StudentDetailPage::buildTab(int index)
{
    QWidget *standIn = m_tabPages->widget(index);
    const auto build = m_unbuilt.constFind(standIn);
    if (build == m_unbuilt.cend())
        return;
    // The builder runs while its entry is still in the map, since remove() destroys the stored
    // function and invalidates the iterator.
    QWidget *tab = build.value()();
    m_unbuilt.remove(standIn);
    // At its size at once: a part that lays itself out by its width would do it twice.
    tab->setGeometry(standIn->geometry());
    // Inserting before removing keeps the other indexes right. For index 2, pages 0, a, b, c
    // become 0, a, tab, b, c and then 0, a, tab, c. removeWidget() does not delete the empty page,
    // so that is done separately.
    m_tabPages->insertWidget(index, tab);
    m_tabPages->removeWidget(standIn);
    standIn->deleteLater();
}

// Opens the card over the navigator found from the context widget. Without a navigator or a
// provider scope nothing happens, and no page is created.
void showStudentDetail(QWidget *context, const QString &studentId)
{
    Navigator *navigator = Navigator::of(context);
    ProviderScope *scope = ProviderScope::of(context);
    if (!navigator || !scope)
        return;
    // The card keeps no result; the caller does not wait for it.
    [](Navigator *nav, QWidget *page) -> QCoro::Task<> {
        // The lambda is a temporary that is gone once the statement ends, while the coroutine
        // waits on. Both pointers are therefore passed as parameters, which are copied into the
        // coroutine frame; captures would not be.
        co_await nav->pushPage(page);
    }(navigator, new StudentDetailPage(*scope, studentId));
}

} // namespace kav
