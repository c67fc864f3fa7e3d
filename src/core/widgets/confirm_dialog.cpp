#include "core/widgets/confirm_dialog.h"

#include "core/widgets/navigator.h"
#include "core/widgets/theme.h"
#include "core/widgets/toolkit_icons.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace kav {

QCoro::Task<bool> confirmDialog(Navigator &navigator, ConfirmOptions options)
{
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("confirm-dialog"));
    content->setMaximumWidth(440);
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing::lg);
    auto *title = new QLabel(options.title, content);
    title->setObjectName(QStringLiteral("confirm-dialog-title"));
    title->setAccessibleName(options.title);
    title->setWordWrap(true);
    Theme::setTextRole(title, TextRole::Headline);
    title->setVisible(!options.title.isEmpty());
    auto *message = new QLabel(options.message, content);
    message->setObjectName(QStringLiteral("confirm-dialog-message"));
    message->setAccessibleName(options.message);
    message->setWordWrap(true);
    message->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto *cancel =
        dialogButton(options.cancelText, QStringLiteral("confirm-dialog-cancel"), ButtonVariant::Text, content);
    auto *confirm = dialogButton(options.confirmText, QStringLiteral("confirm-dialog-confirm"),
                                 options.destructive ? ButtonVariant::Danger : ButtonVariant::Filled, content);
    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(spacing::sm);
    buttons->addStretch(1);
    buttons->addWidget(cancel);
    buttons->addWidget(confirm);
    layout->addWidget(title);
    layout->addWidget(message);
    layout->addLayout(buttons);

    QPointer<Navigator> nav(&navigator);
    QObject::connect(cancel, &QPushButton::clicked, content, [nav, content] {
        if (nav)
            nav->popRoute(content, false);
    });
    QObject::connect(confirm, &QPushButton::clicked, content, [nav, content] {
        if (nav)
            nav->popRoute(content, true);
    });
    const QVariant answer = co_await navigator.showDialog(content, true);
    co_return answer.isValid() && answer.toBool();
}

} // namespace kav
