/*
 * Shows the user's name with a sign-out button and reports a failed sign-out under the name. The
 * page keeps its own copy of the arguments; setUser() replaces the user in it and the label text
 * together. A click starts signOut(), which runs the logout callback as a coroutine and updates
 * the widgets only if the page still exists afterwards.
 */
#include "app/signed_in_page.h"

#include "core/support/errors.h"
#include "core/widgets/theme.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace kav {

SignedInPage::SignedInPage(SignedInArguments arguments, QWidget *parent)
    : SignedInContent(parent)
    , m_arguments(std::move(arguments))
    , m_name(new QLabel(this))
    , m_error(new QLabel(this))
    , m_signOut(new QPushButton(QStringLiteral("Çıkış Yap"), this))
{
    setObjectName(QStringLiteral("signed-in-page"));
    m_name->setObjectName(QStringLiteral("signed-in-user"));
    Theme::setTextRole(m_name, TextRole::Headline);
    m_name->setAlignment(Qt::AlignCenter);
    m_error->setObjectName(QStringLiteral("signed-in-error"));
    Theme::setTextRole(m_error, TextRole::Error);
    m_error->setAlignment(Qt::AlignCenter);
    m_error->setWordWrap(true);
    m_error->hide();
    m_signOut->setObjectName(QStringLiteral("sign-out"));
    m_signOut->setAccessibleName(m_signOut->text());
    Theme::setVariant(m_signOut, ButtonVariant::Outlined);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(spacing::xl, spacing::xl, spacing::xl, spacing::xl);
    layout->setSpacing(spacing::md);
    layout->addStretch(1);
    layout->addWidget(m_name);
    layout->addWidget(m_error);
    layout->addWidget(m_signOut, 0, Qt::AlignHCenter);
    layout->addStretch(1);

    // The returned task is dropped; a QCoro task runs without being awaited.
    connect(m_signOut, &QPushButton::clicked, this, [this] { signOut(); });
    setUser(m_arguments.user);
}

void SignedInPage::setUser(const AuthUser &user)
{
    m_arguments.user = user;
    m_name->setText(user.fullName);
    m_name->setAccessibleName(user.fullName);
}

QCoro::Task<> SignedInPage::signOut()
{
    // The disabled button doubles as the mark of a sign-out in progress, so a second call returns
    // without starting another.
    if (!m_arguments.onLogout || !m_signOut->isEnabled())
        co_return;
    QPointer<SignedInPage> self(this);
    m_signOut->setEnabled(false);
    m_error->hide();
    QString failure;
    try {
        co_await m_arguments.onLogout();
    } catch (const std::exception &e) {
        failure = errorMessage(e);
    }
    // A successful logout may destroy the page during the wait, so no member is touched before
    // this check.
    if (!self)
        co_return;
    m_signOut->setEnabled(true);
    if (!failure.isEmpty()) {
        m_error->setText(failure);
        m_error->setAccessibleName(failure);
        m_error->show();
    }
}

} // namespace kav
