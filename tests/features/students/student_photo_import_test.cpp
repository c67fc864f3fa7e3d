/*
 * Tests how a student photo is chosen, checked for size, cropped to a square and stored as a 300
 * pixel JPEG. PhotoImportTest calls pickStudentPhoto() with a chooser that returns a prepared path
 * and with a folder of its own. PhotoChooserTest goes through the student edit dialog, the real
 * file dialog and a fresh home folder, up to the saved database row. The PhotoCrop tests check the
 * crop geometry and the encoding without a window. Pictures with enormous declared sizes are
 * assembled from PNG chunks, so the limits can be tested with files of a few bytes.
 */
#include "core/platform/known_folders.h"
#include "core/support/errors.h"
#include "core/widgets/snack_bar.h"
#include "features/students/student_dialog.h"
#include "features/students/student_photo_import.h"

#include "platform_dialogs.h"
#include "students_test_env.h"
#include "support/fresh_home.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QtEndian>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace kav;
using namespace kav::test;
using namespace kav::test::students;

namespace {

// The mask drops the file type and keeps the permission bits, so a private folder reads as 0700.
// If stat() fails, the test is marked failed and the zeroed struct gives 0.
mode_t modeOf(const QString &path)
{
    struct stat st {};
    EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0) << path.toStdString();
    return st.st_mode & 07777;
}

// Computes the CRC-32 that PNG chunks carry, one bit at a time. The all-ones start and the final
// inversion belong to that checksum; without either, a decoder would reject the chunk.
quint32 crc32(const QByteArray &bytes)
{
    quint32 crc = 0xFFFFFFFFu;
    for (char ch : bytes) {
        // The cast stops sign extension: a byte such as 0x89 in a signed char would otherwise flip
        // the upper 24 bits as well.
        crc ^= quint8(ch);
        // The subtraction yields all ones when the low bit is set and zero when it is not, so the
        // polynomial is applied only for a set bit, without a branch.
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// Lays out length, type, data and checksum. The length counts the data alone, while the checksum
// covers type and data: 13 bytes of data make a chunk of 25 bytes.
QByteArray chunk(const QByteArray &type, const QByteArray &data)
{
    QByteArray out(4, '\0');
    qToBigEndian<quint32>(quint32(data.size()), out.data());
    const QByteArray body = type + data;
    QByteArray crc(4, '\0');
    qToBigEndian<quint32>(crc32(body), crc.data());
    return out + body + crc;
}

// A PNG whose header declares the size; its pixel data is missing, as a decoder would find out too late.
QByteArray pngDeclaring(quint32 width, quint32 height)
{
    // Width and height take the first eight bytes, most significant byte first. The last three
    // bytes stay zero: standard compression, standard filtering, no interlacing.
    QByteArray ihdr(13, '\0');
    qToBigEndian<quint32>(width, ihdr.data());
    qToBigEndian<quint32>(height, ihdr.data() + 4);
    ihdr[8] = 8; // bit depth
    ihdr[9] = 2; // RGB
    // The length 8 is passed explicitly for the signature. Eight zero bytes are no valid
    // compressed stream, so a reader that accepts the header still fails at the pixels.
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr) + chunk("IDAT", QByteArray(8, '\0')) +
           chunk("IEND", {});
}

class PhotoImportTest : public ::testing::Test {
protected:
    PhotoImportTest()
    {
        // The hook reads chosen when it is called, so a test can set the file after construction,
        // and leaving it empty acts as a cancelled file dialog.
        options.folder = world.folder.filePath(QStringLiteral("photos"));
        // A copy: QCoro moves what a coroutine returns.
        options.chooseFile = [this](QWidget *) -> QCoro::Task<std::optional<QString>> {
            std::optional<QString> file = chosen;
            co_return file;
        };
    }

    // Saves into the world's folder and returns the path. A second call with the same name
    // replaces the first picture.
    QString picture(QSize size, const QString &name = QStringLiteral("picked.png"))
    {
        QImage image(size, QImage::Format_RGB32);
        // Left half red, right half blue: a crop shows which part it took.
        image.fill(Qt::blue);
        for (int y = 0; y < size.height(); ++y)
            for (int x = 0; x < size.width() / 2; ++x)
                image.setPixelColor(x, y, Qt::red);
        const QString path = world.folder.filePath(name);
        EXPECT_TRUE(image.save(path, "PNG"));
        return path;
    }

    // Gives the crop dialog now open, or null after the wait runs out. Dialogs of closed routes
    // are passed over, because one from an earlier import may still be a child of the window.
    CropPhoto *cropDialog()
    {
        CropPhoto *crop = nullptr;
        waitUntil([&] {
            for (CropPhoto *c : world.window.findChildren<CropPhoto *>())
                if (!Navigator::isInClosedRoute(c))
                    crop = c;
            return crop != nullptr;
        });
        return crop;
    }

    // A folder that does not exist lists as empty, so this also works when no import has written
    // anything.
    QStringList written() const { return QDir(options.folder).entryList(QDir::Files); }

    PlanWorld world;
    PhotoImportOptions options;
    std::optional<QString> chosen;
};

// The student dialog as shipped: the platform's own file dialog and photo folder, in the
// home folder of a new account.
class PhotoChooserTest : public ::testing::Test {
protected:
    // Registers one student and reads the stored row back, so the edit dialog starts from what the
    // database holds and not from the draft.
    PhotoChooserTest()
    {
        GuardianDraft mother;
        mother.relation = QStringLiteral("mother");
        mother.firstName = QStringLiteral("Ayşe");
        mother.lastName = QStringLiteral("Arslan");
        StudentRegistrationDraft draft;
        draft.branchId = kBranch;
        draft.firstName = QStringLiteral("Can");
        draft.lastName = QStringLiteral("Arslan");
        draft.tc = QStringLiteral("11111111111");
        draft.gradeLevel = QStringLiteral("Mezun");
        draft.address = QStringLiteral("İzmir");
        draft.registrationDate = utcNoon(2025, 9, 1);
        draft.guardians = {mother};
        const QString id = await(world.db().registerStudentFull(draft));
        student = onWorker(world.db(), [id](db::Connection &c) {
            return db::StudentsTable().select(c, QStringLiteral("WHERE id = ?"), {id}).front();
        });
    }

    AddStudentDialog *openEdit()
    {
        // Waits for the end of loading as well as for the dialog, so that a test does not click
        // into a form still being filled.
        showStudentRegistration(world.navigator->home(), student);
        AddStudentDialog *dialog = nullptr;
        waitUntil([&] { return (dialog = world.window.findChild<AddStudentDialog *>()) && !dialog->isLoading(); });
        return dialog;
    }

    // Clicks "Fotoğraf Seç" and picks the file in the file dialog that opens.
    void pick(AddStudentDialog *d, const QString &file)
    {
        QTest::mouseClick(d->photoButton(), Qt::LeftButton);
        QFileDialog *chooser = nullptr;
        ASSERT_TRUE(waitUntil([&] { return (chooser = shownDialog<QFileDialog>()) != nullptr; }));
        enterFileName(chooser, file);
        ASSERT_TRUE(waitUntil([&] { return !chooser->isVisible(); }))
            << chooser->selectedFiles().join(QLatin1Char(',')).toStdString();
    }

    QString snackText()
    {
        // Looks through the hosts under the window, as the message may belong to the page or to a
        // dialog. The text is empty when none appears in time.
        QString text;
        waitUntil([&] {
            for (auto *host : world.window.findChildren<SnackBarHost *>())
                if (!host->text().isEmpty())
                    text = host->text();
            return !text.isEmpty();
        });
        return text;
    }

    QStringList photoFiles() const
    {
        // Searches the whole home folder, hidden entries included, so a photo stored in the wrong
        // place shows up too.
        QStringList files;
        QDirIterator it(home.path(), {QStringLiteral("*.jpg")}, QDir::Files | QDir::Hidden,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            files << it.next();
        return files;
    }

    QStringList events()
    {
        // Ordered by rowid, so a test can cut off the events it saw earlier and look only at the
        // new ones.
        return onWorker(world.db(), [](db::Connection &c) {
            QStringList list;
            for (const auto &row : c.select(QStringLiteral("SELECT event_type FROM outbox_events ORDER BY rowid")))
                list << row.text(QStringLiteral("event_type"));
            return list;
        });
    }

    // Declared first, so the home folder is in place before the world is built and is removed only
    // after the world has gone.
    FreshHome home;
    // Goes after the world: a dialog still open then hands its caller back through a queued call.
    struct DrainAfterWorld {
        ~DrainAfterWorld() { drainEvents(); }
    } drainAfterWorld;
    PlanWorld world;
    db::Student student;
};

TEST_F(PhotoChooserTest, APictureChosenInTheFileDialogIsCroppedStoredAndRecorded)
{
    AddStudentDialog *d = openEdit();
    ASSERT_NE(d, nullptr);
    const QStringList before = events();
    QImage image(1200, 800, QImage::Format_RGB32);
    image.fill(QColor(30, 120, 200));
    const QString picked = world.folder.filePath(QStringLiteral("picked.png"));
    ASSERT_TRUE(image.save(picked, "PNG"));

    // What the process's mask would let others read, the photo and its folder do not.
    const mode_t oldMask = ::umask(022);
    pick(d, picked);
    CropPhoto *crop = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (crop = world.window.findChild<CropPhoto *>()) != nullptr; }));
    // The largest centred square of 1200 by 800 has side 800 and starts at (1200 - 800) / 2 = 200.
    EXPECT_EQ(crop->source(), QRectF(200, 0, 800, 800));
    QTest::mouseClick(crop->useButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return d->photoPath().has_value(); }));
    ::umask(oldMask);
    // Read now: a successful save closes the dialog.
    const QString photo = *d->photoPath();

    const QString folder = QDir(applicationSupportFolder()).filePath(QStringLiteral("student_photos"));
    // Makes sure the photo folder resolves inside the temporary home before the files there are
    // compared.
    ASSERT_TRUE(folder.startsWith(home.path()));
    EXPECT_EQ(QFileInfo(photo).absolutePath(), folder);
    EXPECT_EQ(photoFiles(), QStringList{photo});
    // With the mask 022 the usual modes would be 0755 and 0644, so these values show that the
    // import narrows them itself.
    EXPECT_EQ(modeOf(folder), 0700u);
    EXPECT_EQ(modeOf(photo), 0600u);
    QImageReader reader(photo);
    EXPECT_EQ(reader.format(), QByteArray("jpeg"));
    EXPECT_EQ(reader.size(), QSize(300, 300));

    QTest::mouseClick(d->saveButton(), Qt::LeftButton);
    // Depth 1 means that the student dialog has closed and only the home page is left. If it stays
    // open, the snack bar text is printed.
    ASSERT_TRUE(waitUntil([&] { return world.navigator->depth() == 1; })) << snackText().toStdString();
    EXPECT_TRUE(events().mid(before.size()).contains(QStringLiteral("student.photo_changed")))
        << events().join(' ').toStdString();
    const QString stored = onWorker(world.db(), [](db::Connection &c) {
        return c.select(QStringLiteral("SELECT photo_filename FROM students"))
            .front()
            .text(QStringLiteral("photo_filename"));
    });
    // The column holds the full path, although it is named after a file name.
    EXPECT_EQ(stored, photo);
}

// The file dialog is a window of its own: while it is up, the main window has no focus.
// Once the crop is used the focus is back on the photo button, so Return there opens the
// file dialog again instead of closing the student dialog and losing the new photo.
TEST_F(PhotoChooserTest, AfterTheCropTheFocusIsBackOnThePhotoButton)
{
    AddStudentDialog *d = openEdit();
    ASSERT_NE(d, nullptr);
    const QString picked = world.folder.filePath(QStringLiteral("picked.png"));
    ASSERT_TRUE(QImage(640, 480, QImage::Format_RGB32).save(picked, "PNG"));
    d->photoButton()->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(d->photoButton()->hasFocus());
    // Opened by key from the focused button, so there is a definite place for the focus to return
    // to.
    QTest::keyClick(d->photoButton(), Qt::Key_Space);
    QFileDialog *chooser = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (chooser = shownDialog<QFileDialog>()) != nullptr; }));
    enterFileName(chooser, picked);
    ASSERT_TRUE(waitUntil([&] { return !chooser->isVisible(); }));
    CropPhoto *crop = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (crop = world.window.findChild<CropPhoto *>()) != nullptr; }));
    QTest::mouseClick(crop->useButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return d->photoPath().has_value(); }));
    // As a window manager does once the file dialog has gone.
    world.window.activateWindow();
    ASSERT_TRUE(waitUntil([&] { return QApplication::activeWindow() == &world.window; }));

    QWidget *focused = QApplication::focusWidget();
    ASSERT_EQ(focused, d->photoButton()) << (focused ? focused->accessibleName().toStdString() : "nothing");
    QTest::keyClick(focused, Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return (chooser = shownDialog<QFileDialog>()) != nullptr; }));
    // Return has reopened the file dialog. Rejecting it must leave the student dialog up, at depth
    // 2, with the earlier photo kept.
    chooser->reject();
    drainEvents();
    EXPECT_EQ(world.navigator->depth(), 2);
    EXPECT_TRUE(d->photoPath().has_value());
}

// The file dialog opens in the pictures folder of the account, else in its home folder.
TEST_F(PhotoChooserTest, TheFileDialogOpensInThePicturesFolderElseHome)
{
    AddStudentDialog *d = openEdit();
    ASSERT_NE(d, nullptr);
    const QString pictures = QDir(home.path()).filePath(QStringLiteral("Pictures"));
    // The round without the folder has to come first, since the second one creates it and it then
    // stays.
    for (const bool hasPictures : {false, true}) {
        SCOPED_TRACE(hasPictures);
        if (hasPictures)
            ASSERT_TRUE(QDir().mkpath(pictures));
        QTest::mouseClick(d->photoButton(), Qt::LeftButton);
        QFileDialog *chooser = nullptr;
        ASSERT_TRUE(waitUntil([&] { return (chooser = shownDialog<QFileDialog>()) != nullptr; }));
        // Both sides are made canonical, because a temporary folder may be reached through a
        // symbolic link.
        EXPECT_EQ(QDir(chooser->directory()).canonicalPath(),
                  QDir(hasPictures ? pictures : home.path()).canonicalPath());
        chooser->reject();
        ASSERT_TRUE(waitUntil([&] { return !chooser->isVisible(); }));
        drainEvents();
    }
    EXPECT_FALSE(d->photoPath().has_value());
}

TEST_F(PhotoChooserTest, AFileOrPictureTooLargeIsToldAndStoresNothing)
{
    AddStudentDialog *d = openEdit();
    ASSERT_NE(d, nullptr);
    const QString big = world.folder.filePath(QStringLiteral("big.jpg"));
    ASSERT_TRUE(QImage(QSize(40, 30), QImage::Format_RGB32).save(big, "JPEG"));
    {
        QFile file(big);
        // A readable JPEG stretched to one byte over the limit, so its length is the only ground
        // for refusing it.
        ASSERT_TRUE(file.resize(kMaxPhotoFileBytes + 1));
    }
    const QString huge = world.folder.filePath(QStringLiteral("huge.png"));
    {
        QFile file(huge);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // Declares 3600 megapixels in a file of 65 bytes, so it passes the limit on bytes and
        // meets the one on pixels.
        file.write(pngDeclaring(60000, 60000));
    }
    const struct {
        QString file;
        QString message;
    } cases[] = {
        {big, QStringLiteral("Fotoğraf açılamadı: Fotoğraf en fazla 15 MB olabilir.")},
        {huge,
         QStringLiteral("Fotoğraf açılamadı: Fotoğrafın çözünürlüğü çok yüksek: en fazla 64 megapiksel olabilir.")},
    };
    for (const auto &c : cases) {
        // Clears the message of the previous case, which snackText() would otherwise return at
        // once.
        for (auto *host : world.window.findChildren<SnackBarHost *>())
            host->dismiss();
        pick(d, c.file);
        EXPECT_EQ(snackText(), c.message);
        EXPECT_FALSE(d->photoPath().has_value());
        EXPECT_EQ(world.window.findChild<CropPhoto *>(), nullptr);
    }
    EXPECT_EQ(photoFiles(), QStringList());
}

// One crop setting and the square it must select. The two positions run from 0, left or top, to 1,
// right or bottom.
struct CropCase {
    QSize image;
    double zoom, horizontal, vertical;
    QRectF expected;
};

TEST(PhotoCrop, TheSourceSquareFollowsZoomAndPositions)
{
    const CropCase cases[] = {
        {{1200, 800}, 1, 0.5, 0.5, QRectF(200, 0, 800, 800)}, {{1200, 800}, 4, 0.5, 0.5, QRectF(500, 300, 200, 200)},
        {{1200, 800}, 1, 0, 0.5, QRectF(0, 0, 800, 800)},     {{1200, 800}, 1, 1, 0.5, QRectF(400, 0, 800, 800)},
        {{1200, 800}, 2, 1, 1, QRectF(800, 400, 400, 400)},   {{600, 600}, 1, 0, 1, QRectF(0, 0, 600, 600)},
        {{600, 600}, 1, 1, 0, QRectF(0, 0, 600, 600)},
    };
    // The side is the shorter edge divided by the zoom, and a position shares out what is left
    // over. For 1200 by 800 at zoom 4 the side is 200, the left edge 0.5 * (1200 - 200) = 500 and
    // the top 0.5 * (800 - 200) = 300. A square picture at zoom 1 has nothing left over, so its
    // positions change nothing.
    for (const CropCase &c : cases)
        EXPECT_EQ(photoCropSource(c.image, c.zoom, c.horizontal, c.vertical), c.expected)
            << c.image.width() << "x" << c.image.height() << " zoom " << c.zoom << " at " << c.horizontal << ","
            << c.vertical;
}

TEST(PhotoCrop, TheStoredPhotoIsA300PixelJpegOfTheChosenSquare)
{
    QImage image(1200, 800, QImage::Format_RGB32);
    image.fill(Qt::blue);
    for (int y = 0; y < 800; ++y)
        for (int x = 0; x < 600; ++x)
            image.setPixelColor(x, y, Qt::red);
    // Position 0 takes x from 0 to 800, so the colour edge at 600 lands on pixel 225 of 300.
    const QByteArray png = renderPhotoCrop(image, photoCropSource(image.size(), 1, 0, 0.5));
    const QByteArray jpeg = photoJpeg(png);
    QImage stored;
    ASSERT_TRUE(stored.loadFromData(jpeg, "JPEG"));
    EXPECT_EQ(stored.size(), QSize(300, 300));
    // The left square is red up to three quarters of its width, then blue.
    EXPECT_GT(stored.pixelColor(20, 150).red(), 200);
    // The samples lie well away from that edge and are compared with 200 and not 255, because JPEG
    // does not keep colours exactly.
    EXPECT_GT(stored.pixelColor(280, 150).blue(), 200);
    EXPECT_THROW(photoJpeg(QByteArray("not a png")), FormatError);
}

TEST_F(PhotoImportTest, FilesUpTo15MebibytesAreReadAndLargerOnesRefused)
{
    const QString path = picture(QSize(40, 30));
    {
        QFile file(path);
        ASSERT_TRUE(file.resize(kMaxPhotoFileBytes)); // trailing bytes after the image end
    }
    // The limit is inclusive: a file of exactly kMaxPhotoFileBytes is still read.
    EXPECT_EQ(readPhotoFile(path).size(), QSize(40, 30));
    {
        QFile file(path);
        ASSERT_TRUE(file.resize(kMaxPhotoFileBytes + 1));
    }
    try {
        readPhotoFile(path);
        FAIL() << "a file one byte over the limit was read";
    } catch (const FormatError &e) {
        EXPECT_EQ(e.message(), QStringLiteral("Fotoğraf en fazla 15 MB olabilir."));
    }
}

TEST_F(PhotoImportTest, APictureDeclaringTooManyPixelsIsRefusedBeforeDecoding)
{
    // 4000 by 4000 is 16 megapixels and within the limit, 8001 by 8000 is just past 64 million,
    // and 100000 by 1000 is too large with one modest side. The product 3,600,000,000 does not fit
    // a signed 32-bit integer, so the check has to count in a wider type.
    const struct {
        quint32 width, height;
        bool refused;
    } cases[] = {{4000, 4000, false}, {8001, 8000, true}, {60000, 60000, true}, {100000, 1000, true}};
    for (const auto &c : cases) {
        const QString path = world.folder.filePath(QStringLiteral("declared.png"));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(pngDeclaring(c.width, c.height));
        file.close();
        try {
            readPhotoFile(path);
            ADD_FAILURE() << c.width << "x" << c.height << " decoded from a header alone";
        } catch (const FormatError &e) {
            // Each of these files must throw, since none has valid pixels. The word in the message
            // tells a refusal for size from an ordinary decoding failure.
            const bool refusedForSize = e.message().contains(QStringLiteral("megapiksel"));
            EXPECT_EQ(refusedForSize, c.refused) << c.width << "x" << c.height << ": " << e.message().toStdString();
        }
    }
}

TEST_F(PhotoImportTest, CancellingTheFileOrTheCropWritesNothing)
{
    // With no file chosen the import ends with no path and needs no crop dialog.
    chosen.reset();
    EXPECT_EQ(await(pickStudentPhoto(world.navigator->home(), options)), std::nullopt);

    chosen = picture(QSize(300, 200));
    // The task is held, not awaited, because it cannot finish until the test has clicked in the
    // crop dialog it opens.
    auto task = pickStudentPhoto(world.navigator->home(), options);
    CropPhoto *crop = cropDialog();
    ASSERT_NE(crop, nullptr);
    QTest::mouseClick(crop->cancelButton(), Qt::LeftButton);
    EXPECT_EQ(await(std::move(task)), std::nullopt);
    EXPECT_TRUE(written().isEmpty());
}

TEST_F(PhotoImportTest, EachImportWritesANewJpegOfTheCroppedSquare)
{
    chosen = picture(QSize(1200, 800));
    QStringList paths;
    for (int i = 0; i < 2; ++i) {
        auto task = pickStudentPhoto(world.navigator->home(), options);
        CropPhoto *crop = cropDialog();
        ASSERT_NE(crop, nullptr);
        EXPECT_EQ(crop->source(), QRectF(200, 0, 800, 800));
        // Full zoom is 4 here: the side shrinks from 800 to 200. The left slider end gives x = 0,
        // and the untouched vertical position gives (800 - 200) / 2 = 300.
        crop->zoomSlider()->setValue(crop->zoomSlider()->maximum());
        crop->horizontalSlider()->setValue(0);
        EXPECT_EQ(crop->preview()->source(), QRectF(0, 300, 200, 200)) << "the preview follows the sliders";
        if (i == 0)
            EXPECT_TRUE(saveScreenshot(*world.navigator, QStringLiteral("student_photo_crop")));
        QTest::mouseClick(crop->useButton(), Qt::LeftButton);
        const std::optional<QString> path = await(std::move(task));
        ASSERT_TRUE(path.has_value());
        paths << *path;
        // Lets the closed dialog finish its queued work before the next round opens another.
        drainEvents();
    }
    // The same picture and the same crop still give two files, so a new import never replaces an
    // earlier photo.
    EXPECT_NE(paths[0], paths[1]);
    EXPECT_EQ(written().size(), 2);
    for (const QString &path : paths) {
        EXPECT_TRUE(path.endsWith(QStringLiteral(".jpg")));
        QImageReader reader(path);
        EXPECT_EQ(reader.format(), QByteArray("jpeg"));
        const QImage stored = reader.read();
        EXPECT_EQ(stored.size(), QSize(300, 300));
        // The crop spans x from 0 to 200, inside the red half that ends at 600, so even the centre
        // pixel is red.
        EXPECT_GT(stored.pixelColor(150, 150).red(), 200) << "the zoomed left edge is red";
    }
}

} // namespace
