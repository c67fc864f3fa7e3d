#pragma once

#include <QIcon>
#include <QMargins>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QBoxLayout;
class QLabel;

namespace kav {

// A titled white section of a form: a header (icon badge, title, count badge and a
// trailing view, or a header of the caller's own) above the body.
class FormSectionCard : public QWidget {
    Q_OBJECT
public:
    struct Options {
        std::optional<QString> title;
        std::optional<QIcon> icon;
        std::optional<QString> count;
        QWidget *trailing = nullptr;
        // Replaces the whole title row.
        QWidget *header = nullptr;
        QMargins padding = QMargins(16, 16, 16, 16);
        QWidget *child = nullptr;
    };

    static constexpr int trailingBesideMinWidth = 440;
    static constexpr int iconBadgeMinWidth = 160;
    static constexpr int spaceBelow = 12;

    explicit FormSectionCard(Options options, QWidget *parent = nullptr);

    // A 28×28 rounded box in pale indigo with the icon at 16 pixels in indigo.
    static QWidget *iconBadge(const QIcon &icon, QWidget *parent = nullptr);
    // A pale indigo pill with a thin indigo border around the text.
    static QWidget *countBadge(const QString &text, QWidget *parent = nullptr);

    // The header's arrangement now: the trailing view beside the title row, or under it.
    bool trailingBeside() const { return m_trailingBeside; }
    bool showsIconBadge() const;
    QWidget *titleRow() const { return m_titleRow; }
    QLabel *titleLabel() const { return m_title; }
    QWidget *body() const { return m_options.child; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void arrangeHeader(int headerWidth);

    Options m_options;
    QWidget *m_headerBox = nullptr;
    QBoxLayout *m_headerLayout = nullptr;
    QWidget *m_titleRow = nullptr;
    QWidget *m_iconBadge = nullptr;
    QLabel *m_title = nullptr;
    bool m_trailingBeside = true;
    bool m_arranged = false;
};

// The numbered heading of a dialog pane: an indigo disc with the number, the label
// (passed in upper case and shown unchanged), then the trailing view.
class FormPaneHeading : public QWidget {
    Q_OBJECT
public:
    // The part at the heading's end is made by `trailing` inside the heading: made apart and
    // moved in, its tree was styled again (the application's style sheet).
    using Trailing = std::function<QWidget *(QWidget *heading)>;
    FormPaneHeading(int number, const QString &label, const Trailing &trailing = {}, QWidget *parent = nullptr);
};

} // namespace kav
