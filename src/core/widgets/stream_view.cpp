/*
 * Stacks three pages, of which one is visible: a loading line, an error with a retry button, and
 * the caller's content, or an empty widget when that is null. Each show method records its state
 * in m_shown and switches the page, so the two must change together. Clicking retry only emits
 * retryRequested(); loading again is left to whoever is connected.
 */
#include "core/widgets/stream_view.h"

#include "core/widgets/theme.h"

#include <QLabel>
#include <QPushButton>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace kav {

StreamViewBase::StreamViewBase(QWidget *content, QWidget *parent)
    : QWidget(parent)
    , m_content(content ? content : new QWidget)
    , m_loading(new QLabel(QStringLiteral("Yükleniyor…")))
    , m_errorPage(new QWidget)
    , m_error(new QLabel(m_errorPage))
    , m_retry(new QPushButton(QStringLiteral("Tekrar dene"), m_errorPage))
    , m_stack(new QStackedLayout(this))
{
    setObjectName(QStringLiteral("stream-view"));
    m_loading->setObjectName(QStringLiteral("stream-view-loading"));
    m_loading->setAccessibleName(m_loading->text());
    m_loading->setAlignment(Qt::AlignCenter);
    Theme::setTextRole(m_loading, TextRole::Muted);
    m_error->setObjectName(QStringLiteral("stream-view-error"));
    m_error->setWordWrap(true);
    m_error->setAlignment(Qt::AlignCenter);
    m_error->setTextInteractionFlags(Qt::TextSelectableByMouse);
    Theme::setTextRole(m_error, TextRole::Error);
    m_retry->setObjectName(QStringLiteral("stream-view-retry"));
    m_retry->setAccessibleName(m_retry->text());
    Theme::setVariant(m_retry, ButtonVariant::Tonal);
    auto *errorLayout = new QVBoxLayout(m_errorPage);
    errorLayout->addStretch(1);
    errorLayout->addWidget(m_error);
    errorLayout->addWidget(m_retry, 0, Qt::AlignHCenter);
    errorLayout->addStretch(1);
    // Adding a page makes this widget its parent, so the content passed in is deleted along with
    // the view.
    m_stack->addWidget(m_loading);
    m_stack->addWidget(m_errorPage);
    m_stack->addWidget(m_content);
    connect(m_retry, &QPushButton::clicked, this, &StreamViewBase::retryRequested);
    showLoading();
}

void StreamViewBase::showLoading()
{
    m_shown = Shown::Loading;
    m_stack->setCurrentWidget(m_loading);
}

void StreamViewBase::showError(const QString &text)
{
    m_shown = Shown::Error;
    // The lead is read at this moment, so one set later appears only with the next error.
    m_error->setText(m_errorLead + text);
    m_error->setAccessibleName(m_error->text());
    m_stack->setCurrentWidget(m_errorPage);
}

void StreamViewBase::showContent()
{
    m_shown = Shown::Content;
    m_stack->setCurrentWidget(m_content);
}

} // namespace kav
