#pragma once

#include <QColor>
#include <QList>
#include <QMargins>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class QLabel;
class QScrollArea;
class QToolButton;

namespace kav {

class Navigator;

// The frame of the form dialogs. Adaptive: an alert dialog on roomy windows and a
// full-screen page on small ones, chosen again at every resize while the form
// (owned by the caller) stays the same widget. Always-dialog: a dialog at every
// size, sectioned with a coloured body when `contentColor` is given.
class AdaptiveFormDialog : public QWidget {
    Q_OBJECT
public:
    struct Options {
        QString title;
        QWidget *content = nullptr;
        // Right-aligned buttons at the bottom.
        QList<QWidget *> actions;
        // Given: a close button at the title's right end calls it.
        std::function<void()> onClose;
        std::optional<int> maxWidth;
        bool alwaysDialog = false;
        std::optional<QMargins> insetPadding;
        // With alwaysDialog: the sectioned layout, and the body's background.
        std::optional<QColor> contentColor;
        // Sectioned layout only: at the left of the action bar.
        QWidget *footerLeading = nullptr;
        // Dialog layouts: before the title (an icon badge), and under it (a subtitle).
        QWidget *titleLeading = nullptr;
        QWidget *titleBelow = nullptr;
    };

    enum class Layout { Alert, FullScreen, Dialog, Sectioned };

    static constexpr int compactMaxWidth = 600;
    static constexpr int compactMaxHeight = 500;
    static constexpr int defaultMaxWidth = 560;

    explicit AdaptiveFormDialog(Options options, QWidget *parent = nullptr);
    ~AdaptiveFormDialog() override;

    // The layout for a window of `window` size with a bottom inset (on-screen keyboard).
    static Layout chooseLayout(bool alwaysDialog, bool sectioned, QSize window, int bottomInset);
    Layout layoutKind() const { return m_layout; }

    // The bottom view inset (an on-screen keyboard); the layout is chosen again.
    void setBottomInset(int inset);
    // The dialog's surface: the card, or the full-screen page.
    QWidget *surface() const { return m_surface; }
    QWidget *content() const { return m_options.content; }
    QToolButton *closeButton() const { return m_close; }

    // Shows the dialog as an overlay route of the navigator; completes with the value
    // the route is closed with. A dismissible dialog also closes on a tap outside
    // its card and on Escape.
    static QCoro::Task<QVariant> open(Navigator &navigator, AdaptiveFormDialog *dialog,
                                      bool barrierDismissible = false);
    // Waits a turn of the event loop between building a large dialog and showing it: the
    // two together hold the window too long. False, with the dialog deleted, when the
    // navigator went meanwhile.
    static QCoro::Task<bool> turnBeforeShow(Navigator &navigator, AdaptiveFormDialog *dialog);
    // Closes the dialog's route with a value.
    void dismiss(const QVariant &result = {});
    // While locked (saving) the dialog refuses to close from outside (Escape, a tap outside,
    // the navigator's pop) and hides its close button; dismiss() still closes it.
    void setLocked(bool locked);
    bool isLocked() const { return m_locked; }
    // A form that changes its layout while shown (two panes) changes its width and insets.
    void setMaxWidth(std::optional<int> maxWidth);
    void setInsetPadding(std::optional<QMargins> insets);
    void setTitle(const QString &title);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // The close button: a close icon with the tooltip "Formu kapat".
    QToolButton *_closeButton();
    void build();
    void place();
    QWidget *titleRow(int rightInset);

    Options m_options;
    Layout m_layout = Layout::Alert;
    bool m_built = false;
    bool m_dismissible = false;
    bool m_locked = false;
    bool m_placeQueued = false;
    int m_bottomInset = 0;
    QWidget *m_surface = nullptr;
    QScrollArea *m_scroll = nullptr;
    QToolButton *m_close = nullptr;
};

} // namespace kav
