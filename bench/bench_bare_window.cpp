// The start-up benchmark's baseline: one empty top-level window, in a program that
// links Qt alone. Once the window's first frame is on screen (the first expose, as the
// host program watches for it), it writes one byte to the FIFO named by
// BENCH_FIRST_FRAME_FIFO, the way the host program sets its start-up event.
#include <QApplication>
#include <QFile>
#include <QWidget>
#include <QWindow>

#include <fcntl.h>
#include <unistd.h>

namespace {

class FirstFrame : public QObject {
public:
    explicit FirstFrame(QByteArray fifo)
        : m_fifo(std::move(fifo))
    {
        qApp->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        auto *window = qobject_cast<QWindow *>(watched);
        if (m_armed || event->type() != QEvent::Expose || !window || !window->isVisible() || !window->isExposed())
            return false;
        m_armed = true;
        QMetaObject::invokeMethod(
            this, [this] { signal(); }, Qt::QueuedConnection);
        return false;
    }

private:
    void signal()
    {
        qApp->removeEventFilter(this);
        const int fd = ::open(m_fifo.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            return;
        const char byte = 1;
        [[maybe_unused]] const ssize_t written = ::write(fd, &byte, 1);
        ::close(fd);
    }

    QByteArray m_fifo;
    bool m_armed = false;
};

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    FirstFrame frame(QFile::encodeName(qEnvironmentVariable("BENCH_FIRST_FRAME_FIFO")));
    QWidget window;
    window.resize(1280, 800);
    window.show();
    return QApplication::exec();
}
