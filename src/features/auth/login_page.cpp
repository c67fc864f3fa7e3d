/*
 * Builds the sign-in page and runs its two asynchronous jobs. _loadAccounts() fills the account
 * picker from the server or, failing that, from the cached user; choosing an account only fills in
 * the e-mail. _submit() checks the fields, sets _busy, awaits m_onLogin and keeps a failure's text
 * in _error. refresh() carries _busy, _error, m_progress and _obscurePassword over to the widgets,
 * so a change to one of these members has to be followed by a call to it. Both coroutines can
 * outlive the page and check a QPointer before they touch it again after waiting.
 */
#include "features/auth/login_page.h"

#include "core/auth/auth_repository.h"
#include "core/database/database_file_error.h"
#include "core/network/http_client.h"
#include "core/support/errors.h"
#include "core/widgets/field_parts.h"
#include "core/widgets/theme.h"

#include <QAbstractItemView>
#include <QAction>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

namespace kav {

namespace {

const QString kSubmitText = QStringLiteral("Giriş Yap");
const QString kBusyText = QStringLiteral("Giriş yapılıyor…");
const QString kShowPassword = QStringLiteral("Şifreyi göster");
const QString kHidePassword = QStringLiteral("Şifreyi gizle");

QString accountsUrl(QString base)
{
    // Removes every slash at the end, not just one, so that exactly one stands before the path:
    // "base//" and "base" give the same result.
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return base + QStringLiteral("/api/v1/auth/accounts");
}

// A text member of an account object; empty when missing or not a text.
QString accountText(const Json &account, const char *key)
{
    auto it = account.find(key);
    return it != account.end() && it->is_string() ? fromStd(it->get<std::string>()) : QString();
}

// The eye of the password field: open while the password is hidden, crossed out while shown.
QIcon eyeIcon(bool crossed)
{
    const int size = 20;
    const qreal ratio = 2;
    // 40 by 40 real pixels, drawn in coordinates from 0 to 20, which keeps the lines sharp on
    // high-density screens.
    QPixmap pixmap(int(size * ratio), int(size * ratio));
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Theme::scheme().onSurfaceVariant, 1.6, Qt::SolidLine, Qt::RoundCap));
    QPainterPath lid;
    lid.moveTo(2.5, 10);
    // The curve goes only half-way to its control point: with y = 2 the lid peaks at 0.25 * 10 +
    // 0.5 * 2 + 0.25 * 10 = 6, and the lower lid mirrors it at 14.
    lid.quadTo(10, 2, 17.5, 10);
    lid.quadTo(10, 18, 2.5, 10);
    painter.drawPath(lid);
    painter.drawEllipse(QPointF(10, 10), 2.6, 2.6);
    if (crossed)
        painter.drawLine(QPointF(4, 16), QPointF(16, 4));
    // Painting has to end before the pixmap is copied into the icon.
    painter.end();
    return QIcon(pixmap);
}

QLabel *fieldError(const QString &name, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setObjectName(name);
    Theme::setTextRole(label, TextRole::Error);
    label->setWordWrap(true);
    // A hidden label takes no room in the layout, so the card has no gap where an error could
    // come.
    label->hide();
    return label;
}

// The account picker: a drop-down list under (or above) the field that shows its rows
// whole, as many as there are up to the visible maximum, and stays inside the window.
class AccountPicker : public QComboBox {
public:
    explicit AccountPicker(QWidget *parent)
        : QComboBox(parent)
    {
        // A plain list below the field, scrolled by its bar when long, not the style's
        // menu-like pop-up with scroll arrows.
        setItemDelegate(new QStyledItemDelegate(this));
        setStyleSheet(QStringLiteral("QComboBox { combobox-popup: 0; }"
                                     " QComboBox QAbstractItemView::item { min-height: 32px; padding: 0 8px; }"));
        view()->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    }

    void showPopup() override
    {
        // The base class opens and places the list first; only then are there real sizes for
        // fitPopup() to correct.
        QComboBox::showPopup();
        fitPopup();
    }

private:
    void fitPopup()
    {
        QAbstractItemView *list = view();
        // When the list has no window of its own, window() gives the page's window, which must not
        // be resized; an empty list has no rows to measure.
        QWidget *popup = list->window();
        if (popup == window() || count() == 0)
            return;
        // The rows' own heights, not what an earlier layout left.
        const int rows = std::min(count(), maxVisibleItems());
        int rowsHeight = 0;
        for (int i = 0; i < rows; ++i)
            rowsHeight += list->sizeHintForRow(i);
        // What the pop-up needs besides its rows, such as its frame: a pop-up of 210 px with a
        // viewport of 200 px adds 10.
        const int around = popup->height() - list->viewport()->height();
        int height = rowsHeight + around;

        // The window's area in screen coordinates, like the points below, so that they can be
        // compared.
        const QRect area(window()->mapToGlobal(QPoint(0, 0)), window()->size());
        const QPoint below = mapToGlobal(QPoint(0, this->height()));
        const QPoint above = mapToGlobal(QPoint(0, 0));
        // QRect::bottom() is the last row inside, hence the 1: a window from 0 with 600 px has
        // bottom() 599, and a field ending at 500 leaves 100 px.
        const int roomBelow = area.bottom() + 1 - below.y();
        const int roomAbove = above.y() - area.top();
        int top = below.y();
        // Opens upwards only if the list does not fit below and there is more room above. A list
        // of 200 px with 100 below and 450 above goes up, to top 450 - 200 = 250. With just 80
        // above it stays below, cut to 100 px, and scrolls.
        if (height > roomBelow && roomAbove > roomBelow) {
            height = std::min(height, roomAbove);
            top = above.y() - height;
        } else {
            // The room below is negative when the field has been scrolled past the window's lower
            // edge; the height then becomes 0.
            height = std::min(height, std::max(roomBelow, 0));
        }
        // Only the vertical place and the height change; the left edge and the width stay as the
        // base class chose them.
        popup->setGeometry(popup->x(), top, popup->width(), height);
    }
};

// The full-window background behind the card.
class LoginBackground : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        QLinearGradient gradient(rect().topLeft(), rect().bottomRight());
        gradient.setColorAt(0, QColor::fromRgba(colors::indigo50));
        gradient.setColorAt(1, QColor::fromRgba(colors::slate100));
        painter.fillRect(rect(), gradient);
    }
};

} // namespace

// Turns a failed sign-in into the text for the user: the message, without the first "Bad state: "
// in it, and for a database file error its detail as a paragraph of its own.
QString loginFailureText(const std::exception &error)
{
    QString text;
    // An AppError brings its own prefixed message; for other exceptions what() is read as UTF-8.
    if (auto app = dynamic_cast<const AppError *>(&error))
        text = app->prefixedMessage();
    else
        text = QString::fromUtf8(error.what());
    const QString prefix = QStringLiteral("Bad state: ");
    // The prefix is cut out wherever it stands, not just at the start: "A: Bad state: b" becomes
    // "A: b".
    const int at = text.indexOf(prefix);
    if (at >= 0)
        text.remove(at, prefix.size());
    // A database file that cannot be used: SQLite's own text only as a detail for support.
    if (auto file = dynamic_cast<const DatabaseFileError *>(&error); file && !file->detail().isEmpty())
        text += QStringLiteral("\n\nAyrıntı: ") + file->detail();
    return text;
}

LoginPage::LoginPage(Options options, QWidget *parent)
    : QWidget(parent)
    , m_onLogin(std::move(options.onLogin))
    , m_apiBaseUrl(std::move(options.apiBaseUrl))
    , m_progress(std::move(options.progress))
{
    setObjectName(QStringLiteral("login-page"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *background = new LoginBackground(this);
    outer->addWidget(background);
    auto *backgroundLayout = new QVBoxLayout(background);
    backgroundLayout->setContentsMargins(0, 0, 0, 0);

    auto *scroll = new QScrollArea(background);
    scroll->setFrameShape(QFrame::NoFrame);
    // A container: the fields take the focus, not the area around them.
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setWidgetResizable(true);
    scroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    backgroundLayout->addWidget(scroll);
    auto *viewport = new QWidget;
    auto *rows = new QVBoxLayout(viewport);
    rows->setContentsMargins(spacing::xl, spacing::xl, spacing::xl, spacing::xl);
    auto *centre = new QHBoxLayout;
    scroll->setWidget(viewport);

    auto *card = new QWidget(viewport);
    card->setObjectName(QStringLiteral("login-card"));
    Theme::setCard(card);
    card->setMaximumWidth(420);
    // Its height follows its width: a failure's sentence wraps onto as many lines as it takes
    // instead of squeezing the card's lines into each other.
    card->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // As wide as the window allows, up to 420 pixels, in the middle.
    centre->addStretch(1);
    // The card gets 1000 of 1002 parts, so in a narrow window the side stretches come to less than
    // a pixel. Once the card reaches its 420 px, the stretches share the rest evenly and centre
    // it.
    centre->addWidget(card, 1000);
    centre->addStretch(1);
    rows->addStretch(1);
    rows->addLayout(centre);
    rows->addStretch(1);

    auto *layout = new QVBoxLayout(card);
    layout->setContentsMargins(spacing::xxl, spacing::xxl, spacing::xxl, spacing::xl);
    layout->setSpacing(spacing::sm);

    auto *logo = new QLabel(card);
    logo->setObjectName(QStringLiteral("login-logo"));
    logo->setPixmap(Theme::logo().scaledToHeight(92, Qt::SmoothTransformation));
    logo->setAlignment(Qt::AlignCenter);
    logo->setAccessibleName(QStringLiteral("Kavrion"));
    layout->addWidget(logo);

    auto *name = new QLabel(QStringLiteral("Kavrion"), card);
    name->setFont(Theme::font(typeSize::display, QFont::ExtraBold));
    name->setAlignment(Qt::AlignCenter);
    layout->addWidget(name);
    auto *subtitle = new QLabel(QStringLiteral("Kurs Yönetim Sistemi"), card);
    Theme::setTextRole(subtitle, TextRole::Muted);
    subtitle->setAlignment(Qt::AlignCenter);
    layout->addWidget(subtitle);
    layout->addSpacing(spacing::md);

    m_notice = new QLabel(card);
    m_notice->setObjectName(QStringLiteral("login-notice"));
    m_notice->setAlignment(Qt::AlignCenter);
    m_notice->setWordWrap(true);
    // The notice is still in `options` here: the initialisers moved out the other members but not
    // this one.
    showLine(m_notice, options.notice);
    layout->addWidget(m_notice);

    // The account picker: only while the list holds accounts.
    m_pickerBox = new QWidget(card);
    auto *pickerLayout = new QVBoxLayout(m_pickerBox);
    pickerLayout->setContentsMargins(0, 0, 0, 0);
    pickerLayout->setSpacing(spacing::xs);
    m_picker = new AccountPicker(m_pickerBox);
    m_picker->setObjectName(QStringLiteral("login-account-picker"));
    m_picker->setAccessibleName(QStringLiteral("Kullanıcı Seç"));
    m_picker->setPlaceholderText(QStringLiteral("Kullanıcı Seç"));
    // The picker's width comes from the 8 characters below and not from its items, so a long name
    // cannot widen the card.
    m_picker->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_picker->setMinimumContentsLength(8);
    m_picker->view()->setTextElideMode(Qt::ElideRight);
    pickerLayout->addWidget(fieldCaption(QStringLiteral("Kullanıcı Seç"), m_picker, m_pickerBox));
    pickerLayout->addWidget(m_picker);
    // Stays hidden until setAccounts() gets a list that is not empty.
    m_pickerBox->hide();
    layout->addWidget(m_pickerBox);
    // activated comes only from the user's choice, so filling the list in setAccounts() does not
    // touch the e-mail.
    connect(m_picker, &QComboBox::activated, this, &LoginPage::chooseAccount);

    _email = new QLineEdit(card);
    _email->setObjectName(QStringLiteral("login-email"));
    _email->setAccessibleName(QStringLiteral("E-posta"));
    _email->setInputMethodHints(Qt::ImhEmailCharactersOnly | Qt::ImhNoAutoUppercase);
    layout->addWidget(fieldCaption(QStringLiteral("E-posta"), _email, card));
    layout->addWidget(_email);
    m_emailError = fieldError(QStringLiteral("login-email-error"), card);
    tieErrorLine(m_emailError, _email);
    layout->addWidget(m_emailError);

    _password = new QLineEdit(card);
    _password->setObjectName(QStringLiteral("login-password"));
    _password->setAccessibleName(QStringLiteral("Şifre"));
    _password->setEchoMode(QLineEdit::Password);
    // The eye is a button of its own inside the field, so that Tab reaches it.
    m_eye = new QAction(eyeIcon(false), kShowPassword, this);
    m_eye->setObjectName(QStringLiteral("login-password-visibility"));
    connect(m_eye, &QAction::triggered, this, &LoginPage::togglePasswordVisibility);
    m_eyeButton = new QToolButton(_password);
    m_eyeButton->setObjectName(QStringLiteral("login-password-visibility-button"));
    m_eyeButton->setDefaultAction(m_eye);
    m_eyeButton->setAutoRaise(true);
    m_eyeButton->setFocusPolicy(Qt::TabFocus);
    m_eyeButton->setCursor(Qt::PointingHandCursor);
    m_eyeButton->setIconSize(QSize(20, 20));
    m_eyeButton->setFixedSize(28, 26);
    m_eyeButton->setStyleSheet(QStringLiteral("QToolButton { padding: 1px; border: 2px solid transparent; }"
                                              " QToolButton:focus { border-color: %1; }")
                                   .arg(Theme::scheme().primary.name()));
    // A layout on the line edit itself keeps the eye button at the right edge whenever the field's
    // width changes.
    auto *eyeRow = new QHBoxLayout(_password);
    eyeRow->setContentsMargins(0, 0, 4, 0);
    eyeRow->addStretch(1);
    eyeRow->addWidget(m_eyeButton, 0, Qt::AlignVCenter);
    // Reserves room on the right for the eye button, which lies over the field.
    _password->setTextMargins(0, 0, 30, 0);
    layout->addWidget(fieldCaption(QStringLiteral("Şifre"), _password, card));
    layout->addWidget(_password);
    m_passwordError = fieldError(QStringLiteral("login-password-error"), card);
    tieErrorLine(m_passwordError, _password);
    layout->addWidget(m_passwordError);
    // Enter gets here even while the button is disabled; _submit() itself turns away a second call
    // while one runs.
    connect(_password, &QLineEdit::returnPressed, this, [this] { _submit(); });

    m_errorLabel = fieldError(QStringLiteral("login-error"), card);
    layout->addWidget(m_errorLabel);

    m_progressLabel = new QLabel(card);
    m_progressLabel->setObjectName(QStringLiteral("login-progress"));
    m_progressLabel->setAlignment(Qt::AlignCenter);
    Theme::setTextRole(m_progressLabel, TextRole::Muted);
    m_progressLabel->hide();
    layout->addWidget(m_progressLabel);

    layout->addSpacing(spacing::sm);
    m_submit = new QPushButton(kSubmitText, card);
    m_submit->setObjectName(QStringLiteral("login-submit"));
    m_submit->setMinimumHeight(density::inputHeight + spacing::xs);
    layout->addWidget(m_submit);
    // The returned task is dropped, which does not stop it: the coroutine runs on by itself to its
    // end.
    connect(m_submit, &QPushButton::clicked, this, [this] { _submit(); });

    auto *note = new QLabel(
        QStringLiteral(
            "İlk giriş internet gerektirir. Sonraki açılışlarda kayıt ve işlemler çevrimdışı kullanılabilir."),
        card);
    note->setObjectName(QStringLiteral("login-note"));
    note->setWordWrap(true);
    note->setAlignment(Qt::AlignCenter);
    Theme::setTextRole(note, TextRole::Caption);
    note->setAccessibleName(note->text());
    layout->addSpacing(spacing::xs);
    layout->addWidget(note);

    // Tab follows the card from top to bottom.
    QWidget::setTabOrder(m_picker, _email);
    // Each call places its second widget after its first, so the pairs have to be set in this
    // order to form one chain.
    QWidget::setTabOrder(_email, _password);
    QWidget::setTabOrder(_password, m_eyeButton);
    QWidget::setTabOrder(m_eyeButton, m_submit);

    // Gives the labels, the button and the eye their first texts and states from the members.
    refresh();
    // Needs the picker and the e-mail field to exist, hence last. It returns when it first has to
    // wait, and the rest runs from the event loop.
    _loadAccounts();
}

void LoginPage::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // A widget is shown again each time it has been hidden; only the first time places the focus,
    // later ones leave it where the user had it.
    if (m_focusPlaced)
        return;
    m_focusPlaced = true;
    // After the root has put the page in place of what was there.
    QTimer::singleShot(0, this, [this] { focusFirstField(); });
}

// The picker is the first field when it has accounts, else the e-mail. isVisibleTo() asks about
// the picker within the page, so the answer holds even while the page itself is not on the screen.
void LoginPage::focusFirstField()
{
    (m_pickerBox->isVisibleTo(this) ? static_cast<QWidget *>(m_picker) : _email)->setFocus(Qt::OtherFocusReason);
}

LoginPage::~LoginPage() = default;

void LoginPage::setProgress(const QString &text)
{
    m_progress = text;
    refresh();
}

void LoginPage::refresh()
{
    showLine(m_errorLabel, _error);
    m_progressLabel->setText(m_progress);
    m_progressLabel->setAccessibleName(m_progress);
    // The text can be set at any time, but its line shows only while a sign-in runs.
    m_progressLabel->setVisible(_busy);
    m_submit->setText(_busy ? kBusyText : kSubmitText);
    m_submit->setAccessibleName(m_submit->text());
    m_submit->setEnabled(!_busy);
    _password->setEchoMode(_obscurePassword ? QLineEdit::Password : QLineEdit::Normal);
    m_eye->setIcon(eyeIcon(!_obscurePassword));
    // Names what a click will do, not the present state. It is set before the tool tip and the
    // button's accessible name, which are read back from it.
    m_eye->setText(_obscurePassword ? kShowPassword : kHidePassword);
    m_eye->setToolTip(m_eye->text());
    m_eyeButton->setAccessibleName(m_eye->text());
}

void LoginPage::togglePasswordVisibility()
{
    _obscurePassword = !_obscurePassword;
    refresh();
}

void LoginPage::setAccounts(QList<Json> accounts)
{
    _accounts = std::move(accounts);
    m_picker->clear();
    // The name is the visible text and the e-mail the item's data. Rows and _accounts keep the
    // same order, so an index of one is valid in the other.
    for (const Json &account : _accounts)
        m_picker->addItem(accountText(account, "full_name"), accountText(account, "email"));
    // Nothing is chosen at first.
    m_picker->setCurrentIndex(-1);
    // An empty list hides the caption along with the picker, as both are in this box.
    m_pickerBox->setVisible(!_accounts.isEmpty());
}

void LoginPage::chooseAccount(int index)
{
    // -1 stands for no choice in a combo box.
    if (index < 0 || index >= _accounts.size())
        return;
    // setText() also clears the field's modified mark, so isModified() stays true only for what
    // the user typed.
    _email->setText(m_picker->itemData(index).toString());
}

QCoro::Task<> LoginPage::_loadAccounts()
{
    QPointer<LoginPage> self(this);
    HttpClient::Options clientOptions;
    clientOptions.connectTimeoutMs = 8000;
    clientOptions.receiveTimeoutMs = 8000;
    // The page's own client, closed whatever happens; it outlives the page if need be.
    std::unique_ptr<HttpClient> client = std::make_unique<HttpClient>(clientOptions);
    // Stays empty on a failure, which differs from a list without entries: that is a valid answer
    // from the server, and the cached user is then not asked for.
    std::optional<QList<Json>> fetched;
    try {
        // The base address is read before the coroutine first waits, while the page surely still
        // exists; after this line members are used only behind a check of `self`.
        const HttpResponse response = co_await client->send(HttpRequest::get(accountsUrl(m_apiBaseUrl)));
        const Json body = response.json();
        // A null body counts as an empty list; any other type except an array is refused.
        if (!body.is_null() && !body.is_array())
            throw FormatError(QStringLiteral("Hesap listesi beklenen biçimde değil."));
        QList<Json> list;
        if (body.is_array()) {
            for (const Json &item : body) {
                // One entry of the wrong type rejects the whole list, so the picker never shows
                // part of an answer.
                if (!item.is_object())
                    throw FormatError(QStringLiteral("Hesap listesi beklenen biçimde değil."));
                list << item;
            }
        }
        // Set only after every entry has passed; whatever is thrown before leaves `fetched` empty
        // and leads to the cached user.
        fetched = std::move(list);
    } catch (...) {
    }

    // The fallback stands after the try block and not in its handler, because C++ does not allow
    // co_await inside a catch.
    if (fetched) {
        if (self)
            setAccounts(std::move(*fetched));
    } else {
        // Offline: the user who last signed in on this computer, if any.
        try {
            const std::optional<AuthUser> cached = co_await AuthRepository::readCachedUser();
            // The page may have gone during this second wait, so `self` is checked again.
            if (cached && self) {
                // The cached user becomes a list with one row, and the e-mail is filled in at
                // once, while a list from the server waits for a choice.
                setAccounts({cached->toJson()});
                _email->setText(cached->email);
            }
        } catch (...) {
        }
    }
    // Both handlers above swallow what they catch, so every path comes through here.
    client->close();
    if (self) {
        // The list came after the page took the focus: the picker is the first field now,
        // unless the user has begun with the e-mail.
        if (m_focusPlaced && m_pickerBox->isVisibleTo(this) && window()->focusWidget() == _email &&
            !_email->isModified())
            m_picker->setFocus(Qt::OtherFocusReason);
        // Set before the signal, so that a slot already reads the new state. This happens after
        // success and failure alike.
        m_accountsSettled = true;
        Q_EMIT accountsSettledChanged();
    }
}

bool LoginPage::validate()
{
    // An "@" anywhere is enough here, and the password only has to be non-empty, spaces included.
    // Both results are worked out before a line is shown, so one press marks both fields.
    const bool emailValid = _email->text().contains(QLatin1Char('@'));
    const bool passwordValid = !_password->text().isEmpty();
    showLine(m_emailError, emailValid ? std::nullopt : std::optional(QStringLiteral("Geçerli bir e-posta girin.")));
    showLine(m_passwordError, passwordValid ? std::nullopt : std::optional(QStringLiteral("Şifre zorunludur.")));
    return emailValid && passwordValid;
}

QCoro::Task<> LoginPage::_submit()
{
    // validate() stands first so that the error lines are brought up to date even when one of the
    // other conditions ends the call.
    if (!validate() || _busy || !m_onLogin)
        co_return;
    QPointer<LoginPage> self(this);
    // Set before the first wait, so a second Enter in the meantime finds it and returns.
    _busy = true;
    _error.reset();
    // The button is disabled while it works and passes its focus on to the next field.
    const bool fromButton = m_submit->hasFocus();
    refresh();

    // Kept in a local variable because the page, and _error with it, may be gone when the
    // exception arrives.
    std::optional<QString> failure;
    try {
        // text() returns copies, which the coroutine holds until the wait is over, so later typing
        // does not change what is sent.
        co_await m_onLogin(_email->text(), _password->text());
    } catch (const std::exception &e) {
        failure = loginFailureText(e);
    } catch (...) {
        failure = QStringLiteral("Bilinmeyen hata");
    }
    // The sign-in may have ended with the page removed; from here on every line uses its members.
    if (!self)
        co_return;
    // Cleared after a success too, so the form can be used again if the page stays.
    _busy = false;
    if (failure)
        _error = failure;
    refresh();
    // A failure puts the focus back on the password when the button had it or it left the card.
    QWidget *focused = window()->focusWidget();
    // If the user has meanwhile moved to another field of the page, the focus stays there, unless
    // the sign-in was started from the button.
    if (failure && (fromButton || !focused || !isAncestorOf(focused)))
        _password->setFocus(Qt::OtherFocusReason);
}

} // namespace kav
