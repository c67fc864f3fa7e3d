#pragma once

// The pieces of the dashboard: figure cards, titled section cards, the rows of its
// lists (as widgets on the page and as a model with a delegate in its dialogs), the
// welcome banner and the wrapping rows that place cards by the available width.

#include <QAbstractButton>
#include <QAbstractListModel>
#include <QColor>
#include <QHash>
#include <QIcon>
#include <QStyledItemDelegate>
#include <QWidget>

#include <functional>
#include <vector>

class QLabel;
class QListView;
class QVBoxLayout;

namespace kav {

enum class HomeIcon { people, sparkle, banknotes, barChart, warning, wallet, history, chat, chevron };

// Our own line outline of the icon in one colour.
QIcon homeIcon(HomeIcon icon, const QColor &color);
// The icon's pixmap of `size` logical pixels at the application's pixel ratio.
QPixmap homeIconPixmap(HomeIcon icon, const QColor &color, int size);

// One figure of the day: icon, upper-case label and value in the accent colour; a click
// anywhere on it acts.
class StatCard : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr int cardHeight = 128;

    StatCard(HomeIcon icon, const QString &label, const QColor &accent, QWidget *parent = nullptr);
    void setValue(const QString &value);
    QString value() const { return m_value; }
    QString label() const { return text(); }
    QSize sizeHint() const override { return {240, cardHeight}; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    HomeIcon m_icon;
    QColor m_accent;
    QString m_value;
    bool m_hovered = false;
};

// A titled card: icon and bold title, a divider, then the content, which can be replaced.
class DashboardSection : public QWidget {
    Q_OBJECT
public:
    DashboardSection(const QString &title, HomeIcon icon, QWidget *parent = nullptr);
    // Takes the content over; the previous one is deleted.
    void setContent(QWidget *content);
    QWidget *content() const { return m_content; }
    QString title() const;

private:
    QLabel *m_title;
    QVBoxLayout *m_body;
    QWidget *m_content = nullptr;
};

// One line under a row's title.
struct HomeRowLine {
    QString text;
    // Bold in the warning red.
    bool emphasis = false;
    int maxLines = 1;
};

// What a list row shows.
struct HomeRowContent {
    QString studentId;
    // A letter in a circle at the left; none when empty.
    QString avatar;
    QString title;
    std::vector<HomeRowLine> lines;
    // Bold, in the warning red, at the right.
    QString trailing;
    bool chevron = false;

    QString accessibleText() const;
};

int homeRowHeight(const HomeRowContent &row, int width);
void paintHomeRow(QPainter &painter, const QRect &rect, const HomeRowContent &row, bool hovered, bool focused);

// A list row on the page.
class HomeRow : public QAbstractButton {
    Q_OBJECT
public:
    explicit HomeRow(HomeRowContent content, QWidget *parent = nullptr);
    const HomeRowContent &content() const { return m_content; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override { return {320, heightForWidth(320)}; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    HomeRowContent m_content;
    bool m_hovered = false;
    // Heights by width: a layout pass asks for them many times, and the content never changes.
    mutable QHash<int, int> m_heights;
};

// The rows of a dialog's list.
class HomeRowModel : public QAbstractListModel {
    Q_OBJECT
public:
    static constexpr int StudentIdRole = Qt::UserRole + 1;

    explicit HomeRowModel(std::vector<HomeRowContent> rows, QObject *parent = nullptr);
    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    const HomeRowContent &row(int index) const { return m_rows[std::size_t(index)]; }

private:
    std::vector<HomeRowContent> m_rows;
};

// A dialog's list of rows, painted as they scroll into view; rows are measured at `width`.
QListView *homeRowListView(std::vector<HomeRowContent> rows, int width, QWidget *parent);

// Paints a HomeRowModel's rows as the page's rows look.
class HomeRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    HomeRowDelegate(const HomeRowModel *model, QObject *parent);
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    // The width rows are measured at (the list's viewport).
    void setWidth(int width) { m_width = width; }

private:
    const HomeRowModel *m_model;
    int m_width = 480;
};

// Places its widgets side by side from the left and wraps them onto further runs; each
// widget's width comes from the given function of the row's width and the widget's
// index. The widgets of one run take that run's height.
class WrapRow : public QWidget {
    Q_OBJECT
public:
    using Widths = std::function<int(int width, int index)>;

    WrapRow(Widths widths, int spacing, QWidget *parent = nullptr);
    void addWidget(QWidget *widget);
    const QList<QWidget *> &widgets() const { return m_widgets; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return arrange(width, false); }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return {0, 0}; }

protected:
    void resizeEvent(QResizeEvent *event) override;
    bool event(QEvent *event) override;

private:
    int arrange(int width, bool apply) const;

    Widths m_widths;
    int m_spacing;
    QList<QWidget *> m_widgets;
};

// The greeting at the top of the page on a blue-to-indigo gradient.
class WelcomeBanner : public QWidget {
    Q_OBJECT
public:
    explicit WelcomeBanner(QWidget *parent = nullptr);
    // Starts making the banner's waving hand on the work pool, so that the first banner
    // painted finds it made (the emoji's lookup walks fontconfig's fallbacks).
    static void lookUpWaveAhead();
    // The waving hand is made (UI thread only; starts making it when not yet asked).
    static bool wavePictureReady();
    void setTexts(const QString &greeting, const QString &subtitle);
    QLabel *greetingLabel() const { return m_greeting; }
    QLabel *subtitleLabel() const { return m_subtitle; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QLabel *m_greeting;
    QLabel *m_subtitle;
};

} // namespace kav
