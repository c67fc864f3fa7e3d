/*
 * Checks the CSV report of one student, from the text built in memory to the file written on disk.
 * fixtureStudent() fills a record with awkward values, and its text is compared byte for byte with
 * a stored file and then reused as the baseline when one plan is changed. Smaller tests cover an
 * empty record, the file name and the status labels. The export tests run through a page with a
 * snack bar, because the outcome reaches the caller as a path and the user as a message. Time
 * comes from the test world's clock, which the tests advance by hand to see whether a message
 * expires.
 */
#include "features/students/student_export.h"

#include "core/database/store/overview_types.h"
#include "core/formatters/money_text.h"
#include "core/support/errors.h"
#include "core/widgets/snack_bar.h"
#include "features/students/student_report_text.h"
#include "students_test_env.h"
#include "support/fresh_home.h"
#include "support/test_util.h"

#include <QFile>

#include <algorithm>
#include <limits>

#include <gtest/gtest.h>

namespace kav {
namespace {

using test::students::utcNoon;

// A QDateTime built without a zone is in local time. Payments and attendance use this, while
// registration and plan start dates use utcNoon.
QDateTime localNoon(int y, int m, int d)
{
    return QDateTime(QDate(y, m, d), QTime(12, 0));
}

// A student with something in every section and in every awkward cell form.
StudentExportData fixtureStudent()
{
    StudentExportData data;
    db::Student &s = data.student;
    s.id = QStringLiteral("st-1");
    s.firstName = QStringLiteral("Ayşe Nur");
    s.lastName = QStringLiteral("Kaya-Öz");
    s.phone = QStringLiteral("+905321234567");
    s.email = QStringLiteral("ayse@ornek.com");
    s.gradeLevel = QStringLiteral("10. Sınıf");
    s.schoolId = QStringLiteral("sc-1");
    // The inner quotes exercise the quoting, since each cell is itself wrapped in double quotes.
    s.address = QStringLiteral("Atatürk Cd. \"No\" 5");
    // Spreadsheet programs read a cell that begins with an equals sign as a formula, so this note
    // tests how such text is written.
    s.notes = QStringLiteral("=SUM(A1)");
    s.registrationDate = utcNoon(2025, 9, 1);
    data.schoolNames = {{QStringLiteral("sc-1"), QStringLiteral("Fen Lisesi")}};
    data.professionNames = {{QStringLiteral("pr-1"), QStringLiteral("Öğretmen")}};
    data.serviceNames = {{QStringLiteral("sv-1"), QStringLiteral("Matematik")}};

    // The three guardians differ in what they leave out: the mother has a profession id and an
    // occupation, the father an occupation alone, the other relative neither.
    db::Guardian mother;
    mother.relation = QStringLiteral("mother");
    mother.status = QStringLiteral("active");
    mother.fullName = QStringLiteral("Fatma Kaya");
    mother.tc = QStringLiteral("12345678901");
    mother.phone = QStringLiteral("+905551112233");
    mother.professionId = QStringLiteral("pr-1");
    mother.occupation = QStringLiteral("Ev hanımı");
    db::Guardian father;
    father.relation = QStringLiteral("father");
    father.status = QStringLiteral("deceased");
    father.fullName = QStringLiteral("Ali Kaya");
    father.occupation = QStringLiteral("Mühendis");
    father.businessPhone = QStringLiteral("02321112233");
    father.businessAddress = QStringLiteral("Alsancak");
    db::Guardian uncle;
    uncle.relation = QStringLiteral("other");
    uncle.status = QStringLiteral("missing");
    uncle.fullName = QStringLiteral("Hasan Öz");
    uncle.email = QStringLiteral("hasan@ornek.com");
    data.guardians = {mother, father, uncle};

    db::Enrollment limited;
    limited.id = QStringLiteral("en-1");
    limited.serviceId = QStringLiteral("sv-1");
    limited.months = 2;
    limited.totalPriceCents = 300000;
    limited.depositCents = 50000;
    limited.startDate = utcNoon(2025, 9, 15);
    limited.totalHours = 48;
    limited.status = QStringLiteral("active");
    // No service and no start date are set. The row of this plan is therefore titled "Eğitim", and
    // its zero months are written as "Süresiz".
    db::Enrollment openEnded;
    openEnded.id = QStringLiteral("en-2");
    openEnded.months = 0;
    openEnded.totalPriceCents = 150000;
    openEnded.status = QStringLiteral("completed");
    // The order matters: a later test changes the open-ended plan by its index, plans[1].
    data.plans = {limited, openEnded};

    db::Payment deposit;
    deposit.enrollmentId = QStringLiteral("en-1");
    deposit.amountCents = 50000;
    deposit.method = QStringLiteral("cash");
    deposit.paidAt = localNoon(2025, 9, 15);
    // The deposit is an ordinary payment carrying this fixed note, with the same 50000 cents as
    // the plan's depositCents.
    deposit.note = kDepositPaymentNote;
    deposit.receiptNo = QStringLiteral("R-1");
    deposit.receiverName = QStringLiteral("Zeynep");
    deposit.receiverTitle = QStringLiteral("Müdür");
    db::Payment card;
    card.enrollmentId = QStringLiteral("en-1");
    card.amountCents = 120000;
    card.method = QStringLiteral("card");
    card.paidAt = localNoon(2025, 10, 1);
    // A leading minus is another form that a spreadsheet may take for a formula.
    card.note = QStringLiteral("-indirim");
    data.payments = {deposit, card};

    db::AttendanceData attended;
    attended.enrollmentId = QStringLiteral("en-1");
    attended.attendanceDate = localNoon(2025, 9, 20);
    attended.hours = 2;
    db::AttendanceData absent;
    // No plan in the fixture has this id, so the attendance row has to be written without finding
    // its plan.
    absent.enrollmentId = QStringLiteral("deleted-plan");
    absent.attendanceDate = localNoon(2025, 9, 21);
    absent.hours = 0;
    data.attendance = {attended, absent};
    return data;
}

// Shows the page that asks for the export, with the snack bar that tells its outcome.
SnackBarHost *showWithSnackBar(QWidget *page, test::students::PlanWorld &world)
{
    auto *host = new SnackBarHost(page, &world.clock);
    page->resize(600, 400);
    page->show();
    return host;
}

// If the file can't be opened, the expectation is recorded as failed and an empty array is
// returned, so the caller's comparison fails too.
QByteArray golden()
{
    QFile file(kav::test::fixturePath(QStringLiteral("students/student_report.csv")));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return file.readAll();
}

TEST(StudentCsv, BytesEqualTheGoldenFile)
{
    // Comparing UTF-8 bytes rather than strings also covers line ends and any leading byte order
    // mark.
    EXPECT_EQ(studentCsvText(fixtureStudent()).toUtf8(), golden());
}

TEST(StudentCsv, EmptyStudentKeepsEverySectionWithItsHeader)
{
    StudentExportData data;
    data.student.firstName = QStringLiteral("Can");
    data.student.lastName = QStringLiteral("Er");
    data.student.registrationDate = utcNoon(2025, 1, 2);
    const QStringList lines = studentCsvText(data).split(QStringLiteral("\r\n"));
    ASSERT_EQ(lines.size(), 9 + 5 * 3);
    for (int section = 0; section < 5; ++section) {
        EXPECT_TRUE(lines.at(9 + section * 3).isEmpty());
        // A title is a single cell and so has no separator, while the header below it has several
        // cells.
        EXPECT_FALSE(lines.at(10 + section * 3).contains(QLatin1Char(';')));
        EXPECT_TRUE(lines.at(11 + section * 3).contains(QLatin1Char(';')));
    }
    EXPECT_EQ(lines.at(1), QStringLiteral("\"TC Kimlik No\";\"\""));
}

// A second plan as a back-end may hold it: written as stored, its schedule listed up to the
// bound or said to be uncomputable in its own row, and every other line as before.
TEST(StudentCsv, AStoredPlanOutsideTheFormsIsWrittenAsStoredAndTheRestStands)
{
    // The unchanged report is the baseline that each case is compared with after its own
    // differences are taken out.
    const QStringList sound = studentCsvText(fixtureStudent()).split(QStringLiteral("\r\n"));
    struct Case {
        const char *name;
        qint64 months;
        qint64 priceCents;
        // The plan's row in the services section.
        QString planRow;
        // How many pending instalment rows the changed plan should have.
        int instalments;
        QString note;
    };
    // A seven-cell row like the plan's own: the title, five empty cells, and the explanation in
    // the last cell.
    const QString uncomputed =
        QStringLiteral("\"Eğitim\";\"\";\"\";\"\";\"\";\"\";\"") + uncomputedFigureText() + QLatin1Char('"');
    const QString cut =
        QStringLiteral("\"Eğitim\";\"\";\"\";\"\";\"\";\"\";\"") + instalmentsCutText() + QLatin1Char('"');
    // The lowest 64-bit amount, -9223372036854775808 cents, must come out as -92233720368547758.08
    // without overflowing, with an apostrophe in front of the minus. For 130 months, 120
    // instalments are listed and one row says that the list was cut.
    const Case cases[] = {
        {"open-ended without a price", 0, 0,
         QStringLiteral("\"Eğitim\";\"\";\"Süresiz\";\"0\";\"0.00\";\"0.00\";\"Tamamlandı\""), 0, uncomputed},
        {"the most negative price", 3, std::numeric_limits<qint64>::min(),
         QStringLiteral("\"Eğitim\";\"\";\"3\";\"0\";\"'-92233720368547758.08\";\"0.00\";\"Tamamlandı\""), 0,
         uncomputed},
        {"130 months", 130, 130000, QStringLiteral("\"Eğitim\";\"\";\"130\";\"0\";\"1300.00\";\"0.00\";\"Tamamlandı\""),
         120, cut},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        StudentExportData data = fixtureStudent();
        data.plans[1].months = c.months;
        data.plans[1].totalPriceCents = c.priceCents;
        QStringList lines = studentCsvText(data).split(QStringLiteral("\r\n"));
        // The position found in the baseline also holds in the changed report, as long as nothing
        // above the plan's row changes. If the baseline row is reworded, indexOf gives -1 and the
        // assertion stops before the index is used.
        const qsizetype planRow =
            sound.indexOf(QStringLiteral("\"Eğitim\";\"\";\"Süresiz\";\"0\";\"1500.00\";\"0.00\";\"Tamamlandı\""));
        ASSERT_GE(planRow, 0);
        EXPECT_EQ(lines.at(planRow), c.planRow);
        EXPECT_EQ(lines.count(c.note), 1);
        qsizetype listed = 0;
        // The title "Eğitim" selects rows of the plan without a service, and "Bekliyor" in the
        // last cell selects its pending instalments.
        for (const QString &line : lines)
            listed += line.startsWith(QStringLiteral("\"Eğitim\";\"")) && line.endsWith(QStringLiteral("\"Bekliyor\""));
        EXPECT_EQ(listed, c.instalments);
        // The other lines stand: take the changed and the added ones out and the file is as before.
        lines.removeAt(planRow);
        // The plan's row went first because its index was counted with these lines still in place.
        lines.removeAll(c.note);
        lines.erase(std::remove_if(lines.begin(), lines.end(),
                                   [](const QString &line) {
                                       return line.startsWith(QStringLiteral("\"Eğitim\";\"")) &&
                                              line.endsWith(QStringLiteral("\"Bekliyor\""));
                                   }),
                    lines.end());
        // No pending rows are filtered out of the baseline, so the open-ended plan must have none
        // there for the lists to match.
        QStringList expected = sound;
        expected.removeAt(planRow);
        EXPECT_EQ(lines, expected);
    }
}

TEST(StudentCsv, FileNameKeepsTurkishLettersAndHyphens)
{
    // In the second case the four characters "/../" become four underscores, so a name can't add a
    // folder step to the path. Spaces and apostrophes are replaced as well, while hyphens and
    // Turkish letters stay.
    const struct {
        const char *first;
        const char *last;
        const char *expected;
    } cases[] = {
        {"Ayşe Nur", "Kaya-Öz", "Kavrion_Ayşe_Nur_Kaya-Öz_Rapor.csv"},
        {"İpek", "Ünal/../x", "Kavrion_İpek_Ünal____x_Rapor.csv"},
        {"Jean", "D'Arc", "Kavrion_Jean_D_Arc_Rapor.csv"},
    };
    for (const auto &c : cases) {
        db::Student s;
        s.firstName = QString::fromUtf8(c.first);
        s.lastName = QString::fromUtf8(c.last);
        EXPECT_EQ(studentCsvFileName(s), QString::fromUtf8(c.expected));
    }
}

TEST(StudentCsv, StatusLabels)
{
    // The last entry is a code without a label, which must come back unchanged instead of as an
    // empty cell.
    const QList<QPair<QString, QString>> cases = {
        {QStringLiteral("active"), QStringLiteral("Aktif")},
        {QStringLiteral("completed"), QStringLiteral("Tamamlandı")},
        {QStringLiteral("cancelled"), QStringLiteral("İptal")},
        {QStringLiteral("deceased"), QStringLiteral("Vefat Etti")},
        {QStringLiteral("missing"), QStringLiteral("Bilgi Yok")},
        {QStringLiteral("frozen"), QStringLiteral("frozen")},
    };
    for (const auto &[code, label] : cases)
        EXPECT_EQ(recordStatusLabel(code), label);
}

TEST(StudentCsv, ExportWritesTheFileReplacesItAndTellsThePath)
{
    test::students::PlanWorld world;
    auto *page = new QWidget(world.navigator);
    SnackBarHost *host = showWithSnackBar(page, world);
    const QString id = world.registerStudent({});
    QTemporaryDir out;

    const QString path = test::await(exportStudentCsv(page, id, out.path()));
    ASSERT_FALSE(path.isEmpty());
    EXPECT_EQ(QFileInfo(path).fileName(), QStringLiteral("Kavrion_Can_Arslan_Rapor.csv"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray first = file.readAll();
    file.close();
    // The file starts with the three bytes of the UTF-8 byte order mark, followed at once by the
    // first quoted cell.
    EXPECT_TRUE(first.startsWith("\xEF\xBB\xBF\"ÖĞRENCİ RAPORU\";\"Can Arslan\""));
    EXPECT_TRUE(host->text().startsWith(QStringLiteral("Rapor kaydedildi: ")));
    EXPECT_TRUE(host->text().endsWith(QStringLiteral("Kavrion_Can_Arslan_Rapor.csv")));
    world.clock.advance(60 * 60 * 1000);
    EXPECT_FALSE(host->text().isEmpty()) << "the saved message stays until closed";

    // A second export overwrites; nothing else is left in the folder.
    EXPECT_EQ(test::await(exportStudentCsv(page, id, out.path())), path);
    EXPECT_EQ(QDir(out.path()).entryList(QDir::Files), QStringList{QFileInfo(path).fileName()});

    // A folder that cannot be written fails with a message and leaves no file.
    QFile blocker(out.filePath(QStringLiteral("blocked")));
    // A plain file stands where a folder is expected. This fails for any user, whereas a folder
    // without write rights would still let an administrator write.
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    EXPECT_TRUE(test::await(exportStudentCsv(page, id, blocker.fileName())).isEmpty());
    EXPECT_TRUE(host->text().startsWith(QStringLiteral("Rapor oluşturulamadı: "))) << host->text().toStdString();
    // Unlike the message of success, which outlasted an hour above, the failure message goes away
    // after the default duration.
    world.clock.advance(SnackBarHost::defaultDurationMs + 1);
    EXPECT_TRUE(host->text().isEmpty());
    delete page;
}

TEST(StudentCsv, ANewAccountGetsItsDownloadsFolderElseItsDocumentsFolder)
{
    const struct {
        bool downloadsTaken;
        QString folder;
    } cases[] = {{false, QStringLiteral("Downloads")}, {true, QStringLiteral("Documents")}};
    for (const auto &c : cases) {
        // Created before the world and destroyed after it, so the whole export runs inside this
        // home. Each case gets a new one.
        test::FreshHome home;
        if (c.downloadsTaken) {
            // A file of that name: no folder can be made there.
            QFile file(QDir(home.path()).filePath(QStringLiteral("Downloads")));
            // The file is closed when the block ends but stays on disk, so "Downloads" can't
            // become a folder and the export has to fall back.
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        }
        test::students::PlanWorld world;
        auto *page = new QWidget(world.navigator);
        SnackBarHost *host = showWithSnackBar(page, world);
        const QString id = world.registerStudent({});

        // No folder is passed here, so the export picks one itself.
        const QString path = test::await(exportStudentCsv(page, id));
        const QString expected = QDir(home.path()).filePath(c.folder + QStringLiteral("/Kavrion_Can_Arslan_Rapor.csv"));
        EXPECT_EQ(path, expected) << host->text().toStdString();
        EXPECT_TRUE(QFile::exists(expected));
        // The returned path uses forward slashes, while the message shows the separators of the
        // platform.
        EXPECT_EQ(host->text(), QStringLiteral("Rapor kaydedildi: ") + QDir::toNativeSeparators(expected));
        delete page;
    }
}

} // namespace
} // namespace kav
