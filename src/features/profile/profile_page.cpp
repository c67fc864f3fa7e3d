/*
 * Shows the signed-in user's identity, device sessions, password button and update status in one
 * scrolling column. The constructor builds the fixed parts, then showUser fills the labels and has
 * placeSessionsCard insert the sessions card between them. After that a subscription to the users
 * stream copies changed details into m_inputs.user and runs showUser again, so the labels are
 * written from that one copy.
 */
#include "features/profile/profile_page.h"

#include "core/auth/auth_repository.h"
#include "core/providers/provider_scope.h"
#include "core/widgets/form_field_row.h"
#include "core/widgets/navigator.h"
#include "core/widgets/theme.h"
#include "features/profile/change_password_dialog.h"
#include "features/profile/device_sessions_card.h"
#include "features/profile/profile_icons.h"
#include "features/update/update_status_card.h"

#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace kav {

namespace {

const QString kShellRepositoryName = QStringLiteral("shell-auth-repository");

// A label in small grey type above its value in semi-bold.
QWidget *profileField(const QString &label, const QString &name, QLabel *&value, QWidget *parent)
{
    auto *field = new QWidget(parent);
    field->setObjectName(name);
    auto *column = new QVBoxLayout(field);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    auto *caption = new QLabel(label, field);
    Theme::setTextRole(caption, TextRole::Caption);
    column->addWidget(caption);
    value = new QLabel(field);
    // Plain text keeps a name such as "<b>Ali</b>" as typed instead of letting the label read it
    // as markup.
    value->setTextFormat(Qt::PlainText);
    value->setObjectName(name + QStringLiteral("-value"));
    value->setFont(Theme::font(typeSize::body, QFont::DemiBold));
    value->setWordWrap(true);
    value->setTextInteractionFlags(Qt::TextSelectableByMouse);
    caption->setBuddy(value);
    column->addWidget(value);
    return field;
}

QWidget *card(QWidget *parent)
{
    auto *widget = new QWidget(parent);
    Theme::setCard(widget);
    return widget;
}

// Sets both together, so that assistive tools read the same value the label displays after every
// refresh.
void setShown(QLabel *label, const QString &text)
{
    label->setText(text);
    label->setAccessibleName(text);
}

} // namespace

// The order matters: showUser writes to labels that profileField creates and inserts into
// m_column, so it can run only once the column is complete. The stream is followed last, when a
// change can already be shown.
ProfilePage::ProfilePage(Inputs inputs, ProviderScope &scope, QWidget *parent)
    : QWidget(parent)
    , m_inputs(std::move(inputs))
    , m_scope(scope)
{
    // The shell names each section's page and its title this way.
    setObjectName(QStringLiteral("page-profile"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("profile-scroll"));
    // Tab goes to the controls inside; the view follows the focus.
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    outer->addWidget(scroll);
    // Has no parent yet; the scroll area takes ownership in setWidget at the end.
    auto *content = new QWidget;
    m_column = new QVBoxLayout(content);
    m_column->setContentsMargins(spacing::xl, spacing::xl, spacing::xl, spacing::xl);
    m_column->setSpacing(spacing::lg);

    if (m_inputs.showHeading) {
        auto *heading = new QLabel(QStringLiteral("Profilim"), content);
        heading->setObjectName(QStringLiteral("page-title"));
        heading->setAccessibleName(heading->text());
        Theme::setTextRole(heading, TextRole::Headline);
        m_column->addWidget(heading);
    }

    // Who is signed in: three fields side by side, wrapping when the width is short.
    auto *identity = card(content);
    identity->setObjectName(QStringLiteral("profile-identity"));
    auto *identityLayout = new QVBoxLayout(identity);
    identityLayout->setContentsMargins(spacing::lg, spacing::lg, spacing::lg, spacing::lg);
    // Each profileField call also stores its value label in the member passed by reference, so
    // m_name, m_email and m_role are set while this list is being built.
    auto *fields = new FormFieldRow(
        {{profileField(QStringLiteral("Ad Soyad"), QStringLiteral("profile-name"), m_name, identity), fieldWidth},
         {profileField(QStringLiteral("E-posta"), QStringLiteral("profile-email"), m_email, identity), fieldWidth},
         {profileField(QStringLiteral("Rol"), QStringLiteral("profile-role"), m_role, identity), fieldWidth}},
        spacing::lg, identity);
    identityLayout->addWidget(fields);
    m_column->addWidget(identity);

    // The device sessions card goes here (placeSessionsCard).

    auto *password = card(content);
    password->setObjectName(QStringLiteral("profile-password"));
    auto *passwordLayout = new QHBoxLayout(password);
    passwordLayout->setContentsMargins(spacing::lg, spacing::lg, spacing::lg, spacing::lg);
    auto *change = new QPushButton(QStringLiteral("Şifre Değiştir"), password);
    change->setObjectName(QStringLiteral("profile-change-password"));
    change->setAccessibleName(change->text());
    change->setCursor(Qt::PointingHandCursor);
    change->setIcon(profileIcon(ProfileIcon::lock, Theme::scheme().onPrimary));
    Theme::setVariant(change, ButtonVariant::Filled);
    connect(change, &QPushButton::clicked, this, [this] { openPasswordDialog(); });
    passwordLayout->addWidget(change);
    passwordLayout->addStretch(1);
    m_column->addWidget(password);

    m_column->addWidget(new UpdateStatusCard(content));
    m_column->addStretch(1);
    scroll->setWidget(content);

    showUser();
    followStoredUser();
}

// Finds the repository by its object name among the shell's direct children, so a second visit to
// the profile section gets the same object. The shell is its parent and deletes it, so callers
// must not.
AuthRepository &ProfilePage::shellRepository(QObject &shell, ProviderScope &scope)
{
    if (auto *existing = shell.findChild<AuthRepository *>(kShellRepositoryName, Qt::FindDirectChildrenOnly))
        return *existing;
    AuthRepository::Options options;
    options.baseUrl = scope.apiBaseUrl();
    options.clock = &scope.clock();
    auto *repository = new AuthRepository(scope.databaseProvider(), options, &shell);
    // Without this name the next lookup would miss it and build a second repository.
    repository->setObjectName(kShellRepositoryName);
    return *repository;
}

QString ProfilePage::roleText(const QString &role)
{
    return role == QLatin1String("superadmin") ? QStringLiteral("Süper Yönetici") : role;
}

// Rewrites all three labels from m_inputs.user. The sessions card is replaced only if its key has
// changed, so a mere change of name leaves it in place.
void ProfilePage::showUser()
{
    setShown(m_name, m_inputs.user.fullName);
    setShown(m_email, m_inputs.user.email);
    setShown(m_role, roleText(m_inputs.user.role));
    placeSessionsCard();
}

// Looks for the row with the page's user id in each new value of the stream. If the list has not
// arrived or holds no such row, the page keeps what it shows.
void ProfilePage::followStoredUser()
{
    auto &users = m_scope.usersProvider();
    connect(&users, &StreamProviderBase::changed, this, [this, &users] {
        if (!users.value())
            return;
        for (const db::User &row : *users.value()) {
            if (row.id != m_inputs.user.id)
                continue;
            // The stream also reports changes to other users; an identical row ends here without
            // touching the labels.
            if (row.fullName == m_inputs.user.fullName && row.email == m_inputs.user.email &&
                row.role == m_inputs.user.role)
                return;
            // Only the displayed details are copied; the rest of m_inputs.user stays as it was
            // passed in.
            m_inputs.user.fullName = row.fullName;
            m_inputs.user.email = row.email;
            m_inputs.user.role = row.role;
            showUser();
            return;
        }
    });
}

// Keeps the card while user and session revision stay the same. User 42 at revision 3 gives the
// key "42:3"; a new revision gives "42:4", and the old card is replaced.
void ProfilePage::placeSessionsCard()
{
    // A new sign-in, even of the same user, starts a fresh card.
    const QString key = m_inputs.user.id + QLatin1Char(':') + QString::number(AuthRepository::sessionRevision());
    if (m_sessionsCard && key == m_sessionsKey)
        return;
    m_sessionsKey = key;
    // Counts the widgets above the card: heading and identity give 2, identity alone gives 1.
    const int index = m_inputs.showHeading ? 2 : 1;
    // Deleting at once also takes the old card out of the layout, so the index still points just
    // below the identity card.
    if (m_sessionsCard)
        delete m_sessionsCard;
    DeviceSessionsCard::Options options;
    options.repository = m_inputs.authRepository;
    options.clock = &m_scope.clock();
    m_sessionsCard = new DeviceSessionsCard(options);
    // The card was created without a parent; inserting it gives it to the page's content widget.
    m_column->insertWidget(index, m_sessionsCard);
}

// Does nothing when the page is not inside a Navigator, as there is then nowhere to open the
// dialog.
QCoro::Task<> ProfilePage::openPasswordDialog()
{
    if (Navigator *navigator = Navigator::of(this))
        co_await ChangePasswordDialog::open(*navigator, m_inputs.onChangePassword);
}

} // namespace kav
