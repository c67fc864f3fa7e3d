/*
 * Runs one release's installation from the offer to the started installer, inside a form dialog
 * frame. open builds the content, lends its action row to the frame and waits until the frame
 * closes. _install changes the flags, progress and error, and calls rebuild after each change;
 * rebuild alone turns those fields into visible lines and buttons. Closing goes through the
 * dismiss button or the Escape filter, and both end in close.
 */
#include "features/update/update_dialog.h"

#include "core/update/update_service.h"
#include "core/widgets/adaptive_form_dialog.h"
#include "core/widgets/navigator.h"
#include "core/widgets/theme.h"
#include "core/widgets/toolkit_icons.h"
#include "features/update/dialog_fit.h"
#include "features/update/update_icons.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace kav {

namespace {

// Plain text shows release notes literally, even if they contain markup, while the user can still
// select them with the mouse.
QLabel *textLabel(const QString &text, const QString &name, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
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
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(spacing::md);
    QWidget *body = this;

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

    // Actions: the dialog's frame places them.
    m_actions = new QWidget(this);
    auto *actionRow = new QHBoxLayout(m_actions);
    actionRow->setContentsMargins(0, 0, 0, 0);
    actionRow->setSpacing(spacing::sm);
    actionRow->addStretch(1); // right-aligned, whichever buttons show
    m_dismiss = dialogButton(QString(), QStringLiteral("update-dialog-dismiss"), ButtonVariant::Text, m_actions);
    m_dismiss->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(m_dismiss, &QPushButton::clicked, this, &UpdateDialog::close);
    actionRow->addWidget(m_dismiss);
    m_installButton =
        dialogButton(QString(), QStringLiteral("update-dialog-install"), ButtonVariant::Filled, m_actions);
    m_installButton->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    m_installButton->setIcon(updateIcon(UpdateIcon::download, Theme::scheme().onPrimary));
    connect(m_installButton, &QPushButton::clicked, this, [this] { _install(); });
    actionRow->addWidget(m_installButton);

    // Must come last, since rebuild touches the labels, bar and buttons created above. There is no
    // frame yet, so its refit call returns at once.
    rebuild();
}

QCoro::Task<> UpdateDialog::open(Navigator &navigator, AppRelease release, UpdateService *service)
{
    auto *content = new UpdateDialog(std::move(release), service);
    AdaptiveFormDialog::Options options;
    options.title = QStringLiteral("Yeni güncelleme var");
    options.content = content;
    // One box: the frame shows its actions, the dialog decides which button shows.
    options.actions = {content->m_actions};
    options.alwaysDialog = true;
    options.maxWidth = contentWidth + 2 * spacing::xl;
    auto *frame = new AdaptiveFormDialog(std::move(options));
    frame->setObjectName(QStringLiteral("update-dialog-frame"));
    frame->setAccessibleName(QStringLiteral("Yeni güncelleme var"));
    // Escape reaches the frame; whether it may close is the dialog's decision.
    frame->installEventFilter(content);
    // From here on rebuild can refit the card and close can dismiss it; the event filter also
    // compares against this pointer.
    content->m_frame = frame;
    // A tap outside never closes it.
    co_await AdaptiveFormDialog::open(navigator, frame, false);
}

// 300 of 1200 bytes gives 0.25. The clamp keeps the result at 1.0 if more arrives than the total
// announced.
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

// Derives the whole view from the fields, so it can run after any change and in any state.
void UpdateDialog::rebuild()
{
    m_bar->setVisible(_installing);
    m_progressText->setVisible(_installing);
    if (_installing) {
        if (_progress) {
            // Thousandths let the bar move more finely than the text: a fraction of 0.2537 sets
            // the bar to 254 and the text to %25.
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

    // Uses the same condition as mayClose, so the button is hidden exactly when Escape is refused.
    // After the installer has started it acknowledges instead of postponing.
    m_dismiss->setVisible(!m_release.required && !_installing);
    m_dismiss->setText(_started ? QStringLiteral("Tamam") : QStringLiteral("Daha Sonra"));
    m_dismiss->setAccessibleName(m_dismiss->text());
    // An optional release that has started leaves only the dismiss button. A required one keeps
    // this button, so the installer can be opened again.
    m_installButton->setVisible(!(_started && !m_release.required));
    m_installButton->setText(_started ? QStringLiteral("Kurulumu Tekrar Aç") : QStringLiteral("Şimdi Güncelle"));
    m_installButton->setAccessibleName(m_installButton->text());
    m_installButton->setEnabled(!_installing);

    // Lines came or went: the card fits its content again.
    const int shape = int(_installing) | int(_started) << 1 | int(_error.has_value()) << 2;
    if (shape != m_shape) {
        m_shape = shape;
        refitFormDialog(this, m_frame);
    }
}

// Moves from installing to either started or an error, with a rebuild at both ends. A second call
// during a download returns at once, as does a call when the service is null or already destroyed.
QCoro::Task<> UpdateDialog::_install()
{
    if (_installing || !m_service)
        co_return;
    // The widget may be destroyed while the coroutine is suspended. Every use of a member after
    // the wait, in the progress callback and in the catch block must therefore follow a check of
    // this guarded pointer.
    QPointer<UpdateDialog> self(this);
    _installing = true;
    _progress.reset();
    // A retry starts without the previous error and, until the first report, with an indeterminate
    // bar.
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

// Does not ask mayClose itself; the dismiss button is hidden when closing is not allowed, and the
// event filter checks first. Without a frame it does nothing.
void UpdateDialog::close()
{
    if (m_frame)
        m_frame->dismiss();
}

bool UpdateDialog::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_frame && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape) {
        if (mayClose())
            close();
        // The key is consumed even when closing is refused; otherwise it would go on to the
        // frame's own key handling.
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace kav
