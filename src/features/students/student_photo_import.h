#pragma once

#include <QByteArray>
#include <QImage>
#include <QRectF>
#include <QSize>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class QPushButton;
class QSlider;

namespace kav {

// How a photo is imported; tests replace the file chooser and the folder.
struct PhotoImportOptions {
    // Asks for one image file; none when cancelled. Empty: the platform's file dialog.
    std::function<QCoro::Task<std::optional<QString>>(QWidget *context)> chooseFile;
    // Where the JPEG goes; empty: `student_photos` in the application support folder.
    QString folder;
};

// Where the platform's file dialog opens: the user's pictures folder, else the home folder.
QString photoStartFolder();

// A picked file may be this large, and no larger.
inline constexpr qint64 kMaxPhotoFileBytes = 15728640;
// A decoded image may hold this many pixels: a small file may declare a huge picture,
// and decoding it would take gigabytes.
inline constexpr qint64 kMaxPhotoPixels = 64LL * 1000 * 1000;
inline constexpr int kPhotoSide = 300;

// The square of the image shown and stored: zoom 1..4, positions 0..1 (0.5 centres it).
QRectF photoCropSource(QSize image, double zoom, double horizontal, double vertical);
// The 300×300 crop of the image as PNG bytes.
QByteArray renderPhotoCrop(const QImage &image, const QRectF &source);
// PNG bytes to a baseline JPEG of quality 80; throws when the bytes do not decode.
QByteArray photoJpeg(const QByteArray &png);
// Reads the first frame of an image file, refusing files and pictures too large to hold.
QImage readPhotoFile(const QString &path);

// The preview: the source square stretched over the whole square widget.
class CropPainter : public QWidget {
    Q_OBJECT
public:
    explicit CropPainter(const QImage *image, QWidget *parent = nullptr);
    void setSource(const QRectF &source);
    const QRectF &source() const { return m_source; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return width; }
    QSize sizeHint() const override { return {302, 302}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    const QImage *m_image;
    QRectF m_source;
};

// The crop dialog: a square preview and three sliders; closes with the crop's PNG bytes.
class CropPhoto : public QWidget {
    Q_OBJECT
public:
    explicit CropPhoto(QImage image, QWidget *parent = nullptr);

    double zoom() const { return m_zoom; }
    double horizontal() const { return m_horizontal; }
    double vertical() const { return m_vertical; }
    QRectF source() const;
    CropPainter *preview() const { return m_preview; }
    QSlider *zoomSlider() const { return m_zoomSlider; }
    QSlider *horizontalSlider() const { return m_horizontalSlider; }
    QSlider *verticalSlider() const { return m_verticalSlider; }
    QPushButton *cancelButton() const { return m_cancel; }
    QPushButton *useButton() const { return m_use; }
    void _save();

private:
    void refresh();

    QImage m_image;
    double m_zoom = 1.0;
    double m_horizontal = 0.5;
    double m_vertical = 0.5;
    bool m_saving = false;
    CropPainter *m_preview;
    QSlider *m_zoomSlider;
    QSlider *m_horizontalSlider;
    QSlider *m_verticalSlider;
    QPushButton *m_cancel;
    QPushButton *m_use;
};

// Turns a picked image into a 300×300 JPEG under the photo folder and gives its path;
// none when the user cancels or the calling view is gone. Failures are thrown.
QCoro::Task<std::optional<QString>> pickStudentPhoto(QWidget *context, PhotoImportOptions options = {});

} // namespace kav
