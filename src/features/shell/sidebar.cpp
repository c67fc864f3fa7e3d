/*
 * Builds the application's left column, which narrows from its full width to a rail: logo,
 * collapse button, user block, branch picker, section menu, logout and credits. Its state lives in
 * one stored set of inputs. setInputs replaces the set, rebuilds the menu if its items changed and
 * ends in applyProgress; setProgress changes only the collapse state and then takes the same last
 * steps. Clicks just run the callbacks in the inputs, so a new selection or width shows once the
 * owner hands it back. The maker's logo is scaled through a cache that a worker thread can fill
 * ahead.
 */
#include "features/shell/sidebar.h"

#include "core/support/errors.h"
#include "core/widgets/theme.h"
#include "features/shell/sidebar_accessibility.h"

#include "features/shell/shell_focus.h"

#include "build_settings.h"
#include "core/support/work_pool.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QHash>
#include <QImageReader>
#include <QLabel>
#include <QLinearGradient>
#include <QMutex>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QThreadPool>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace kav {

namespace {

// The column's side margin in pixels. The rail is 72 wide, and a margin of 10 on each side leaves
// the 52 of kRailColumn; change the three together.
constexpr int kSide = 10;
constexpr int kRailColumn = 52;
constexpr double kRailWidth = 72;

QString makerWebAddress()
{
    return QString::fromUtf8(build::makerWebAddress);
}

QString makerSupportPhone()
{
    return QString::fromUtf8(build::makerSupportPhone);
}

// The maker's logo as stored, read once. Named as PNG: guessing the format would load
// every image-format plugin first.
const QImage &storedMakerLogo()
{
    // C++ initialises a local static once even when several threads arrive together, which matters
    // because the worker of readMakerLogoAhead and the interface thread can both come here. A
    // failed read leaves a null image for the rest of the run.
    static const QImage image = [] {
        QImageReader reader(QStringLiteral(":/brand/dorvask-ravaz-logo-2026.png"), "png");
        reader.setAutoDetectImageFormat(false);
        return reader.read();
    }();
    return image;
}

// The maker's logo decoded at `decodeWidth` pixels and cropped to fill `size` at `ratio`.
// Made once per form, by whichever thread asks first.
QImage makerLogoImage(QSize size, int decodeWidth, qreal ratio)
{
    static QMutex mutex;
    static QHash<QString, QImage> made;
    const QString key = QStringLiteral("%1x%2/%3@%4").arg(size.width()).arg(size.height()).arg(decodeWidth).arg(ratio);
    {
        // Held for the lookup and later for the insert, but not during the slow scaling. Two
        // threads asking for the same form at the same moment may each make it; the later insert
        // then replaces an equal image.
        QMutexLocker lock(&mutex);
        if (const auto found = made.constFind(key); found != made.cend())
            return *found;
    }
    QImage image = storedMakerLogo();
    if (image.isNull())
        return {};
    image = image.scaledToWidth(decodeWidth, Qt::SmoothTransformation);
    // The size in device pixels: 160 by 56 at ratio 1.5 gives 240 by 84. Scaling by expanding
    // covers that area completely and the copy cuts the surplus evenly. A decoded image of 640 by
    // 320 would become 240 by 120 and lose 18 rows at the top and at the bottom.
    const QSize device(qRound(size.width() * ratio), qRound(size.height() * ratio));
    const QImage filled = image.scaled(device, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    const QImage cropped = filled.copy((filled.width() - device.width()) / 2, (filled.height() - device.height()) / 2,
                                       device.width(), device.height());
    QMutexLocker lock(&mutex);
    made.insert(key, cropped);
    return cropped;
}

constexpr QSize kExpandedLogo(160, 56);
constexpr int kExpandedLogoDecode = 640;
constexpr QSize kCollapsedLogo(44, 20);
constexpr int kCollapsedLogoDecode = 256;

QPixmap makerLogo(QSize size, int decodeWidth, qreal ratio)
{
    // The cache holds QImage because that type may be used on worker threads, while QPixmap
    // belongs to the interface thread; the conversion therefore happens here.
    QPixmap pixmap = QPixmap::fromImage(makerLogoImage(size, decodeWidth, ratio));
    // Without the ratio a pixmap of 240 by 84 would show at that size instead of at 160 by 56.
    pixmap.setDevicePixelRatio(ratio);
    return pixmap;
}

QLabel *makeLabel(const QString &text, int size, QFont::Weight weight, const QColor &color, QWidget *parent = nullptr)
{
    auto *label = new QLabel(text, parent);
    label->setFont(Theme::font(size, weight));
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, color);
    label->setPalette(p);
    label->setAccessibleName(text);
    return label;
}

// A small drawn icon in a label-sized box.
class IconBox : public QWidget {
public:
    IconBox(ShellIcon icon, int size, QColor color, QWidget *parent = nullptr)
        : QWidget(parent)
        , m_icon(icon)
        , m_color(color)
    {
        setFixedSize(size, size);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        paintShellIcon(painter, m_icon, QRectF(rect()), m_color);
    }

private:
    ShellIcon m_icon;
    QColor m_color;
};

// The circular avatar with the user's initials.
class Avatar : public QLabel {
public:
    using QLabel::QLabel;
    QSize sizeHint() const override { return {kRailColumn, 40}; }

protected:
    // Replaces the label's own painting; QLabel serves here only to store the initials. The text
    // box of 36 by 36 is the square around the circle of radius 18.
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QPointF centre(kRailColumn / 2.0, height() / 2.0);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor::fromRgba(colors::indigo600));
        painter.drawEllipse(centre, 18, 18);
        painter.setPen(QColor::fromRgba(colors::titleText));
        painter.setFont(Theme::font(typeSize::body, QFont::Bold));
        painter.drawText(QRectF(centre.x() - 18, centre.y() - 18, 36, 36), Qt::AlignCenter, text());
    }
};

// Keeps its one child centred, also when the child is wider than the box (then clipped on both sides).
class CentredOverflow : public QWidget {
public:
    CentredOverflow(QWidget *child, QWidget *parent = nullptr)
        : QWidget(parent)
        , m_child(child)
    {
        child->setParent(this);
        // Taken once, at construction, so the child must have its final size before it is wrapped.
        setFixedHeight(child->height());
    }

protected:
    // A negative offset is what clips both sides evenly: a child 160 wide in a box of 148 moves to
    // (148 - 160) / 2 = -6.
    void resizeEvent(QResizeEvent *) override { m_child->move((width() - m_child->width()) / 2, 0); }

private:
    QWidget *m_child;
};

} // namespace

// The expanded user block: the full name on one centred line above the profile tag.
class SidebarNameTag : public QWidget {
public:
    SidebarNameTag()
    {
        setObjectName(QStringLiteral("sidebar-user-name"));
        setFixedHeight(50);
    }
    void setName(const QString &name)
    {
        m_name = name;
        setAccessibleName(name);
        update();
    }
    QString name() const { return m_name; }
    QSize sizeHint() const override { return {148, 50}; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QFont nameFont = Theme::font(typeSize::body, QFont::DemiBold);
        painter.setFont(nameFont);
        painter.setPen(sidebarColors::selectedText());
        const QRect nameBox(0, 2, width(), 20);
        painter.drawText(nameBox, Qt::AlignCenter, QFontMetrics(nameFont).elidedText(m_name, Qt::ElideRight, width()));
        const QFont tagFont = Theme::font(typeSize::caption, QFont::Medium);
        const QString tag = QStringLiteral("Profil / Şifre Değiştir");
        // Ten pixels of padding on each side of the text, limited to the width of the block.
        const int tagWidth = std::min(width(), QFontMetrics(tagFont).horizontalAdvance(tag) + 20);
        const QRectF tagBox((width() - tagWidth) / 2.0, 27, tagWidth, 19);
        painter.setPen(Qt::NoPen);
        painter.setBrush(sidebarColors::selectedTint());
        painter.drawRoundedRect(tagBox, 9.5, 9.5);
        painter.setFont(tagFont);
        painter.setPen(sidebarColors::accent());
        painter.drawText(tagBox, Qt::AlignCenter, tag);
    }

private:
    QString m_name;
};

// ---- SidebarUserBlock ----

SidebarUserBlock::SidebarUserBlock(QWidget *parent)
    : QAbstractButton(parent)
{
    installSidebarAccessibility();
    setObjectName(QStringLiteral("sidebar-user"));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    m_nameTag = new SidebarNameTag;
    m_avatar = new Avatar;
    m_avatar->setObjectName(QStringLiteral("sidebar-avatar"));
    // The two forms of the block: the name tag for the full width and the avatar for the rail.
    m_fade = new SidebarCrossFade(m_nameTag, m_avatar, this);
}

void SidebarUserBlock::setUser(const QString &fullName, const QString &initials)
{
    m_nameTag->setName(fullName);
    m_avatar->setText(initials);
    // Not painted, since paintEvent draws only the highlight; the visible name comes from the name
    // tag.
    setText(fullName);
    setAccessibleName(fullName + QStringLiteral(" — Profilim"));
    setToolTip(QStringLiteral("Profilim"));
}

void SidebarUserBlock::setCollapsed(bool collapsed, int expandedWidth)
{
    m_fade->setExpandedWidth(expandedWidth);
    m_fade->setCollapsed(collapsed);
    updateGeometry();
}

QSize SidebarUserBlock::sizeHint() const
{
    // The extra 8 pixels are the 4 above and 4 below that resizeEvent leaves around the content.
    // Change both places together.
    return m_fade->sizeHint() + QSize(0, 8);
}

void SidebarUserBlock::resizeEvent(QResizeEvent *event)
{
    QAbstractButton::resizeEvent(event);
    m_fade->setGeometry(0, 4, width(), height() - 8);
}

void SidebarUserBlock::paintEvent(QPaintEvent *)
{
    // At rest nothing is drawn and the sidebar's gradient shows through. With both states, the
    // focus outline surrounds the hover tint.
    if (!underMouse() && !hasFocus())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(hasFocus() ? QPen(sidebarColors::accent(), 1.5) : Qt::NoPen);
    painter.setBrush(underMouse() ? sidebarColors::hoverTint() : QColor(Qt::transparent));
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius::medium + 2, radius::medium + 2);
}

// ---- Sidebar ----

QString Sidebar::_initials(const QString &fullName)
{
    // Skipping empty parts makes doubled or leading spaces harmless and guarantees that part.at(0)
    // exists. "ayla nur kaya" gives "AN", a single word gives one letter and an empty name gives
    // an empty text.
    const QStringList parts = fullName.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    QString result;
    for (int i = 0; i < parts.size() && i < 2; ++i) {
        const QString &part = parts[i];
        // A character outside the basic plane takes two QChars; cutting after the first would
        // leave half a character.
        const int length = part.at(0).isHighSurrogate() && part.size() > 1 ? 2 : 1;
        // QString::toUpper is locale-independent: "i" becomes "I".
        result += part.left(length).toUpper();
    }
    return result;
}

double Sidebar::_sidebarLabelOpacity(double t)
{
    // Labels stay invisible until 55 percent of the widening is done, then fade in evenly: 0.775
    // gives 0.5 and 1 gives 1.
    return std::clamp((t - 0.55) / 0.45, 0.0, 1.0);
}

Sidebar::Sidebar(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("sidebar"));
    // Tells Qt not to clear the background first. This obliges paintEvent to cover the whole
    // rectangle, which its gradient fill does.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // The whole column scrolls as one when the window is too low for it: nothing
    // overlaps and every entry stays reachable. Its bar sits at the painted edge.
    m_outer = new QScrollArea(this);
    m_outer->setObjectName(QStringLiteral("sidebar-scroll"));
    m_outer->setFrameShape(QFrame::NoFrame);
    m_outer->setFocusPolicy(Qt::NoFocus);
    m_outer->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The area's own bar is off, but it still holds the range and position. m_scrollBar mirrors it
    // and can be placed freely.
    m_outer->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_outer->setWidgetResizable(true);
    // The viewport and the content stay transparent so that the gradient painted by the sidebar
    // shows behind the entries.
    m_outer->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    m_content = new QWidget;
    m_content->setObjectName(QStringLiteral("sidebar-content"));
    m_content->setAutoFillBackground(false);
    auto *outerLayout = new QVBoxLayout(this);
    outerLayout->setContentsMargins(0, 0, 0, 0);
    outerLayout->addWidget(m_outer);
    m_scrollBar = new QScrollBar(Qt::Vertical, this);
    m_scrollBar->setObjectName(QStringLiteral("sidebar-scroll-bar"));
    m_scrollBar->setFocusPolicy(Qt::NoFocus);
    m_scrollBar->setAccessibleName(QStringLiteral("Menü kaydırma çubuğu"));
    const QColor handle = sidebarColors::scrollHandle();
    m_scrollBar->setStyleSheet(
        QStringLiteral("QScrollBar:vertical { background: transparent; width: 6px; margin: 0; border: none; }"
                       " QScrollBar::handle:vertical { background: rgba(%1, %2, %3, %4); border-radius: 3px;"
                       " min-height: 28px; }"
                       " QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; border: none;"
                       " background: none; }"
                       " QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }")
            .arg(handle.red())
            .arg(handle.green())
            .arg(handle.blue())
            .arg(handle.alpha()));
    m_scrollBar->hide();
    QScrollBar *inner = m_outer->verticalScrollBar();
    // The bar shows only while the content is taller than the viewport, that is while the range is
    // not empty.
    connect(inner, &QAbstractSlider::rangeChanged, this, [this, inner](int min, int max) {
        m_scrollBar->setRange(min, max);
        m_scrollBar->setPageStep(inner->pageStep());
        m_scrollBar->setVisible(max > min);
        placeScrollBar();
    });
    // The two bars drive each other. This does not loop, because setValue emits valueChanged only
    // when the value really changes.
    connect(inner, &QAbstractSlider::valueChanged, m_scrollBar, &QAbstractSlider::setValue);
    connect(m_scrollBar, &QAbstractSlider::valueChanged, inner, &QAbstractSlider::setValue);
    // Keyboard focus brings its entry into view.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget *, QWidget *now) {
        // The new focus widget is null when the application loses the focus, and it may lie
        // outside the column; neither case scrolls.
        if (now && m_content->isAncestorOf(now))
            m_outer->ensureWidgetVisible(now, 0, 6);
    });

    m_layout = new QVBoxLayout(m_content);
    m_layout->setContentsMargins(kSide, 14, kSide, 10);
    m_layout->setSpacing(6);

    m_logo = new QLabel(m_content);
    m_logo->setObjectName(QStringLiteral("sidebar-logo"));
    m_logo->setAccessibleName(QStringLiteral("Kavrion"));
    m_layout->addWidget(m_logo);
    m_layout->addSpacing(4);

    m_toggle =
        new SidebarTile(SidebarTile::Inputs::of(ShellIcon::chevronLeft, QStringLiteral("Menüyü Daralt")), m_content);
    m_toggle->setObjectName(QStringLiteral("sidebar-toggle"));
    // A tile takes its inputs as a whole, so a change reads the current set, edits it and hands it
    // back. Building a fresh set instead would lose the icon and label given above.
    SidebarTile::Inputs toggle = m_toggle->inputs();
    toggle.utility = true;
    toggle.rotateIcon = true;
    m_toggle->setInputs(toggle);
    connect(m_toggle, &QAbstractButton::clicked, this, [this] {
        // Looked up at the click and not captured, so callbacks replaced by setInputs take effect
        // without a new connection. The other handlers here do the same.
        if (m_inputs.onToggleSidebar)
            m_inputs.onToggleSidebar();
    });
    m_layout->addWidget(m_toggle);

    m_user = new SidebarUserBlock(m_content);
    connect(m_user, &QAbstractButton::clicked, this, [this] {
        if (m_inputs.onSelect)
            m_inputs.onSelect(AppSection::profile);
    });
    m_layout->addWidget(m_user);

    m_branchPicker = new SidebarBranchPicker(m_content);
    m_branchPicker->onSelectBranch = [this](const QString &id) {
        if (m_inputs.onSelectBranch)
            m_inputs.onSelectBranch(id);
    };
    m_layout->addWidget(m_branchPicker);
    m_layout->addSpacing(6);

    // The menu takes the height left; with too little the whole column scrolls.
    m_menu = new QWidget(m_content);
    m_menu->setObjectName(QStringLiteral("sidebar-menu"));
    m_menu->setAutoFillBackground(false);
    m_menuLayout = new QVBoxLayout(m_menu);
    m_menuLayout->setContentsMargins(0, 0, 0, 0);
    m_menuLayout->setSpacing(4);
    // Created once and kept across menu rebuilds, unlike the other entries. rebuildMenu gives it
    // its place in the layout.
    m_attendance = new AttendanceSidebarMenu(m_menu);
    // Has to stay the last item: rebuildMenu inserts the entries from index 0, in front of this
    // stretch, which pushes them to the top.
    m_menuLayout->addStretch(1);
    m_layout->addWidget(m_menu, 1);

    m_logout = new SidebarTile(SidebarTile::Inputs::of(ShellIcon::logout, QStringLiteral("Çıkış Yap")), m_content);
    m_logout->setObjectName(QStringLiteral("sidebar-logout"));
    SidebarTile::Inputs logout = m_logout->inputs();
    logout.utility = true;
    logout.color = sidebarColors::danger();
    m_logout->setInputs(logout);
    connect(m_logout, &QAbstractButton::clicked, this, [this] {
        // At once, without a confirmation; a failure stays with the caller's own handling.
        if (auto logoutNow = m_inputs.onLogout) {
            // The callback goes in as a parameter because a coroutine keeps its parameters in its
            // own frame. A capture would live in the temporary lambda, which is gone once the
            // click handler returns, while the logout may still be waiting. The copy also survives
            // a setInputs that replaces m_inputs meanwhile.
            [](std::function<QCoro::Task<>()> run) -> QCoro::Task<> {
                try {
                    co_await run();
                } catch (...) {
                }
            }(logoutNow);
        }
    });
    m_layout->addWidget(m_logout);

    m_divider = new QWidget(m_content);
    m_divider->setFixedHeight(1);
    m_divider->setAutoFillBackground(true);
    QPalette dividerPalette = m_divider->palette();
    dividerPalette.setColor(QPalette::Window, sidebarColors::divider());
    m_divider->setPalette(dividerPalette);
    m_layout->addSpacing(4);
    m_layout->addWidget(m_divider);
    m_layout->addSpacing(4);

    m_credits = new SidebarCrossFade(buildExpandedCredits(), buildCollapsedCredits(), m_content);
    m_credits->setObjectName(QStringLiteral("sidebar-credits"));
    m_layout->addWidget(m_credits);
    m_outer->setWidget(m_content);

    // Comes last, since it touches nearly every widget built above. The default inputs give the
    // sidebar a complete state before the owner's first call. The parameter is a copy, so moving
    // it into m_inputs does not overwrite its own source.
    setInputs(m_inputs);
}

QWidget *Sidebar::buildExpandedCredits()
{
    auto *box = new QWidget;
    box->setObjectName(QStringLiteral("sidebar-credits-expanded"));
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 2, 0, 2);
    column->setSpacing(3);
    auto *heading = makeLabel(QStringLiteral("YAZILIM VE TEKNİK DESTEK"), 9, QFont::Bold, sidebarColors::utilityText());
    QFont headingFont = heading->font();
    headingFont.setLetterSpacing(QFont::AbsoluteSpacing, 0.5);
    heading->setFont(headingFont);
    heading->setAlignment(Qt::AlignCenter);
    column->addWidget(heading);
    if (!makerWebAddress().isEmpty()) {
        auto *web = makeLabel(makerWebAddress(), typeSize::caption, QFont::Medium, sidebarColors::accent());
        web->setObjectName(QStringLiteral("sidebar-credits-web"));
        web->setAlignment(Qt::AlignCenter);
        column->addWidget(web);
    }
    auto *logo = new QLabel;
    logo->setObjectName(QStringLiteral("sidebar-maker-logo"));
    logo->setFixedSize(160, 56);
    logo->setPixmap(makerLogo(kExpandedLogo, kExpandedLogoDecode, devicePixelRatioF()));
    logo->setAccessibleName(QStringLiteral("Dorvask Ravaz Yazılım"));
    logo->setToolTip(QStringLiteral("Dorvask Ravaz Yazılım"));
    // The logo is 160 wide and may exceed the column, so the wrapper keeps it centred; its size
    // was fixed above, as the wrapper requires.
    column->addWidget(new CentredOverflow(logo));
    auto *person = makeLabel(QStringLiteral("Vesko Dorvask"), typeSize::small, QFont::DemiBold, sidebarColors::text());
    person->setAlignment(Qt::AlignCenter);
    column->addWidget(person);
    auto *phoneRow = new QHBoxLayout;
    phoneRow->setSpacing(6);
    phoneRow->addStretch(1);
    phoneRow->addWidget(new IconBox(ShellIcon::chat, 14, sidebarColors::accent()));
    if (!makerSupportPhone().isEmpty()) {
        auto *phone = makeLabel(makerSupportPhone(), typeSize::caption, QFont::Medium, sidebarColors::text());
        phone->setObjectName(QStringLiteral("sidebar-credits-phone"));
        // Only the visible text is shortened to 128 pixels; the accessible name set by makeLabel
        // keeps the whole number.
        phone->setText(phone->fontMetrics().elidedText(makerSupportPhone(), Qt::ElideRight, 128));
        phoneRow->addWidget(phone);
    }
    phoneRow->addStretch(1);
    column->addLayout(phoneRow);
    return box;
}

QWidget *Sidebar::buildCollapsedCredits()
{
    auto *box = new QWidget;
    box->setObjectName(QStringLiteral("sidebar-credits-collapsed"));
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 2, 0, 2);
    column->setSpacing(6);
    auto *logo = new QLabel;
    logo->setFixedSize(44, 20);
    logo->setPixmap(makerLogo(kCollapsedLogo, kCollapsedLogoDecode, devicePixelRatioF()));
    logo->setAccessibleName(QStringLiteral("Dorvask Ravaz Yazılım"));
    column->addWidget(logo, 0, Qt::AlignHCenter);
    column->addWidget(new IconBox(ShellIcon::chat, 16, sidebarColors::accent()), 0, Qt::AlignHCenter);
    box->setFixedWidth(kRailColumn);
    return box;
}

void Sidebar::readMakerLogoAhead(qreal ratio)
{
    // The results are dropped here, since the work is done for the cache. It helps only if the
    // sidebar is later built at this same ratio, because the ratio is part of the cache key.
    workPool()->start([ratio] {
        makerLogoImage(kExpandedLogo, kExpandedLogoDecode, ratio);
        makerLogoImage(kCollapsedLogo, kCollapsedLogoDecode, ratio);
    });
}

SidebarTile *Sidebar::selectedEntry() const
{
    // The attendance entry is not in m_tiles, as the attendance menu owns its tile. isVisibleTo
    // ignores whether the window itself is shown, but it is false after rebuildMenu has hidden the
    // menu for want of an attendance item.
    if (m_inputs.section == AppSection::attendance)
        return m_attendance->isVisibleTo(this) ? m_attendance->tile() : nullptr;
    for (const auto &[section, tile] : m_tiles) {
        if (section == m_inputs.section)
            return tile;
    }
    // The current section need not have an entry; the profile, for one, can be opened from the
    // user block.
    return nullptr;
}

std::vector<QWidget *> Sidebar::tabOrder() const
{
    std::vector<QWidget *> order = {m_toggle, m_user, m_branchPicker};
    // Follows the built items and not m_tiles, because the attendance tile and its entries have to
    // come at the place they take on the screen.
    for (const MenuItem &item : m_builtItems) {
        if (item.section == AppSection::attendance) {
            order.push_back(m_attendance->tile());
            for (SidebarTile *entry : m_attendance->entries())
                order.push_back(entry);
            continue;
        }
        for (const auto &[section, tile] : m_tiles) {
            if (section == item.section)
                order.push_back(tile);
        }
    }
    order.push_back(m_logout);
    // The credits hold no control.
    return order;
}

std::vector<SidebarTile *> Sidebar::menuTiles() const
{
    std::vector<SidebarTile *> tiles;
    for (const auto &entry : m_tiles)
        tiles.push_back(entry.second);
    return tiles;
}

void Sidebar::setInputs(Inputs inputs)
{
    // Stored first, as the steps below and applyProgress read from m_inputs.
    m_inputs = std::move(inputs);
    // The widget has the full width in the collapsed state too; the rail is the part of it that
    // stays visible.
    setFixedWidth(int(m_inputs.width));
    m_toggle->setVisible(bool(m_inputs.onToggleSidebar));
    m_user->setUser(m_inputs.user.fullName, _initials(m_inputs.user.fullName));

    std::vector<SidebarBranchPicker::Branch> branches;
    for (const db::Branche &branch : m_inputs.branches)
        branches.push_back({branch.id, branch.name});
    m_branchPicker->setBranches(std::move(branches), m_inputs.selectedBranchId);

    // Compared with the items last built, so an ordinary update keeps the existing tiles and with
    // them their focus and hover state.
    if (m_inputs.items != m_builtItems)
        rebuildMenu();
    for (auto &[section, tile] : m_tiles)
        tile->setSelected(section == m_inputs.section);

    AttendanceSidebarMenu::Inputs attendance;
    attendance.destinations = m_inputs.attendanceDestinations;
    attendance.scope = m_inputs.attendanceScope;
    attendance.inAttendance = m_inputs.section == AppSection::attendance;
    attendance.open = m_inputs.attendanceMenuOpen;
    attendance.collapsed = m_inputs.collapsed;
    attendance.progress = m_inputs.progress;
    attendance.width = m_inputs.width;
    attendance.onToggle = [this] {
        if (m_inputs.onToggleAttendance)
            m_inputs.onToggleAttendance();
    };
    attendance.onSelect = [this](std::optional<AttendanceScope> scope) {
        if (m_inputs.onSelectAttendance)
            m_inputs.onSelectAttendance(scope);
    };
    m_attendance->setInputs(std::move(attendance));
    applyProgress();
    // Entries built later sit at the end of the focus chain: Tab follows the screen.
    chainTabOrder(tabOrder());
}

void Sidebar::setProgress(bool collapsed, double progress)
{
    // Progress runs from 0 for the rail to 1 for the full width. User, branches and menu items
    // stay untouched, which makes a step of the collapse lighter than a full setInputs.
    m_inputs.collapsed = collapsed;
    m_inputs.progress = progress;
    m_attendance->setProgress(collapsed, progress);
    applyProgress();
    chainTabOrder(tabOrder());
}

void Sidebar::rebuildMenu()
{
    // Deleting a tile also takes it out of its parent's layout. m_tiles holds bare pointers, so it
    // is cleared before anything can read them.
    for (auto &entry : m_tiles)
        delete entry.second;
    m_tiles.clear();
    // Taken out of the layout but not deleted; the loop inserts it again at its position in the
    // new list.
    m_menuLayout->removeWidget(m_attendance);
    m_builtItems = m_inputs.items;
    int index = 0;
    for (const MenuItem &item : m_inputs.items) {
        if (item.section == AppSection::attendance) {
            m_menuLayout->insertWidget(index++, m_attendance);
            continue;
        }
        SidebarTile::Inputs in;
        in.icon = item.icon;
        in.label = item.label;
        auto *tile = new SidebarTile(in, m_menu);
        tile->setObjectName(QStringLiteral("sidebar-menu-") + appSectionName(item.section));
        // Copied for the click handler, which runs long after the loop's item is out of scope.
        const AppSection section = item.section;
        connect(tile, &QAbstractButton::clicked, this, [this, section] {
            if (m_inputs.onSelect)
                m_inputs.onSelect(section);
        });
        m_menuLayout->insertWidget(index++, tile);
        m_tiles.emplace_back(section, tile);
    }
    // Without an attendance item the menu has no place in the layout and would otherwise lie over
    // the other entries.
    m_attendance->setVisible(std::any_of(m_inputs.items.begin(), m_inputs.items.end(),
                                         [](const MenuItem &item) { return item.section == AppSection::attendance; }));
}

void Sidebar::applyLogo()
{
    // The logo grows with the column: 42 pixels high on the rail, 56 halfway and 70 at full width.
    const int height = qRound(42 + 28 * m_inputs.progress);
    const qreal ratio = devicePixelRatioF();
    // Scaled again only when its size changes: every rebuild of the shell comes here.
    if (height != m_logoHeight || ratio != m_logoRatio) {
        QPixmap logo = Theme::logo();
        // With no logo the remembered height stays as it was, so the next call tries again.
        if (!logo.isNull()) {
            logo = logo.scaledToHeight(qRound(height * ratio), Qt::SmoothTransformation);
            logo.setDevicePixelRatio(ratio);
            m_logo->setPixmap(logo);
            m_logoHeight = height;
            m_logoRatio = ratio;
        }
    }
    m_logo->setFixedHeight(height);
    // Centred in the visible part of the column, which narrows to the rail.
    const double visible = kRailWidth + (m_inputs.width - kRailWidth) * m_inputs.progress;
    // Half the height stands for half the logo's width, so the centring is exact for a square
    // logo. The layout's side margin is taken off because the label already starts there. At width
    // 240 this gives 120 - 35 - 10 = 75, and on the rail 36 - 21 - 10 = 5.
    const int left = qRound(visible / 2.0 - height / 2.0) - kSide;
    m_logo->setContentsMargins(std::max(0, left), 0, 0, 0);
    m_logo->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
}

void Sidebar::applyProgress()
{
    const double p = m_inputs.progress;
    const double width = m_inputs.width;
    applyLogo();

    SidebarTile::Inputs toggle = m_toggle->inputs();
    toggle.label = m_inputs.collapsed ? QStringLiteral("Menüyü Genişlet") : QStringLiteral("Menüyü Daralt");
    toggle.progress = p;
    toggle.width = width;
    m_toggle->setInputs(toggle);

    m_user->setCollapsed(m_inputs.collapsed, int(width - 32));
    m_branchPicker->setGeometryInputs(p, width);
    for (auto &entry : m_tiles) {
        // Only geometry and selection change here; icon and label stay as rebuildMenu set them.
        SidebarTile::Inputs in = entry.second->inputs();
        in.progress = p;
        in.width = width;
        in.selected = entry.first == m_inputs.section;
        entry.second->setInputs(in);
    }
    SidebarTile::Inputs logout = m_logout->inputs();
    logout.progress = p;
    logout.width = width;
    m_logout->setInputs(logout);
    m_credits->setExpandedWidth(int(width - 32));
    m_credits->setCollapsed(m_inputs.collapsed);
    // The parts may have new size hints by now; this drops the sizes the layout has cached so that
    // it measures them again.
    m_layout->invalidate();
    placeScrollBar();
    update();
}

void Sidebar::placeScrollBar()
{
    // At the right edge of the painted column: the wide box clips the sidebar to the rail.
    const double visible = kRailWidth + (m_inputs.width - kRailWidth) * m_inputs.progress;
    // Moves with the collapse: a sidebar 240 wide shows 72 + 168 * 0.5 = 156 pixels halfway, which
    // puts the bar at 148 to 154. The limit by width() covers a fractional width that rounds up
    // past the truncated widget width.
    const int right = std::min(width(), int(std::round(visible)));
    m_scrollBar->setPageStep(m_outer->verticalScrollBar()->pageStep());
    // The bar floats over the scroll area and takes no room from the entries. The height is kept
    // from going negative in a very low window.
    m_scrollBar->setGeometry(right - 8, 4, 6, std::max(0, height() - 8));
    m_scrollBar->raise();
}

void Sidebar::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The bar is in no layout, so each resize has to place it again.
    placeScrollBar();
}

void Sidebar::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    QLinearGradient gradient(0, 0, 0, height());
    gradient.setColorAt(0, sidebarColors::background());
    gradient.setColorAt(1, sidebarColors::backgroundEnd());
    painter.fillRect(rect(), gradient);
}

} // namespace kav
