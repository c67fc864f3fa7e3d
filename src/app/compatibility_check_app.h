#pragma once

#include "core/support/json.h"

#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>

class QLabel;

namespace kav {

class Clock;
class CircularProgressIndicator;

// The installation self-test run with "--compatibility-check": after the first frame
// it proves that SQLite answers in memory and that the host program's version can be
// read, hands a small JSON report to its writer and shows a one-line verdict. It
// never opens the user's database, the credential store or the network.
class CompatibilityCheckApp : public QWidget {
    Q_OBJECT
public:
    using ReportWriter = std::function<QCoro::Task<>(Json report)>;
    struct HostVersion {
        QString version;
        QString build;
    };
    struct Options {
        // Started with "--compatibility": the window keeps its native caption.
        bool nativeCaption = false;
        ReportWriter onReport;
        // None: an in-memory database must answer "SELECT 1 AS ok" with 1.
        std::function<QCoro::Task<>()> memoryProbe;
        // None: the host program's version and this build's number.
        std::function<QCoro::Task<HostVersion>()> readVersion;
        // Times the probes' limits; none: the system clock. Not owned.
        Clock *clock = nullptr;
    };
    enum class Verdict { None, Success, Failure };

    static inline const QString title = QStringLiteral("Kavrion Kurulum Kontrolü");
    static inline const QString runningMessage = QStringLiteral("Kurulum bileşenleri kontrol ediliyor…");
    static inline const QString successMessage =
        QStringLiteral("Kurulum kontrolü başarılı. Uygulamayı normal kısayolundan açabilirsiniz.");
    static inline const QString failureMessage =
        QStringLiteral("Kurulum kontrolü tamamlanamadı. Uygulama verilerini silmeden teknik desteğe bildirin.");
    static inline const QString privacyNote =
        QStringLiteral("Bu kontrol öğrenci, ödeme, oturum ve eşitleme kayıtlarına erişmez.");

    static constexpr qint64 memoryProbeLimitMs = 25000;
    static constexpr qint64 versionLimitMs = 3000;

    explicit CompatibilityCheckApp(Options options, QWidget *parent = nullptr);

    Verdict verdict() const { return m_verdict; }
    QString message() const;
    // The test's own copy of the report (with `report_write_failed` when writing failed).
    const Json &report() const { return m_report; }
    bool hasStarted() const { return m_started; }

    // The probe used when none is given.
    static QCoro::Task<> probeMemoryDatabase();
    static QCoro::Task<HostVersion> readHostVersion();

Q_SIGNALS:
    void finished();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QCoro::Task<> run();
    void showVerdict();

    Options m_options;
    Json m_report;
    Verdict m_verdict = Verdict::None;
    bool m_started = false;
    CircularProgressIndicator *m_spinner;
    QLabel *m_icon;
    QLabel *m_message;
};

} // namespace kav
