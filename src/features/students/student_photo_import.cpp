/*
 * Turns an image file picked by the user into a square JPEG in the photo folder and gives back its
 * path. pickStudentPhoto runs the steps in order: choose, decode on a worker, crop in a dialog,
 * encode on a worker, write. Leaving a dialog without a result yields nullopt, while unreadable
 * images and failed writes are thrown as FormatError or StateError. CropPhoto keeps the image and
 * three slider values, and photoCropSource turns them into one square in image pixels. The preview
 * and the final render both use that square, so the user gets the area they saw.
 */
#include "features/students/student_photo_import.h"

#include "core/database/private_files.h"
#include "core/platform/known_folders.h"
#include "core/support/errors.h"
#include "core/support/work_pool.h"
#include "core/widgets/kept_alive.h"
#include "core/widgets/navigator.h"
#include "core/widgets/screen_guard.h"
#include "core/widgets/theme.h"
#include "core/widgets/toolkit_icons.h"

#include <QBuffer>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QImageReader>
#include <QImageWriter>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QSaveFile>
#include <QScrollArea>
#include <QSlider>
#include <QStandardPaths>
#include <QUuid>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <algorithm>

namespace kav {

QString photoStartFolder()
{
    const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    // The system can name a pictures folder that does not exist, in which case the home folder is
    // used.
    if (!pictures.isEmpty() && QFileInfo(pictures).isDir())
        return pictures;
    return QDir::homePath();
}

namespace {

constexpr int kCropWidth = 350;
// Slider steps per unit of zoom or position.
constexpr int kZoomSteps = 100;
constexpr int kPositionSteps = 1000;

QCoro::Task<std::optional<QString>> nativeImageFile(QWidget *context)
{
    KeptAlive<QFileDialog> dialog(
        new QFileDialog(context ? context->window() : nullptr, QString(), photoStartFolder()));
    dialog->setFileMode(QFileDialog::ExistingFile);
    // The filter only narrows what is listed; readPhotoFile decides whether the file really is an
    // image.
    dialog->setNameFilter(QStringLiteral("Resimler (*.bmp *.gif *.jpeg *.jpg *.png *.webp)"));
    // The dialog opens without blocking and its finished signal is awaited, so no nested event
    // loop runs.
    dialog->open();
    const std::optional<int> answer = co_await dialog.next(&QDialog::finished);
    // An empty answer is unequal to Accepted and counts as cancelled. The dialog is tested too,
    // because it may be gone after the wait.
    if (answer != QDialog::Accepted || !dialog || dialog->selectedFiles().isEmpty())
        co_return std::nullopt;
    const QString path = dialog->selectedFiles().constFirst();
    if (path.isEmpty())
        co_return std::nullopt;
    co_return path;
}

QSlider *cropSlider(const QString &label, int minimum, int maximum, int value, const QString &name, QWidget *parent,
                    QVBoxLayout *column)
{
    auto *caption = new QLabel(label, parent);
    Theme::setTextRole(caption, TextRole::Muted);
    auto *slider = new QSlider(Qt::Horizontal, parent);
    slider->setObjectName(name);
    slider->setAccessibleName(label);
    // The range must come before the value. A new slider spans 0 to 99 and would cut a starting
    // value of 100 down to 99.
    slider->setRange(minimum, maximum);
    slider->setValue(value);
    caption->setBuddy(slider);
    column->addWidget(caption);
    column->addWidget(slider);
    return slider;
}

QString writePhoto(const QString &folder, const QByteArray &jpeg)
{
    // The centre's data is its user's alone, from the moment it is written.
    if (!makePrivateFolder(folder))
        throw StateError(QStringLiteral("Fotoğraf klasörü oluşturulamadı."));
    // A fresh UUID names each photo, so a new one does not overwrite an earlier one.
    const QString path =
        QDir(folder).filePath(QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral(".jpg"));
    // Written whole or not at all: a failed write leaves no broken file behind.
    QSaveFile file(path);
    // Permissions are narrowed before any byte is written, and the chain stops at the first
    // failure. The file appears under its final name only when commit succeeds; a short write
    // counts as a failure.
    if (!file.open(QIODevice::WriteOnly) || !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) ||
        file.write(jpeg) != jpeg.size() || !file.commit())
        throw StateError(QStringLiteral("Fotoğraf kaydedilemedi: ") + file.errorString());
    return QFileInfo(path).absoluteFilePath();
}

// Runs the work on a background worker and rethrows its failure here, as it was thrown.
template <typename T, typename F> QCoro::Task<T> offThread(F work)
{
    // Holds either the value or the error. Carrying the exception as data keeps its type, where Qt
    // Concurrent would pass a plain one on as QUnhandledException.
    struct Outcome {
        std::optional<T> value;
        std::exception_ptr error;
    };
    // The work is moved into the worker's lambda and runs on another thread, so it should own what
    // it uses. The callers here capture the path and the PNG bytes by value.
    Outcome outcome = co_await QtConcurrent::run(workPool(), [work = std::move(work)]() -> Outcome {
        try {
            return {work(), nullptr};
        } catch (...) {
            return {std::nullopt, std::current_exception()};
        }
    });
    if (outcome.error)
        std::rethrow_exception(outcome.error);
    co_return std::move(*outcome.value);
}

} // namespace

QRectF photoCropSource(QSize image, double zoom, double horizontal, double vertical)
{
    // The square's side is the shorter edge divided by the zoom, and each position is a share of
    // the space left over, so the square stays inside the image. For 4000 by 3000 at zoom 2 and
    // both positions 0.5, the side is 1500, left is 1250 and top is 750. At zoom 1 the shorter
    // edge has no space left, so its position has no effect.
    const double side = std::min(image.width(), image.height()) / std::clamp(zoom, 1.0, 4.0);
    const double left = (image.width() - side) * std::clamp(horizontal, 0.0, 1.0);
    const double top = (image.height() - side) * std::clamp(vertical, 0.0, 1.0);
    return QRectF(left, top, side, side);
}

QByteArray renderPhotoCrop(const QImage &image, const QRectF &source)
{
    QImage crop(kPhotoSide, kPhotoSide, QImage::Format_ARGB32_Premultiplied);
    // Transparent parts of the image end up white, as JPEG has no transparency.
    crop.fill(Qt::white);
    {
        // The inner block ends the painter before the image is saved, so all drawing is complete
        // by then.
        QPainter painter(&crop);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.drawImage(QRectF(0, 0, kPhotoSide, kPhotoSide), image, source);
    }
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    // PNG is lossless, so the crop loses no quality before photoJpeg compresses it.
    if (!crop.save(&buffer, "PNG"))
        throw StateError(QStringLiteral("Fotoğraf kırpılamadı."));
    return png;
}

QByteArray photoJpeg(const QByteArray &png)
{
    QImage image;
    // Only PNG data is accepted, which is what renderPhotoCrop produces.
    if (!image.loadFromData(png, "PNG"))
        throw FormatError(QStringLiteral("Fotoğraf dönüştürülemedi."));
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(80);
    writer.setProgressiveScanWrite(false);
    if (!writer.write(image.convertToFormat(QImage::Format_RGB32)))
        throw FormatError(QStringLiteral("Fotoğraf dönüştürülemedi."));
    return jpeg;
}

QImage readPhotoFile(const QString &path)
{
    const QFileInfo info(path);
    // The file size is checked before anything is read. A missing file has size 0, passes here and
    // is reported below as unreadable.
    if (info.size() > kMaxPhotoFileBytes)
        throw FormatError(QStringLiteral("Fotoğraf en fazla 15 MB olabilir."));
    QImageReader reader(path);
    // The declared size is read from the header, before anything is decoded.
    const QSize declared = reader.size();
    // The product is computed in 64 bits, because 50000 by 50000 is 2.5 billion and would overflow
    // an int. A size the header does not reveal passes this test and is left to the allocation
    // limit.
    if (declared.isValid() && qint64(declared.width()) * declared.height() > kMaxPhotoPixels)
        throw FormatError(QStringLiteral("Fotoğrafın çözünürlüğü çok yüksek: en fazla 64 megapiksel olabilir."));
    // A header that hides its size still cannot make the decoder take more than this.
    reader.setAllocationLimit(int(kMaxPhotoPixels * 4 / (1024 * 1024)) + 1);
    // read reports trouble with a null image, not an exception; this covers damaged data as well
    // as an image over the limit.
    QImage image = reader.read();
    if (image.isNull())
        throw FormatError(QStringLiteral("Dosya resim olarak okunamadı."));
    return image;
}

// ---- CropPainter ----

CropPainter::CropPainter(const QImage *image, QWidget *parent)
    : QWidget(parent)
    , m_image(image)
{
    setObjectName(QStringLiteral("crop-photo-preview"));
    setAccessibleName(QStringLiteral("Fotoğraf önizlemesi"));
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void CropPainter::setSource(const QRectF &source)
{
    // Only a changed square is drawn again.
    if (source == m_source)
        return;
    m_source = source;
    update();
}

void CropPainter::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const int side = std::min(width(), height());
    // The largest square that fits is centred in the widget: at 300 by 200 the side is 200 and it
    // starts at x 50, y 0.
    const QRect target((width() - side) / 2, (height() - side) / 2, side, side);
    // The background is painted first, so it shows through transparent parts and when there is no
    // image.
    painter.fillRect(target, Theme::scheme().surfaceContainerHigh);
    if (m_image && !m_image->isNull())
        painter.drawImage(target, *m_image, m_source);
}

// ---- CropPhoto ----

CropPhoto::CropPhoto(QImage image, QWidget *parent)
    : QWidget(parent)
    , m_image(std::move(image))
{
    setObjectName(QStringLiteral("crop-photo-dialog"));
    setFixedWidth(kCropWidth);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(spacing::xl, spacing::xl, spacing::xl, spacing::lg);
    outer->setSpacing(spacing::md);
    auto *title = new QLabel(QStringLiteral("Fotoğrafı Kırp"), this);
    title->setObjectName(QStringLiteral("crop-photo-title"));
    Theme::setTextRole(title, TextRole::Headline);
    outer->addWidget(title);

    auto *scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    scroll->viewport()->setAutoFillBackground(false);
    auto *body = new QWidget;
    body->setAutoFillBackground(false);
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(spacing::sm);
    // The preview borrows a pointer to this dialog's own image instead of holding a copy, so
    // m_image must stay in place while it paints.
    m_preview = new CropPainter(&m_image, body);
    m_preview->setFixedSize(kCropWidth - 2 * spacing::xl, kCropWidth - 2 * spacing::xl);
    column->addWidget(m_preview);
    // Slider values 100 to 400 stand for zoom 1.0 to 4.0, the same limits photoCropSource
    // enforces. Both positions start at 500 of 1000, the centre.
    m_zoomSlider = cropSlider(QStringLiteral("Yakınlaştır"), kZoomSteps, 4 * kZoomSteps, kZoomSteps,
                              QStringLiteral("crop-zoom"), body, column);
    m_horizontalSlider = cropSlider(QStringLiteral("Yatay konum"), 0, kPositionSteps, kPositionSteps / 2,
                                    QStringLiteral("crop-horizontal"), body, column);
    m_verticalSlider = cropSlider(QStringLiteral("Dikey konum"), 0, kPositionSteps, kPositionSteps / 2,
                                  QStringLiteral("crop-vertical"), body, column);
    scroll->setWidget(body);
    // Measured after the body is filled, since the size hint depends on its content. Content
    // taller than 520 scrolls instead of forcing a taller dialog.
    scroll->setMinimumHeight(std::min(body->sizeHint().height(), 520));
    outer->addWidget(scroll, 1);

    connect(m_zoomSlider, &QSlider::valueChanged, this, [this](int v) {
        // The conversion to double keeps the fraction: 250 gives 2.5, where integer division would
        // give 2.
        m_zoom = double(v) / kZoomSteps;
        refresh();
    });
    connect(m_horizontalSlider, &QSlider::valueChanged, this, [this](int v) {
        m_horizontal = double(v) / kPositionSteps;
        refresh();
    });
    connect(m_verticalSlider, &QSlider::valueChanged, this, [this](int v) {
        m_vertical = double(v) / kPositionSteps;
        refresh();
    });

    auto *actions = new QHBoxLayout;
    actions->addStretch(1);
    m_cancel = dialogButton(QStringLiteral("Vazgeç"), QStringLiteral("crop-cancel"), ButtonVariant::Text, this);
    m_use = dialogButton(QStringLiteral("Fotoğrafı Kullan"), QStringLiteral("crop-use"), ButtonVariant::Filled, this);
    actions->addWidget(m_cancel);
    actions->addWidget(m_use);
    outer->addLayout(actions);
    connect(m_cancel, &QPushButton::clicked, this, [this] {
        // Popping without a value is how cancelling is reported; pickStudentPhoto turns it into
        // nullopt.
        if (Navigator *navigator = Navigator::of(this))
            navigator->popRoute(this);
    });
    connect(m_use, &QPushButton::clicked, this, &CropPhoto::_save);
    // Gives the preview its first square. It must follow the creation of the buttons, because
    // refresh also sets their state.
    refresh();
}

QRectF CropPhoto::source() const
{
    return photoCropSource(m_image.size(), m_zoom, m_horizontal, m_vertical);
}

void CropPhoto::refresh()
{
    m_preview->setSource(source());
    m_cancel->setEnabled(!m_saving);
    m_use->setEnabled(!m_saving);
}

void CropPhoto::_save()
{
    if (m_saving)
        return;
    m_saving = true;
    refresh();
    QByteArray png;
    try {
        // Cuts from the full image and not from the scaled preview, so the result keeps the detail
        // the file offers.
        png = renderPhotoCrop(m_image, source());
    } catch (const std::exception &) {
        // Both buttons stay off; a tap outside or Escape still closes the dialog.
        return;
    }
    // The result is handed over only while this dialog's route is still open.
    if (Navigator *navigator = Navigator::of(this); navigator && !Navigator::isInClosedRoute(this))
        navigator->popRoute(this, QVariant::fromValue(png));
}

QCoro::Task<std::optional<QString>> pickStudentPhoto(QWidget *context, PhotoImportOptions options)
{
    // The calling screen can disappear during any of the waits below, so the guard is tested again
    // before the screen is used.
    ScreenGuard guard(context);
    // A supplied chooser replaces the native file dialog; the rest of the import is the same for
    // both.
    auto choose = options.chooseFile ? options.chooseFile : nativeImageFile;
    const std::optional<QString> path = co_await choose(context);
    if (!path || path->isEmpty() || !guard)
        co_return std::nullopt;

    // Large files decode off the UI thread.
    QImage image = co_await offThread<QImage>([file = *path] { return readPhotoFile(file); });
    // Decoding can take a while, so the screen is checked once more before a dialog is shown on
    // it.
    Navigator *navigator = guard ? Navigator::of(guard.get()) : nullptr;
    if (!navigator)
        co_return std::nullopt;
    const QVariant answer = co_await navigator->showDialog(new CropPhoto(std::move(image)), true);
    image = QImage();
    if (!answer.isValid() || !answer.canConvert<QByteArray>())
        co_return std::nullopt;

    // From here the calling screen is no longer used, so encoding and writing go on even if it has
    // closed.
    const QByteArray jpeg = co_await offThread<QByteArray>([png = answer.toByteArray()] { return photoJpeg(png); });
    // A folder given in the options wins; otherwise photos go to student_photos under the
    // application's support folder.
    const QString folder = options.folder.isEmpty()
                               ? QDir(applicationSupportFolder()).filePath(QStringLiteral("student_photos"))
                               : options.folder;
    co_return writePhoto(folder, jpeg);
}

} // namespace kav
