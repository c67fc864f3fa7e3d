/*
 * Drives the update dialog from the install press through download and check to the start of the
 * installer, against a local release server and a fake clock. Each case builds a DialogWorld,
 * which serves a payload, lets the first automatic check find it and keeps the dialog that opens.
 * The cases then press real buttons and read widgets by object name. Downloads end only as the
 * event loop turns, so their outcome is awaited with waitUntil. The world counts installer starts
 * instead of running a program.
 */
#include "features/update/update_dialog.h"

#include "core/widgets/adaptive_form_dialog.h"

#include "features/update/update_banner.h"

#include "update_test_env.h"

#include <QFileInfo>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include <algorithm>
#include <functional>

#include <gtest/gtest.h>

using namespace kav;
using namespace kav::test;

namespace {

// Null unless the update dialog is the topmost route. The tests therefore also compare its result
// with the pointer they hold, to show that a key press closed nothing.
UpdateDialog *openDialog(HostWindow &w)
{
    return openUpdateDialog(*w.navigator);
}

// Searches from the frame because the buttons sit around the dialog's content, not inside it. The
// dialog must still be in its frame and the name must exist, as callers use the result unchecked.
QPushButton *button(QWidget *dialog, const char *name)
{
    return frameOf(dialog)->findChild<QPushButton *>(QString::fromLatin1(name));
}

// A hidden widget and a missing one both give false. Visibility is taken relative to the frame, so
// the state of the window itself does not matter.
bool shown(QWidget *dialog, const char *name)
{
    return shownPart(dialog, name) != nullptr;
}

// Searches the dialog's own children and also finds hidden labels, so a text can be read after its
// part of the dialog was put away.
QString text(QWidget *dialog, const char *name)
{
    return dialog->findChild<QLabel *>(QString::fromLatin1(name))->text();
}

// Compares the whole path and adds one for each match, so repeated downloads of one file show up
// as a higher count.
int fileRequests(FeedWorld &world, const std::string &name)
{
    int n = 0;
    for (const auto &r : world.server->requests())
        n += r.path == "/releases/files/" + name;
    return n;
}

// A fixed pattern, so every run has the same digest. As 31 is odd, the bytes go through all 256
// values before they repeat: 7, 38, 69 and so on, with index 8 giving 255 and index 9 wrapping to
// 30.
QByteArray installerBytes(int size)
{
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i)
        bytes[i] = char((i * 31 + 7) & 0xff);
    return bytes;
}

// A host whose first check found the served release (build 38, installer.bin with
// the given bytes, edited as the case wants); its dialog is open.
struct DialogWorld {
    using Edit = std::function<void(FeedWorld &, nlohmann::ordered_json &)>;
    explicit DialogWorld(const QByteArray &bytes, const Edit &edit = {}, QSize size = QSize(1000, 680))
    {
        nlohmann::ordered_json payload = world.payload(QStringLiteral("installer.bin"), bytes);
        // The edit comes after payload() wrote the file and took its digest and size, and before
        // serve() signs the feed. An edited payload is thus properly signed and disagrees only
        // with the file.
        if (edit)
            edit(world, payload);
        world.serve(std::move(payload));
        window = std::make_unique<HostWindow>(world, new QWidget, size);
        // The host's first check falls due after 2 s. The fake clock jumps there at once, and the
        // call returns when the check is over, so the dialog can be looked up next.
        window->advanceAndSettle(world.clock, 2'000);
        dialog = openDialog(*window);
    }
    // Declared before the window so that it is destroyed after it: the host's options point to
    // this world's clock, and its start callback writes to this world's counters.
    FeedWorld world;
    std::unique_ptr<HostWindow> window;
    // Not owned here; the widget tree holds it. It stays null when no dialog opened, which is why
    // the cases assert it first, and it must not be used once the dialog is closed.
    UpdateDialog *dialog = nullptr;
};

// Returns a reference into the payload, so writing to it changes what will be served. The key is
// the one payload() used, so the existing artifact is found and no new entry is made.
nlohmann::ordered_json &windowsArtifact(nlohmann::ordered_json &payload)
{
    return payload["platforms"][UpdateService::platformKey().toStdString()];
}

} // namespace

TEST(UpdateDialogTest, ProgressWordingTable)
{
    // A total of 0 or below gives no fraction and the preparing text. Shares of a half percent go
    // up: 1 of 200 is 0.5 and reads 1, 99 of 200 is 49.5 and reads 50. More bytes than the total,
    // as in 300 of 200, stay at 100.
    const struct {
        qint64 received, total;
        std::optional<double> fraction;
        const char *text;
    } cases[] = {
        {0, 0, std::nullopt, "Güncelleme hazırlanıyor…"},
        {500, -1, std::nullopt, "Güncelleme hazırlanıyor…"},
        {0, 200, 0.0, "İndiriliyor: %0"},
        {1, 200, 0.005, "İndiriliyor: %1"},
        {99, 200, 0.495, "İndiriliyor: %50"},
        {200, 200, 1.0, "İndiriliyor: %100"},
        {300, 200, 1.0, "İndiriliyor: %100"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        const std::optional<double> fraction = UpdateDialog::progressFraction(c.received, c.total);
        // Asserted because the next check dereferences both values; a mismatch ends the test here.
        ASSERT_EQ(fraction.has_value(), c.fraction.has_value());
        if (fraction)
            EXPECT_DOUBLE_EQ(*fraction, *c.fraction);
        EXPECT_EQ(UpdateDialog::progressText(fraction), QString::fromUtf8(c.text));
    }
}

TEST(UpdateDialogTest, DownloadsWithProgressThenStartsTheInstaller)
{
    const QByteArray bytes = installerBytes(6 * 1024 * 1024);
    // The file answers late, so the dialog is seen installing before any byte.
    DialogWorld d(bytes);
    ASSERT_NE(d.dialog, nullptr);
    devserver::Fault late;
    late.delayMs = 400;
    late.times = 1;
    // Set before the press, as the press is what asks for the file. It holds back one request
    // only.
    d.world.server->setFault("GET", "/releases/files/installer.bin", late);

    EXPECT_EQ(text(d.dialog, "update-dialog-version"), QStringLiteral("Kavrion 1.3.0"));
    EXPECT_EQ(button(d.dialog, "update-dialog-dismiss")->text(), QStringLiteral("Daha Sonra"));
    QPushButton *install = button(d.dialog, "update-dialog-install");
    EXPECT_EQ(install->text(), QStringLiteral("Şimdi Güncelle"));
    QTest::mouseClick(install, Qt::LeftButton);
    // No event loop turn lies between the press and these checks, so the dialog has to change its
    // state within the click itself.
    EXPECT_TRUE(d.dialog->isInstalling());
    EXPECT_FALSE(install->isEnabled());
    EXPECT_FALSE(shown(d.dialog, "update-dialog-dismiss"));
    EXPECT_TRUE(shown(d.dialog, "update-dialog-progress"));
    EXPECT_EQ(text(d.dialog, "update-dialog-progress-text"), QStringLiteral("Güncelleme hazırlanıyor…"));
    drainEvents();
    ASSERT_TRUE(d.window->window.grab().save(screenshotPath(QStringLiteral("update_dialog_installing.png"))));
    // Neither Escape nor a second press does anything while it downloads.
    QTest::keyClick(d.dialog, Qt::Key_Escape);
    QTest::mouseClick(install, Qt::LeftButton);
    EXPECT_EQ(openDialog(*d.window), d.dialog);

    // The percentage counts up to 100.
    std::vector<int> seen;
    // Each poll notes the percentage then on show. The prefix is 14 characters long, so mid(14)
    // leaves the digits: a line ending in %50 gives 50. The preparing text does not match and is
    // skipped.
    ASSERT_TRUE(waitUntil([&] {
        const QString line = text(d.dialog, "update-dialog-progress-text");
        if (line.startsWith(QStringLiteral("İndiriliyor: %")))
            seen.push_back(line.mid(14).toInt());
        return d.dialog->isStarted();
    }));
    // An empty list would count as sorted, so at least one percentage must have been seen. Equal
    // neighbours are fine, since polls may read the same value twice.
    ASSERT_FALSE(seen.empty());
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_EQ(text(d.dialog, "update-dialog-progress-text"), QStringLiteral("İndiriliyor: %100"));

    // Started once, with the four arguments, from its place in the updates folder.
    EXPECT_EQ(d.world.started, 1);
    EXPECT_EQ(d.world.startedArguments, UpdateService::installerArguments());
    EXPECT_EQ(QFileInfo(d.world.startedProgram).fileName().left(14), QStringLiteral("Kavrion-1.3.0"));
    EXPECT_TRUE(shown(d.dialog, "update-dialog-started"));
    EXPECT_EQ(text(d.dialog, "update-dialog-started"), UpdateDialog::startedMessage);
    EXPECT_FALSE(shown(d.dialog, "update-dialog-progress"));
    // Not required: only "Tamam" is left, and it closes the dialog.
    EXPECT_FALSE(shown(d.dialog, "update-dialog-install"));
    ASSERT_TRUE(shown(d.dialog, "update-dialog-dismiss"));
    EXPECT_EQ(button(d.dialog, "update-dialog-dismiss")->text(), QStringLiteral("Tamam"));
    drainEvents();
    ASSERT_TRUE(d.window->window.grab().save(screenshotPath(QStringLiteral("update_dialog_started.png"))));
    QTest::mouseClick(button(d.dialog, "update-dialog-dismiss"), Qt::LeftButton);
    drainEvents();
    // Depth 1 means that only the host's own route is left.
    EXPECT_EQ(d.window->navigator->depth(), 1);
}

TEST(UpdateDialogTest, ATamperedOrShortInstallerIsRefusedAndLeavesNothingBehind)
{
    const QByteArray bytes = installerBytes(64 * 1024);
    // Each edit breaks one promise of the feed: a well-formed digest that is not the file's, a
    // size of 65,537 for a file of 65,536 bytes, and an address with no file behind it.
    const struct {
        const char *name;
        DialogWorld::Edit edit;
    } cases[] = {
        {"another digest",
         [](FeedWorld &, nlohmann::ordered_json &p) { windowsArtifact(p)["sha256"] = std::string(64, 'b'); }},
        {"another size", [](FeedWorld &, nlohmann::ordered_json &p) { windowsArtifact(p)["size"] = 64 * 1024 + 1; }},
        {"missing file",
         [](FeedWorld &w, nlohmann::ordered_json &p) {
             windowsArtifact(p)["url"] = w.baseUrl().toStdString() + "/releases/files/nowhere.bin";
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        DialogWorld d(bytes, c.edit);
        ASSERT_NE(d.dialog, nullptr);
        QTest::mouseClick(button(d.dialog, "update-dialog-install"), Qt::LeftButton);
        // The press sets isInstalling() at once, so this wait cannot end before the attempt began.
        // Waiting for isStarted() would time out, as these cases never start anything.
        ASSERT_TRUE(waitUntil([&] { return !d.dialog->isInstalling(); }));
        EXPECT_FALSE(d.dialog->isStarted());
        EXPECT_TRUE(shown(d.dialog, "update-dialog-error"));
        EXPECT_EQ(text(d.dialog, "update-dialog-error"), UpdateDialog::failedMessage);
        EXPECT_EQ(d.world.started, 0);
        // A second service with the same support folder, used only to learn the path the dialog's
        // own service downloads to.
        const QString target = UpdateService(d.world.serviceOptions()).installerPath(QStringLiteral("1.3.0"));
        // A failed download may leave its partial file for the next install to remove;
        // a refused one never does.
        if (std::string(c.name) != "missing file")
            EXPECT_FALSE(QFileInfo::exists(target + QStringLiteral(".partial")));
        EXPECT_FALSE(QFileInfo::exists(target));
        // Both buttons are there again; a new press downloads anew.
        EXPECT_TRUE(shown(d.dialog, "update-dialog-dismiss"));
        EXPECT_TRUE(button(d.dialog, "update-dialog-install")->isEnabled());
        if (std::string(c.name) == "another digest") {
            drainEvents();
            ASSERT_TRUE(d.window->window.grab().save(screenshotPath(QStringLiteral("update_dialog_refused.png"))));
            QTest::mouseClick(button(d.dialog, "update-dialog-install"), Qt::LeftButton);
            // The old error goes away with the press, before the new download has a result.
            EXPECT_FALSE(shown(d.dialog, "update-dialog-error"));
            ASSERT_TRUE(waitUntil([&] { return !d.dialog->isInstalling(); }));
            // One request for each press: the refused file was not kept, so the second attempt
            // fetched it again and was refused again.
            EXPECT_EQ(fileRequests(d.world, "installer.bin"), 2);
            EXPECT_EQ(d.world.started, 0);
        }
    }
}

TEST(UpdateDialogTest, ARequiredReleaseCanBeStartedAgainButNeverClosed)
{
    const QByteArray bytes = installerBytes(32 * 1024);
    DialogWorld d(bytes, [](FeedWorld &, nlohmann::ordered_json &p) { p["mandatory"] = true; });
    ASSERT_NE(d.dialog, nullptr);
    EXPECT_FALSE(shown(d.dialog, "update-dialog-dismiss"));
    EXPECT_EQ(text(d.dialog, "update-dialog-required"),
              QStringLiteral("Bu sürüm güvenli çalışmaya devam etmek için zorunludur."));
    drainEvents();
    ASSERT_TRUE(d.window->window.grab().save(screenshotPath(QStringLiteral("update_dialog_required.png"))));
    // On the smallest window the dialog narrows and stays inside it.
    d.window->window.resize(480, 360);
    // The navigator was sized by hand when the window was built, so it is resized here along with
    // the window.
    d.window->navigator->resize(480, 360);
    drainEvents();
    EXPECT_LE(frameOf(d.dialog)->findChild<QWidget *>(QStringLiteral("adaptive-dialog-title"))->width(), 480);
    drainEvents();
    ASSERT_TRUE(d.window->window.grab().save(screenshotPath(QStringLiteral("update_dialog_required_narrow.png"))));
    QTest::mouseClick(button(d.dialog, "update-dialog-install"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return d.dialog->isStarted(); }));
    EXPECT_EQ(d.world.started, 1);
    EXPECT_FALSE(shown(d.dialog, "update-dialog-dismiss"));
    QPushButton *again = button(d.dialog, "update-dialog-install");
    EXPECT_EQ(again->text(), QStringLiteral("Kurulumu Tekrar Aç"));
    QTest::keyClick(d.dialog, Qt::Key_Escape);
    EXPECT_EQ(openDialog(*d.window), d.dialog);

    QTest::mouseClick(again, Qt::LeftButton);
    // isStarted() was already true before this press, so the end of the second run is read from
    // isInstalling().
    ASSERT_TRUE(waitUntil([&] { return !d.dialog->isInstalling(); }));
    EXPECT_EQ(d.world.started, 2);
    // Opening the installer again downloads it again, so two starts go with two file requests.
    EXPECT_EQ(fileRequests(d.world, "installer.bin"), 2);
}

TEST(UpdateDialogTest, TheBannerWideAndNarrow)
{
    const struct {
        const char *file;
        QSize size;
        bool oneRow;
    } cases[] = {{"update_banner_wide.png", QSize(1000, 640), true},
                 {"update_banner_narrow.png", QSize(520, 640), false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        DialogWorld d(installerBytes(1024), {}, c.size);
        // Closes the dialog so that the banner on the host's page is uncovered. The dialog pointer
        // is not used after this.
        d.window->navigator->popUntilFirst();
        drainEvents();
        UpdateBanner *banner = d.window->host->banner();
        ASSERT_TRUE(banner->isVisible());
        // The heights are equal, so the width alone decides: one row at 1000, more than one at
        // 520.
        EXPECT_EQ(banner->isOneRow(), c.oneRow);
        const QImage image = d.window->window.grab().toImage();
        ASSERT_TRUE(image.save(screenshotPath(QString::fromLatin1(c.file))));
        // A pixel just inside the top left corner has the container colour, so the banner reaches
        // that corner of the window in both layouts.
        EXPECT_EQ(image.pixelColor(2, 2).rgb(), Theme::scheme().primaryContainer.rgb());
    }
}
