#include "core/widgets/confirm_dialog.h"

#include "core/widgets/accessible_role.h"
#include "core/widgets/navigator.h"
#include "core/widgets/theme.h"
#include "core/widgets/toolkit_icons.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace kav {

namespace {

constexpr int kMaxWidth = 440;

// Asks for the width its longest line needs (up to the maximum), so that a short question
// stays on one line instead of the narrow column a wrapping label asks for; the dialog
// still gives it less on a small window and it wraps there.
class ConfirmContent : public QWidget {
public:
    QSize sizeHint() const override
    {
        int wanted = 0;
        for (const QLabel *label : findChildren<QLabel *>(QString(), Qt::FindDirectChildrenOnly))
            if (!label->isHidden())
                wanted = std::max(wanted, label->fontMetrics().horizontalAdvance(label->text()) + 1);
        const int width = std::clamp(wanted, layout()->minimumSize().width(), kMaxWidth);
        return {width, heightForWidth(width)};
    }
};

} // namespace

QCoro::Task<bool> confirmDialog(Navigator &navigator, ConfirmOptions options)
{
    auto *content = new ConfirmContent;
    content->setObjectName(QStringLiteral("confirm-dialog"));
    content->setMaximumWidth(kMaxWidth);
    // Read as the question it asks when it opens, not only as the button the focus lands on.
    if (options.title.isEmpty())
        readAsDialog(content, options.message);
    else
        readAsDialog(content, options.title, options.message);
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
