#include "features/update/update_dialog.h"

#include "core/update/update_service.h"
#include "core/widgets/navigator.h"
#include "core/widgets/theme.h"
#include "core/widgets/toolkit_icons.h"
#include "features/update/update_icons.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace kav {

namespace {

QLabel *textLabel(const QString &text, const QString &name, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(name);
    label->setWordWrap(true);
    label->setAccessibleName(text);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

} // namespace

UpdateDialog::UpdateDialog(AppRelease release, UpdateService *service, QWidget *parent)
    : QWidget(parent)
    , m_release(std::move(release))
    , m_service(service)
{
    setObjectName(QStringLiteral("update-dialog"));
    setAccessibleName(QStringLiteral("Yeni güncelleme var"));
    setFixedWidth(contentWidth);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(spacing::lg);

    auto *title = textLabel(QStringLiteral("Yeni güncelleme var"), QStringLiteral("update-dialog-title"), this);
    Theme::setTextRole(title, TextRole::Headline);
    outer->addWidget(title);

    // The body scrolls when the notes are long.
    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("update-dialog-body"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setAutoFillBackground(false);
    scroll->viewport()->setAutoFillBackground(false);
    auto *body = new QWidget;
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(spacing::md);

    auto *version =
        textLabel(QStringLiteral("Kavrion ") + m_release.version, QStringLiteral("update-dialog-version"), body);
    Theme::setTextRole(version, TextRole::Title);
    column->addWidget(version);
    if (m_release.required) {
        auto *required = textLabel(QStringLiteral("Bu sürüm güvenli çalışmaya devam etmek için zorunludur."),
                                   QStringLiteral("update-dialog-required"), body);
        required->setFont(Theme::font(typeSize::body, QFont::Bold));
        column->addWidget(required);
    }
    auto *notes = textLabel(m_release.notes, QStringLiteral("update-dialog-notes"), body);
    notes->setTextFormat(Qt::PlainText);
    column->addWidget(notes);

    m_bar = new QProgressBar(body);
    m_bar->setObjectName(QStringLiteral("update-dialog-progress"));
    m_bar->setAccessibleName(QStringLiteral("İndirme ilerlemesi"));
    m_bar->setTextVisible(false);
    m_bar->setFixedHeight(6);
    column->addWidget(m_bar);
    m_progressText = textLabel(QString(), QStringLiteral("update-dialog-progress-text"), body);
    Theme::setTextRole(m_progressText, TextRole::Muted);
    column->addWidget(m_progressText);
    m_startedText = textLabel(startedMessage, QStringLiteral("update-dialog-started"), body);
    column->addWidget(m_startedText);
    m_errorText = textLabel(failedMessage, QStringLiteral("update-dialog-error"), body);
    Theme::setTextRole(m_errorText, TextRole::Error);
    column->addWidget(m_errorText);
    column->addStretch(1);
    scroll->setWidget(body);
    body->setAutoFillBackground(false); // setWidget turned it on
    outer->addWidget(scroll, 1);

    auto *actions = new QHBoxLayout;
    actions->setSpacing(spacing::sm);
    actions->addStretch(1);
    m_dismiss = dialogButton(QString(), QStringLiteral("update-dialog-dismiss"), ButtonVariant::Text, this);
    m_dismiss->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(m_dismiss, &QPushButton::clicked, this, &UpdateDialog::close);
    actions->addWidget(m_dismiss);
    m_installButton = dialogButton(QString(), QStringLiteral("update-dialog-install"), ButtonVariant::Filled, this);
    m_installButton->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    m_installButton->setIcon(updateIcon(UpdateIcon::download, Theme::scheme().onPrimary));
    connect(m_installButton, &QPushButton::clicked, this, [this] { _install(); });
    actions->addWidget(m_installButton);
    outer->addLayout(actions);

    rebuild();
}

std::optional<double> UpdateDialog::progressFraction(qint64 received, qint64 total)
{
    if (total < 1)
        return std::nullopt;
    return std::clamp(double(received) / double(total), 0.0, 1.0);
}

QString UpdateDialog::progressText(const std::optional<double> &fraction)
{
    if (!fraction)
        return QStringLiteral("Güncelleme hazırlanıyor…");
    // The percent sign stands before the number.
    return QStringLiteral("İndiriliyor: %") + QString::number(std::lround(*fraction * 100));
}

void UpdateDialog::rebuild()
{
    m_bar->setVisible(_installing);
    m_progressText->setVisible(_installing);
    if (_installing) {
        if (_progress) {
            m_bar->setRange(0, 1000);
            m_bar->setValue(int(std::lround(*_progress * 1000)));
        } else {
            m_bar->setRange(0, 0); // indeterminate
        }
        m_progressText->setText(progressText(_progress));
        m_progressText->setAccessibleName(m_progressText->text());
    }
    m_startedText->setVisible(_started);
    m_errorText->setVisible(_error.has_value());
    if (_error) {
        m_errorText->setText(*_error);
        m_errorText->setAccessibleName(*_error);
    }

    m_dismiss->setVisible(!m_release.required && !_installing);
    m_dismiss->setText(_started ? QStringLiteral("Tamam") : QStringLiteral("Daha Sonra"));
    m_dismiss->setAccessibleName(m_dismiss->text());
    m_installButton->setVisible(!(_started && !m_release.required));
    m_installButton->setText(_started ? QStringLiteral("Kurulumu Tekrar Aç") : QStringLiteral("Şimdi Güncelle"));
    m_installButton->setAccessibleName(m_installButton->text());
    m_installButton->setEnabled(!_installing);
}

QCoro::Task<> UpdateDialog::_install()
{
    if (_installing || !m_service)
        co_return;
    QPointer<UpdateDialog> self(this);
    _installing = true;
    _progress.reset();
    _error.reset();
    rebuild();
    try {
        co_await m_service->install(m_release, [self](qint64 received, qint64 total) {
            // Reports after the dialog closed go nowhere.
            if (!self)
                return;
            self->_progress = progressFraction(received, total);
            self->rebuild();
        });
        if (!self)
            co_return;
        _installing = false;
        _started = true;
    } catch (...) {
        // Whatever failed, the user reads one sentence; the service's own texts stay inside.
        if (!self)
            co_return;
        _installing = false;
        _error = failedMessage;
    }
    rebuild();
}

void UpdateDialog::close()
{
    if (Navigator *navigator = Navigator::of(this))
        navigator->popRoute(this);
}

void UpdateDialog::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        if (mayClose())
            close();
        return;
    }
    QWidget::keyPressEvent(event);
}

} // namespace kav
