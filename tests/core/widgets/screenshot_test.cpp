/*
 * Renders a sample page inside the custom window frame, first alone and then under a dialog, and
 * saves both pictures. A few pixels are compared with the theme's colours and between the two
 * pictures, so a missing background or scrim fails the test without anyone looking at the files.
 * The first picture must be taken before the dialog opens, as it is the reference for the second.
 */
#include "core/widgets/desktop_window_frame.h"
#include "core/widgets/navigator.h"

#include "support/test_util.h"
#include "widget_test_util.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace kav;

namespace {

// A page built from the themed controls, so the picture shows the whole look.
QWidget *samplePage()
{
    // The widgets are created without a parent; the layouts hand them to the page, and the page
    // goes to the caller.
    auto *page = new QWidget;
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(spacing::xl, spacing::xl, spacing::xl, spacing::xl);
    layout->setSpacing(spacing::md);
    auto *title = new QLabel(QStringLiteral("Öğrenciler"));
    Theme::setTextRole(title, TextRole::Headline);
    auto *caption = new QLabel(QStringLiteral("Kayıt bu cihazda hemen saklanır."));
    Theme::setTextRole(caption, TextRole::Muted);
    layout->addWidget(title);
    layout->addWidget(caption);

    auto *card = new QWidget;
    Theme::setCard(card);
    auto *form = new QVBoxLayout(card);
    form->setContentsMargins(spacing::lg, spacing::lg, spacing::lg, spacing::lg);
    auto *search = new QLineEdit;
    search->setPlaceholderText(QStringLiteral("Ad, soyad veya telefon ara"));
    auto *filter = new QComboBox;
    filter->addItems({QStringLiteral("Tüm öğrenciler"), QStringLiteral("Aktif")});
    auto *archived = new QCheckBox(QStringLiteral("Arşivdekileri göster"));
    archived->setChecked(true);
    form->addWidget(search);
    form->addWidget(filter);
    form->addWidget(archived);
    auto *buttons = new QHBoxLayout;
    // Gets no variant, so it shows the default button look beside the three others.
    auto *add = new QPushButton(QStringLiteral("Öğrenci Ekle"));
    auto *sync = new QPushButton(QStringLiteral("Eşitle"));
    Theme::setVariant(sync, ButtonVariant::Tonal);
    // The underscore is needed because export is a C++ keyword.
    auto *export_ = new QPushButton(QStringLiteral("Dışa Aktar"));
    Theme::setVariant(export_, ButtonVariant::Outlined);
    auto *cancel = new QPushButton(QStringLiteral("Vazgeç"));
    Theme::setVariant(cancel, ButtonVariant::Text);
    for (QPushButton *b : {add, sync, export_, cancel})
        buttons->addWidget(b);
    buttons->addStretch(1);
    form->addLayout(buttons);
    layout->addWidget(card);
    // Takes the spare height, so the card stays at the top and the lower corner shows bare surface
    // for the pixel check.
    layout->addStretch(1);
    return page;
}

// Shows the looks the page lacks: the title and error text roles and the danger button.
QWidget *sampleDialog()
{
    auto *body = new QWidget;
    body->setMinimumWidth(360);
    auto *layout = new QVBoxLayout(body);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *title = new QLabel(QStringLiteral("Eğitimi sil"));
    Theme::setTextRole(title, TextRole::Title);
    auto *text = new QLabel(QStringLiteral("Bu eğitimde ödeme veya yoklama geçmişi var."));
    Theme::setTextRole(text, TextRole::Error);
    layout->addWidget(title);
    layout->addWidget(text);
    auto *actions = new QHBoxLayout;
    actions->addStretch(1);
    auto *cancel = new QPushButton(QStringLiteral("Vazgeç"));
    Theme::setVariant(cancel, ButtonVariant::Text);
    auto *remove = new QPushButton(QStringLiteral("Eğitimi sil"));
    Theme::setVariant(remove, ButtonVariant::Danger);
    actions->addWidget(cancel);
    actions->addWidget(remove);
    layout->addSpacing(spacing::md);
    layout->addLayout(actions);
    return body;
}

// Creates the folder first, because saving an image does not create missing folders. If that
// fails, the save assertion of the test reports it.
QString screenshotPath(const QString &name)
{
    const QString folder = kav::test::binPath(QStringLiteral("/../screenshots"));
    QDir().mkpath(folder);
    return folder + QLatin1Char('/') + name;
}

} // namespace

TEST(ScreenshotTest, FramedWindowLooksFinished)
{
    test::ensureTheme();
    QWidget window;
    QtWindowControl control(&window);
    test::initializeCustomFrame(control);
    auto *navigator = new Navigator(samplePage());
    auto *layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new DesktopWindowFrame(navigator));
    // This size puts the probed point (990, 630) ten pixels from the right and bottom edges, clear
    // of the page's controls.
    window.resize(1000, 640);
    window.show();
    test::drainEvents();

    // grab paints the widget itself and not the screen, so other windows cannot cover it.
    const QImage page = window.grab().toImage();
    ASSERT_TRUE(page.save(screenshotPath(QStringLiteral("desktop_window.png"))));
    // The bar starts in the window background and the content is the theme's surface.
    EXPECT_EQ(page.pixelColor(2, 20).rgb(), QColor::fromRgba(colors::windowBackground).rgb());
    EXPECT_EQ(page.pixelColor(990, 630).rgb(), Theme::scheme().surface.rgb());

    // The task is kept so that it can be awaited once the dialog has closed.
    auto answer = navigator->showDialog(sampleDialog());
    test::drainEvents();
    const QImage dialog = window.grab().toImage();
    ASSERT_TRUE(dialog.save(screenshotPath(QStringLiteral("desktop_window_dialog.png"))));
    // The scrim darkens the page but not the title bar above it.
    EXPECT_EQ(dialog.pixelColor(2, 20).rgb(), page.pixelColor(2, 20).rgb());
    // Only darker is asked for, so the scrim's strength can change without breaking the test.
    EXPECT_LT(QColor(dialog.pixel(990, 630)).lightness(), QColor(page.pixel(990, 630)).lightness());
    // The pop must come before the await: the answer arrives only when the dialog closes, and
    // nothing else closes it here.
    navigator->pop();
    test::await(std::move(answer));
}
