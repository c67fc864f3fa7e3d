/*
 * Tests the student dialog from end to end: registering, editing, validation, layout, focus,
 * photos and closing. The fixture builds a world with a window, a navigator and a database, seeds
 * the lookups that the form picks from, and replaces the photo chooser and the cached user through
 * hooks. Tests act on the widgets, then check both the dialog and the database, which is read on
 * its worker thread through onWorker. Much of the dialog's work runs in later turns of the event
 * loop, so nearly every step waits for a condition or drains events before it checks.
 */
#include "core/widgets/adaptive_form_dialog.h"
#include "core/widgets/chip.h"
#include "core/widgets/contact_fields.h"
#include "core/widgets/form_section_card.h"
#include "core/widgets/form_text_field.h"
#include "core/widgets/reference_picker.h"
#include "core/widgets/searchable_dropdown.h"
#include "core/widgets/snack_bar.h"
#include "core/widgets/text_scale.h"
#include "features/students/enrollment_draft_editor.h"
#include "features/students/student_detail_page.h"
#include "features/students/student_dialog.h"

#include "core/widgets/widget_test_util.h"
#include "students_test_env.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAccessible>
#include <QButtonGroup>
#include <QCompleter>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontInfo>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollArea>
#include <QScrollBar>
#include <QSemaphore>
#include <QSlider>
#include <QTest>
#include <QToolButton>
#include <QtEndian>

#include <gtest/gtest.h>

using namespace kav;
using namespace kav::test;
using namespace kav::test::students;

namespace {

const QString kYks = QStringLiteral("service-yks");

// Computes the CRC-32 that ends a PNG chunk, taken over the chunk's type and data but not its
// length. A changed header needs a new one, or the reader would refuse the file as damaged before
// looking at its dimensions.
QByteArray crcBytes(const QByteArray &chunkTypeAndData)
{
    quint32 crc = 0xFFFFFFFFu;
    for (char ch : chunkTypeAndData) {
        crc ^= quint8(ch);
        // One round per bit. When the low bit is 1, 0u - 1u gives a mask of all ones and the
        // polynomial is mixed in; when it is 0 the mask is 0 and the value is just shifted.
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    QByteArray out(4, '\0');
    // PNG stores the inverted value with the highest byte first.
    qToBigEndian<quint32>(~crc, out.data());
    return out;
}

// Stands in for the read of the signed-in user, so the dialog gets the same user in each test
// without a stored session.
QCoro::Task<std::optional<AuthUser>> cachedAyse()
{
    AuthUser user;
    user.id = QStringLiteral("u-1");
    user.fullName = QStringLiteral("Ayşe Kaya");
    co_return user;
}

class StudentDialogTest : public ::testing::Test {
public:
    // Seeds one service, one school and two professions before a dialog exists. fillValid types
    // exactly these names, and a name missing from the lists would count as an unknown entry and
    // fail validation.
    StudentDialogTest()
    {
        world.addService(kYks, QStringLiteral("YKS Hazırlık"));
        auto lookup = [this](const QString &name, const QString &type) {
            SaveLookupInput input;
            input.name = name;
            input.type = type;
            input.branchId = kBranch;
            return await(world.db().saveLookup(input));
        };
        lookup(QStringLiteral("Atatürk Lisesi"), QStringLiteral("school"));
        lookup(QStringLiteral("Öğretmen"), QStringLiteral("profession"));
        lookup(QStringLiteral("Mühendis"), QStringLiteral("profession"));
        world.scope->servicesProvider();
        world.scope->schoolsProvider();
        world.scope->professionsProvider();
        world.scope->usersProvider();
        // Typed names are matched against loaded lists, so the three lists that the form picks
        // from must be there first. The users are asked for but not waited for.
        waitUntil([&] {
            return world.scope->servicesProvider().hasData() && world.scope->schoolsProvider().hasData() &&
                   world.scope->professionsProvider().hasData();
        });
        hooks.readCachedUser = cachedAyse;
        // Photos go to a folder inside the world's own, so the tests can list it and count what a
        // dialog leaves behind.
        hooks.photo.folder = world.folder.filePath(QStringLiteral("photos"));
        // A copy: QCoro moves what a coroutine returns, and a test may pick the same file twice.
        hooks.photo.chooseFile = [this](QWidget *) -> QCoro::Task<std::optional<QString>> {
            std::optional<QString> file = chosenFile;
            co_return file;
        };
    }

    // Opens a registration, or an edit when a student is given, and returns once the form is
    // built. An edit may still be loading its record at that point, so editing tests also wait for
    // isLoading() to end.
    AddStudentDialog *open(std::optional<db::Student> student = std::nullopt, QSize size = QSize(900, 760))
    {
        world.window.resize(size);
        drainEvents();
        showStudentRegistration(world.navigator->home(), std::move(student), hooks);
        AddStudentDialog *dialog = nullptr;
        waitUntil([&] {
            // A closed dialog stays a child of the window until its deferred delete runs. Tests
            // that open several in a row would otherwise get the old one back.
            for (auto *d : world.window.findChildren<AddStudentDialog *>())
                if (!Navigator::isInClosedRoute(d))
                    dialog = d;
            return dialog != nullptr;
        });
        // The form fills a section a turn.
        waitUntil([&] { return !dialog->isBuilding(); });
        drainEvents();
        return dialog;
    }

    // A stored student with one plan, as a registration leaves it.
    QString registerWithOnePlan()
    {
        EnrollmentDraft plan;
        plan.months = 1;
        plan.monthlyDays = {8};
        plan.totalPriceCents = 100000;
        plan.serviceId = kYks;
        return world.registerStudent({plan});
    }

    // The row must exist: front() on an empty result is undefined.
    db::Student studentRow(const QString &id)
    {
        return onWorker(world.db(), [id](db::Connection &c) {
            return db::StudentsTable().select(c, QStringLiteral("WHERE id = ?"), {id}).front();
        });
    }

    // Depth 1 is the home page alone, so reaching it means that the dialog's route is gone. The
    // pointer is merely compared with null and not followed, as the dialog may already be deleted.
    bool closed(AddStudentDialog *dialog)
    {
        return waitUntil([&] { return world.navigator->depth() == 1; }) && dialog;
    }

    // Selects the old text and deletes it before typing, so the field ends with exactly the given
    // text. Keys are used instead of setText() so that input filters and formatting take part, as
    // with 4500 becoming 4.500,00.
    void type(FormTextField *field, const QString &text)
    {
        QWidget *edit = field->input();
        edit->setFocus();
        QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(edit, Qt::Key_Backspace);
        typeText(edit, text);
        // The completer's list must not stay open, since as a popup it would catch the input meant
        // for the next field.
        if (auto *dropdown = qobject_cast<SearchableDropdown *>(field); dropdown && dropdown->completer())
            dropdown->completer()->popup()->hide();
        drainEvents();
    }

    // The surname is the same for both parents; no national id is typed, as a parent's may stay
    // empty.
    void fillParent(AddStudentDialog::ParentFields &p, const QString &first, const QString &profession,
                    const QString &phone)
    {
        type(p.firstName, first);
        type(p.lastName, QStringLiteral("Arslan"));
        type(p.profession->field(), profession);
        type(p.phoneFields->numberField(0), phone);
    }

    // A form that passes every rule of the dialog (plans aside).
    void fillValid(AddStudentDialog *d, const QString &tc = QStringLiteral("22222222222"))
    {
        // The rule tests start from this form and spoil one input, so each value here must pass by
        // itself. The grade is one that needs a school, and the school and the professions are
        // those seeded in the constructor.
        type(d->firstNameField(), QStringLiteral("Elif"));
        type(d->lastNameField(), QStringLiteral("Arslan"));
        type(d->tcField(), tc);
        type(d->gradeField()->field(), QStringLiteral("9. Sınıf"));
        type(d->schoolPicker()->field(), QStringLiteral("Atatürk Lisesi"));
        type(d->phoneFields()->numberField(0), QStringLiteral("5321234567"));
        type(d->emailFields()->numberField(0), QStringLiteral("elif@example.com"));
        type(d->addressField(), QStringLiteral("Bornova, İzmir"));
        fillParent(d->mother(), QStringLiteral("Ayşe"), QStringLiteral("Öğretmen"), QStringLiteral("5331112233"));
        fillParent(d->father(), QStringLiteral("Mehmet"), QStringLiteral("Mühendis"), QStringLiteral("5341112233"));
    }

    // Leaves the term and the days at the editor's defaults. Amounts are typed in lira and stored
    // in cents, so 12000 becomes 1200000.
    void fillInlinePlan(EnrollmentDraftEditor *editor, const QString &price, const QString &deposit)
    {
        type(editor->servicePicker()->field(), QStringLiteral("YKS Hazırlık"));
        type(editor->priceField(), price);
        type(editor->depositField(), deposit);
    }

    // A picture written as a PNG file in the test folder.
    QString imageFile(QSize size, const QString &name = QStringLiteral("picked.png"))
    {
        // Writing the same name again replaces the earlier file, so a test that needs two pictures
        // at once must name them.
        QImage image(size, QImage::Format_RGB32);
        image.fill(QColor(30, 120, 200));
        const QString path = world.folder.filePath(name);
        EXPECT_TRUE(image.save(path, "PNG"));
        return path;
    }

    // Accepts the crop as it stands. Storing the cropped picture goes on after this returns, so
    // callers wait for photoPath() before they rely on the photo.
    void useCrop()
    {
        CropPhoto *crop = nullptr;
        // The crop of an earlier pick may still wait for its deferred delete.
        ASSERT_TRUE(waitUntil([&] {
            for (CropPhoto *c : world.window.findChildren<CropPhoto *>())
                if (!Navigator::isInClosedRoute(c))
                    crop = c;
            return crop != nullptr;
        }));
        QTest::mouseClick(crop->useButton(), Qt::LeftButton);
        drainEvents();
    }

    // Takes a whole SELECT that yields one number and wraps it as a subquery with the column n, so
    // that the result can be read by name.
    qint64 count(const QString &sql)
    {
        return onWorker(world.db(), [sql](db::Connection &c) {
            return c.select(QStringLiteral("SELECT (") + sql + QStringLiteral(") AS n"))
                .front()
                .integer(QStringLiteral("n"));
        });
    }

    // Lists the student events in the order they were written, as rowid grows with the inserts.
    // Comparing the list therefore checks what was recorded, how often and in what order.
    QStringList events()
    {
        return onWorker(world.db(), [](db::Connection &c) {
            QStringList list;
            for (const auto &row : c.select(QStringLiteral(
                     "SELECT event_type FROM outbox_events WHERE event_type LIKE 'student.%' ORDER BY rowid")))
                list << row.text(QStringLiteral("event_type"));
            return list;
        });
    }

    // Waits for a message and returns it, or an empty string when none came in time. A message
    // still showing from before is returned at once, so a test that expects a new one must dismiss
    // the old one first.
    QString snackText()
    {
        QString text;
        waitUntil([&] {
            for (auto *host : world.window.findChildren<SnackBarHost *>())
                if (!host->text().isEmpty())
                    text = host->text();
            return !text.isEmpty();
        });
        return text;
    }

    // Returns after draining events, which does not mean that the save has finished. Callers wait
    // for the dialog to close or for a message.
    void save(AddStudentDialog *d)
    {
        QTest::mouseClick(d->saveButton(), Qt::LeftButton);
        drainEvents();
    }

    // Declared before the world, so it goes after it: a dialog still open when the window
    // goes hands its caller back through a queued call, which this lets run.
    struct DrainAfterWorld {
        ~DrainAfterWorld() { drainEvents(); }
    } drainAfterWorld;
    PlanWorld world;
    StudentDialogHooks hooks;
    // The path that the photo chooser hands back. While it is empty the chooser answers as if
    // nothing had been picked.
    std::optional<QString> chosenFile;
};

// The full path of a registration, checked down to the stored rows: student, both parents,
// enrollment, deposit payment, events and the photo file on disk.
TEST_F(StudentDialogTest, RegistersAStudentWithBothParentsAPlanWithDepositAndAPhoto)
{
    AddStudentDialog *d = open(std::nullopt, QSize(1280, 820));
    ASSERT_NE(d, nullptr);
    ASSERT_TRUE(d->twoPanes());
    ASSERT_TRUE(d->isWide());
    fillValid(d);
    // The picture is wider than it is high and larger than the stored photo, so a result of 300 ×
    // 300 shows that it was both cropped and scaled.
    chosenFile = imageFile(QSize(1200, 800));
    QTest::mouseClick(d->photoButton(), Qt::LeftButton);
    useCrop();
    ASSERT_TRUE(waitUntil([&] { return d->photoPath().has_value(); }));
    // In the photo column the label wraps rather than losing its ends.
    EXPECT_EQ(d->photoButton()->accessibleName(), QStringLiteral("Fotoğrafı Değiştir"));
    EXPECT_EQ(d->photoButton()->text().replace(u'\n', u' '), QStringLiteral("Fotoğrafı Değiştir"));
    // A button narrower than its size hint would cut its label, even when text() returns it whole.
    EXPECT_GE(d->photoButton()->width(), d->photoButton()->sizeHint().width());
    ASSERT_NE(d->inlineEditor(), nullptr);
    // A price of 12000 and a deposit of 2000 must arrive as 1200000 and 200000 cents, and the
    // deposit must appear as a payment of its own as well.
    fillInlinePlan(d->inlineEditor(), QStringLiteral("12000"), QStringLiteral("2000"));
    EXPECT_TRUE(saveScreenshot(*world.navigator, QStringLiteral("student_dialog_wide")));

    save(d);
    ASSERT_TRUE(closed(d)) << snackText().toStdString();
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM students WHERE first_name = 'Elif' AND tc = '22222222222'")),
              1);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM guardians WHERE deleted_at IS NULL AND relation IN "
                                   "('mother', 'father')")),
              2);
    EXPECT_EQ(count(QStringLiteral(
                  "SELECT COUNT(*) FROM enrollments WHERE total_price_cents = 1200000 AND deposit_cents = 200000")),
              1);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM payments WHERE amount_cents = 200000")), 1);
    // The photo is recorded by a second event after the registration. That separation is what lets
    // a failed photo be tried again without registering the student twice.
    EXPECT_EQ(events(), (QStringList{QStringLiteral("student.registered"), QStringLiteral("student.photo_changed")}));
    const QString photo = onWorker(world.db(), [](db::Connection &c) {
        return c.select(QStringLiteral("SELECT photo_filename FROM students"))
            .front()
            .text(QStringLiteral("photo_filename"));
    });
    EXPECT_TRUE(photo.startsWith(hooks.photo.folder));
    // The format is read from the file's content: a PNG was picked, and a JPEG is what gets
    // stored.
    QImageReader reader(photo);
    EXPECT_EQ(reader.format(), QByteArray("jpeg"));
    EXPECT_EQ(reader.size(), QSize(300, 300));
}

// Each dialog the form opens gives the focus back, once closed, to the control that opened it.
TEST_F(StudentDialogTest, AClosedChildDialogGivesTheFocusBackToItsOpener)
{
    AddStudentDialog *d = open();
    // The openers come from different parts of the form: the date, the plan and guardian lists,
    // and the reference pickers.
    const std::pair<const char *, QAbstractButton *> openers[] = {
        {"date picker", d->dateButton()},
        {"guardian", d->addGuardianButton()},
        {"plan", d->addPlanButton()},
        {"school", d->schoolPicker()->addButton()},
        {"mother's profession", d->mother().profession->addButton()},
    };
    for (const auto &[what, opener] : openers) {
        SCOPED_TRACE(what);
        ASSERT_NE(opener, nullptr);
        // The opener must hold the focus before it is pressed, because that is where the focus has
        // to return. Space presses the focused button as a keyboard user would.
        opener->setFocus(Qt::TabFocusReason);
        QTest::keyClick(opener, Qt::Key_Space);
        // Depth 3 is the home page, the student dialog and the child on top of it.
        ASSERT_TRUE(waitUntil([&] { return world.navigator->depth() == 3; }));
        QWidget *child = world.navigator->topContent();
        QAbstractButton *close = child->findChild<QAbstractButton *>(QStringLiteral("form-close-button"));
        // Some child dialogs have a close button in their frame and others just a "Vazgeç" button;
        // the frame's button wins where both exist.
        for (QAbstractButton *button : child->findChildren<QAbstractButton *>())
            if (!close && button->text() == QStringLiteral("Vazgeç"))
                close = button;
        ASSERT_NE(close, nullptr);
        QTest::mouseClick(close, Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return world.navigator->depth() == 2; }));
        drainEvents();
        // Reads the application's focus and not the dialog's, so focus left on another widget, or
        // nowhere, fails the check.
        QWidget *focused = QApplication::focusWidget();
        EXPECT_EQ(focused, opener) << (focused ? focused->accessibleName().toStdString() : "nothing");
    }
}

TEST_F(StudentDialogTest, ADuplicateNationalIdIsRefusedWithTheOwnersNameAndWritesNothing)
{
    EnrollmentDraft plan;
    plan.months = 1;
    plan.monthlyDays = {8};
    plan.totalPriceCents = 100000;
    plan.serviceId = kYks;
    // Another student already owns this national id. The seeded student is named Can Arslan, which
    // is the name the refusal has to give.
    world.registerStudent({plan}, QStringLiteral("33333333333"));
    // The seeding has recorded events of its own, so the list is compared with this copy and not
    // with an empty one.
    const QStringList before = events();

    AddStudentDialog *d = open(std::nullopt, QSize(1280, 820));
    fillValid(d, QStringLiteral("33333333333"));
    fillInlinePlan(d->inlineEditor(), QStringLiteral("1000"), QStringLiteral("0"));
    save(d);
    EXPECT_EQ(snackText(), QStringLiteral("Bu TC kimlik numarası Can Arslan adına kayıtlıdır."));
    EXPECT_EQ(world.navigator->depth(), 2) << "the dialog stays open with its input";
    EXPECT_FALSE(d->isSaving());
    EXPECT_EQ(d->firstNameField()->text(), QStringLiteral("Elif"));
    // One student is the seeded one, and no guardians at all means that the typed parents were not
    // stored either. The refusal must leave no part of the registration behind.
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM students")), 1);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM guardians")), 0);
    EXPECT_EQ(events(), before);
    // The plan taken over from the inline editor stays staged for the next try, and the
    // editor left is an empty one: trying again stages it once.
    EXPECT_EQ(d->stagedPlans().size(), 1);
    // The second try starts with the plan already staged and an empty editor. A count of 2 would
    // mean that the same plan had been taken over again.
    save(d);
    EXPECT_EQ(snackText(), QStringLiteral("Bu TC kimlik numarası Can Arslan adına kayıtlıdır."));
    EXPECT_EQ(d->stagedPlans().size(), 1);
}

TEST_F(StudentDialogTest, APhotoFailureAfterTheRegistrationRetriesOnlyThePhoto)
{
    // The trigger fires on updates that name photo_filename, so the insert of the student goes
    // through and the later photo update fails. This puts the error exactly between the two steps
    // of the save.
    onWorker(world.db(), [](db::Connection &c) {
        c.execute(QStringLiteral("CREATE TRIGGER refuse_photo BEFORE UPDATE OF photo_filename ON students "
                                 "BEGIN SELECT RAISE(ABORT, 'disk I/O error'); END"));
    });
    AddStudentDialog *d = open(std::nullopt, QSize(1280, 820));
    fillValid(d);
    chosenFile = imageFile(QSize(640, 480));
    QTest::mouseClick(d->photoButton(), Qt::LeftButton);
    useCrop();
    ASSERT_TRUE(waitUntil([&] { return d->photoPath().has_value(); }));
    fillInlinePlan(d->inlineEditor(), QStringLiteral("1000"), QStringLiteral("100"));
    save(d);

    EXPECT_EQ(snackText(), QStringLiteral("Kayıt tamamlanamadı. Lütfen tekrar deneyin."));
    ASSERT_EQ(world.navigator->depth(), 2);
    // The id is kept after the first step, so the next save knows that the student exists and goes
    // straight to the photo. The title and isEditing() follow from the same state.
    ASSERT_TRUE(d->committedStudentId().has_value());
    EXPECT_TRUE(d->isEditing());
    EXPECT_EQ(d->frame()->findChild<QLabel *>(QStringLiteral("adaptive-dialog-title"))->text(),
              QStringLiteral("Öğrenci ve Aile Bilgilerini Düzenle"));
    EXPECT_FALSE(d->firstNameField()->isEnabled()) << "the stored registration is not edited from here";
    EXPECT_TRUE(d->photoButton()->isEnabled());
    // The registration was recorded once, and the failed photo left no event.
    EXPECT_EQ(events(), QStringList{QStringLiteral("student.registered")});

    // With the trigger gone the same dialog can finish. One student, and one event of each kind,
    // shows that the retry did not run the registration again.
    onWorker(world.db(), [](db::Connection &c) { c.execute(QStringLiteral("DROP TRIGGER refuse_photo")); });
    save(d);
    ASSERT_TRUE(closed(d));
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM students")), 1) << "no second registration";
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM students WHERE photo_filename IS NOT NULL")), 1);
    EXPECT_EQ(events(), (QStringList{QStringLiteral("student.registered"), QStringLiteral("student.photo_changed")}));
}

// A sign-out takes the window's pages away, the dialog with them, also while it registers:
// the registration stands, and the save touches nothing of the dialog once it returns.
TEST_F(StudentDialogTest, ADialogTakenAwayWhileItRegistersLeavesTheRegistrationStanding)
{
    AddStudentDialog *d = open(std::nullopt, QSize(1280, 820));
    ASSERT_NE(d, nullptr);
    fillValid(d);
    fillInlinePlan(d->inlineEditor(), QStringLiteral("1000"), QStringLiteral("100"));
    // The database's worker waits until the dialog is gone (and is let go whatever happens).
    auto gate = std::make_shared<QSemaphore>();
    // Lets the worker go even when an ASSERT leaves the test early; otherwise it would block for
    // good and the teardown with it. A second release just raises the semaphore's count.
    const auto letGo = qScopeGuard([gate] { gate->release(); });
    auto held = world.db().executor().run([gate](db::Connection &) { gate->acquire(); });
    QTest::mouseClick(d->saveButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return d->isSaving(); }));
    // The raw pointer says nothing once the dialog is deleted; the QPointer turns null and can
    // still be asked.
    const QPointer<AddStudentDialog> dialog(d);
    delete world.navigator;
    // Cleared so that nothing after this follows the pointer to the deleted navigator.
    world.navigator = nullptr;
    ASSERT_FALSE(dialog);
    gate->release();
    // The counting query runs on the same worker as the registration. It is repeated until the
    // student's row appears.
    ASSERT_TRUE(waitUntil(
        [&] { return count(QStringLiteral("SELECT COUNT(*) FROM students WHERE first_name = 'Elif'")) == 1; }));
    // Gives the returning save several turns of the event loop, in which it would touch the
    // deleted dialog if it did not notice that it is gone.
    drainEvents(5);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM enrollments")), 1);
    EXPECT_EQ(events(), QStringList{QStringLiteral("student.registered")});
}

// Two pictures are refused for different reasons, one for its size in bytes and one for its size
// in pixels. Neither may set a photo or open the crop.
TEST_F(StudentDialogTest, ARefusedPictureIsReportedAndKeepsThePhotoAsItWas)
{
    AddStudentDialog *d = open();
    const QString big = imageFile(QSize(20, 20), QStringLiteral("big.png"));
    {
        QFile file(big);
        // Growing a small real PNG by padding puts it one byte over the limit, so the size alone
        // can be the reason for the refusal.
        ASSERT_TRUE(file.resize(kMaxPhotoFileBytes + 1));
    }
    // One row of 9000 pixels at one bit each makes a tiny file with a valid header. Patching its
    // height declares a huge picture without having to create one.
    QImage wide(9000, 1, QImage::Format_Mono);
    wide.fill(0);
    const QString huge = world.folder.filePath(QStringLiteral("huge.png"));
    ASSERT_TRUE(wide.save(huge, "PNG"));
    {
        // The same header, now declaring 9000 × 9000 pixels.
        QFile file(huge);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        QByteArray bytes = file.readAll();
        // A PNG starts with 8 signature bytes and the 4-byte length of its first chunk, so the
        // chunk's type begins at 12. The type's 4 bytes and 13 bytes of data make the 17 taken
        // here.
        const QByteArray ihdr = bytes.mid(12, 17);
        QByteArray patched = ihdr;
        // In this slice the type fills bytes 0 to 3, the width 4 to 7 and the height 8 to 11. With
        // 9000 in both, the file declares 81,000,000 pixels, above the 64 megapixels allowed.
        qToBigEndian<quint32>(9000, patched.data() + 8);
        bytes.replace(12, 17, patched);
        // The chunk's checksum follows directly, at 12 + 17 = 29. The replacements keep the
        // length, so writing from the start overwrites the file exactly.
        bytes.replace(29, 4, crcBytes(patched));
        file.seek(0);
        file.write(bytes);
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
        // Clears the message of the case before, which snackText() would otherwise return as if it
        // were new.
        for (auto *host : world.window.findChildren<SnackBarHost *>())
            host->dismiss();
        chosenFile = c.file;
        QTest::mouseClick(d->photoButton(), Qt::LeftButton);
        EXPECT_EQ(snackText(), c.message);
        EXPECT_FALSE(d->photoPath().has_value());
        EXPECT_EQ(world.window.findChild<CropPhoto *>(), nullptr);
    }
}

// One long walk through the widths in a single dialog: single form, two panes, tabs, narrow, and
// wide again. The texts are typed early and checked late, since the resizes move the same widgets
// between layouts.
TEST_F(StudentDialogTest, ResizingAcrossThePaneThresholdKeepsEverythingTyped)
{
    AddStudentDialog *d = open(std::nullopt, QSize(900, 760));
    EXPECT_FALSE(d->twoPanes());
    EXPECT_TRUE(d->findChild<QWidget *>(QStringLiteral("plan-section"))->isVisible());
    type(d->firstNameField(), QStringLiteral("Deniz"));
    type(d->mother().firstName, QStringLiteral("Zeynep"));
    // Button 1 of a parent's status is "deceased"; 0 is "active" and 2 is "missing". It is changed
    // here because the choice must survive the resizes just as the text does.
    d->mother().statusGroup->button(1)->click();
    EXPECT_TRUE(saveScreenshot(*world.navigator, QStringLiteral("student_dialog_single")));

    world.window.resize(1280, 820);
    drainEvents();
    ASSERT_TRUE(d->twoPanes());
    ASSERT_TRUE(d->isWide());
    EXPECT_TRUE(d->leftPane()->isVisible());
    EXPECT_TRUE(d->rightPane()->isVisible());
    EXPECT_FALSE(d->findChild<QWidget *>(QStringLiteral("plan-section"))->isVisible());
    EXPECT_EQ(d->firstNameField()->text(), QStringLiteral("Deniz"));
    // Typed while the pane is wide and read again from its tab below. The field formats the
    // amount, so 4500 comes back as 4.500,00.
    type(d->inlineEditor()->priceField(), QStringLiteral("4500"));

    world.window.resize(900, 760);
    drainEvents();
    EXPECT_TRUE(d->twoPanes()) << "once shown, the panes stay, as tabs";
    EXPECT_FALSE(d->isWide());
    EXPECT_TRUE(d->studentPaneChip()->isVisible());
    EXPECT_TRUE(d->leftPane()->isVisible());
    EXPECT_FALSE(d->rightPane()->isVisible());
    // With tabs one pane is visible at a time, and the chips switch between them.
    QTest::mouseClick(d->planPaneChip(), Qt::LeftButton);
    drainEvents();
    EXPECT_TRUE(d->rightPane()->isVisible());
    EXPECT_EQ(d->inlineEditor()->priceField()->text(), QStringLiteral("4.500,00"));
    EXPECT_TRUE(saveScreenshot(*world.navigator, QStringLiteral("student_dialog_tabs")));
    QTest::mouseClick(d->studentPaneChip(), Qt::LeftButton);
    drainEvents();
    EXPECT_EQ(d->firstNameField()->text(), QStringLiteral("Deniz"));
    EXPECT_EQ(d->mother().firstName->text(), QStringLiteral("Zeynep"));
    EXPECT_EQ(d->mother().status, QStringLiteral("deceased"));

    // An invalid student field brings the student pane to the front.
    QTest::mouseClick(d->planPaneChip(), Qt::LeftButton);
    type(d->firstNameField(), QString());
    save(d);
    EXPECT_EQ(d->visiblePane(), 0);
    EXPECT_TRUE(d->leftPane()->isVisible());
    EXPECT_EQ(d->firstNameField()->errorText(), QStringLiteral("İsim zorunludur."));
    type(d->firstNameField(), QStringLiteral("Deniz"));

    // Below 600 wide the dialog drops its badge, subtitle and "Vazgeç".
    world.window.resize(560, 700);
    drainEvents();
    EXPECT_FALSE(d->titleBadge()->isVisible());
    EXPECT_FALSE(d->subtitleLabel()->isVisible());
    EXPECT_FALSE(d->cancelButton()->isVisible());
    EXPECT_TRUE(saveScreenshot(*world.navigator, QStringLiteral("student_dialog_narrow")));
    world.window.resize(1280, 820);
    drainEvents();
    EXPECT_TRUE(d->cancelButton()->isVisible());

    // The jump chips scroll the left pane to a section.
    ASSERT_TRUE(d->jumpChips()->isVisible());
    auto *left = d->findChild<QScrollArea *>(QStringLiteral("student-left-scroll"));
    // Chip 3 is the father's section, counting from 0: student, contact, mother, father.
    QTest::mouseClick(d->jumpChips()->findChild<QPushButton *>(QStringLiteral("jump-chip-3")), Qt::LeftButton);
    EXPECT_TRUE(waitUntil([&] {
        // The section's position in the scrolled content must equal the scroll value, which puts
        // it at the top edge of the view. Checking for more than 0 rules out a pass without
        // scrolling.
        return left->verticalScrollBar()->value() > 0 &&
               d->father().section->mapTo(left->widget(), QPoint()).y() == left->verticalScrollBar()->value();
    }));

    // Neither Escape nor a click outside the card closes it.
    QTest::keyClick(d->firstNameField()->lineEdit(), Qt::Key_Escape);
    QTest::keyClick(d->frame(), Qt::Key_Escape);
    // A point 3 pixels from the frame's corner lies outside the card, where a click would dismiss
    // an ordinary dialog.
    QTest::mouseClick(d->frame(), Qt::LeftButton, {}, QPoint(3, 3));
    // The navigator's own way back is refused as well, so the dialog ends through its buttons.
    EXPECT_FALSE(world.navigator->pop());
    drainEvents();
    EXPECT_EQ(world.navigator->depth(), 2);
    QTest::mouseClick(d->cancelButton(), Qt::LeftButton);
    EXPECT_TRUE(closed(d));
}

// What the dialog looked like when its frame was first shown.
struct FirstShow : QObject {
    QPointer<AddStudentDialog> dialog;
    bool seen = false;
    bool twoPanes = false;
    bool wide = false;
    double textFactor = 0;
    // Starts as true, the opposite of what the test expects, so a value that was not recorded
    // cannot pass.
    bool saveEnabled = true;

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // The filter gets the events of all objects in the application, hence the test on the
        // name. The first match is kept and later shows are ignored.
        if (event->type() == QEvent::Show && !seen && watched->objectName() == QStringLiteral("student-dialog-frame")) {
            dialog = static_cast<QWidget *>(watched)->findChild<AddStudentDialog *>();
            seen = dialog != nullptr;
            if (seen) {
                twoPanes = dialog->twoPanes();
                wide = dialog->isWide();
                textFactor = themeTextFactor(dialog);
                saveEnabled = dialog->saveButton()->isEnabled();
            }
        }
        // The event is passed on, so watching does not keep the frame from being shown.
        return QObject::eventFilter(watched, event);
    }
};

TEST_F(StudentDialogTest, TheLayoutIsChosenBeforeTheFirstShowAndTheFormFillsAfterIt)
{
    struct Case {
        QSize window;
        bool twoPanes;
        // The wide cases expect the reduced text and the narrow one the plain factor of 1.0, since
        // the text size belongs to the layout.
        double textFactor;
    } cases[] = {{QSize(1280, 820), true, AddStudentDialog::twoPaneTextFactor},
                 {QSize(1920, 1080), true, AddStudentDialog::twoPaneTextFactor},
                 {QSize(900, 760), false, 1.0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.window.width());
        world.window.resize(c.window);
        drainEvents();
        FirstShow first;
        // In place before the dialog is made, or its first Show could be missed.
        qApp->installEventFilter(&first);
        showStudentRegistration(world.navigator->home(), std::nullopt, hooks);
        // Made in this turn, shown in the next.
        const bool seen = waitUntil([&] { return first.seen; });
        // Taken off before the assertion, so that a failing case does not leave the filter on the
        // application.
        qApp->removeEventFilter(&first);
        ASSERT_TRUE(seen);
        AddStudentDialog *d = first.dialog;
        // Shown at once with its final layout and text size: nothing is moved or scaled after.
        EXPECT_EQ(first.twoPanes, c.twoPanes);
        EXPECT_EQ(first.wide, c.twoPanes);
        EXPECT_DOUBLE_EQ(first.textFactor, c.textFactor);
        // Still filling: saving waits for the whole form.
        EXPECT_FALSE(first.saveEnabled);
        ASSERT_TRUE(d->isBuilding());
        // It opens on the student's first name.
        ASSERT_TRUE(waitUntil([&] { return d->firstNameField() != nullptr; }));
        drainEvents();
        EXPECT_EQ(d->window()->focusWidget(), d->firstNameField()->lineEdit());
        // A click on the disabled button while the form is still filling must have no effect. The
        // student count is checked after the filling has ended, when a stored click would have
        // come through.
        QTest::mouseClick(d->saveButton(), Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return !d->isBuilding(); }));
        drainEvents();
        EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM students")), 0);
        EXPECT_TRUE(d->saveButton()->isEnabled());
        // Every section, in its order, in the form of the layout chosen.
        QStringList sections;
        // findChildren() follows the order in the widget tree, so this list shows the order of the
        // sections and not just their presence. Hidden cards belong to the layout that is not in
        // use.
        for (auto *section : d->findChildren<FormSectionCard *>())
            if (!section->isHidden())
                sections << section->objectName();
        const QStringList expected = {QStringLiteral("student-section"), QStringLiteral("contact-section"),
                                      QStringLiteral("mother-section"), QStringLiteral("father-section"),
                                      QStringLiteral("other-guardians-section")};
        // The first five are compared, as the plan's section may follow them in the single form.
        EXPECT_EQ(sections.mid(0, 5), expected);
        EXPECT_EQ(d->findChild<QWidget *>(QStringLiteral("plan-section"))->isVisible(), !c.twoPanes);
        EXPECT_EQ(d->inlineEditor() != nullptr, c.twoPanes);
        EXPECT_EQ(d->mother().status, QStringLiteral("active"));
        // A parent's contacts join the section a turn after its names, and show under them.
        for (const AddStudentDialog::ParentFields *p : {&d->mother(), &d->father()}) {
            // The work address is added to the section in a later turn than the names. Comparing
            // positions relative to the section catches contacts that were put above the names.
            ASSERT_TRUE(p->section->isAncestorOf(p->workAddress));
            EXPECT_TRUE(p->phoneFields->isVisible() && p->workAddress->isVisible());
            EXPECT_GT(p->phoneFields->mapTo(p->section, QPoint()).y(), p->tc->mapTo(p->section, QPoint()).y());
            EXPECT_GT(p->workAddress->mapTo(p->section, QPoint()).y(), p->phoneFields->mapTo(p->section, QPoint()).y());
        }
        // The dialog is closed before the next size, so that each case sees a first show of its
        // own.
        QTest::mouseClick(d->cancelButton(), Qt::LeftButton);
        ASSERT_TRUE(closed(d));
    }
}

TEST_F(StudentDialogTest, ADialogClosedWhileItFillsStopsFilling)
{
    world.window.resize(1280, 820);
    drainEvents();
    showStudentRegistration(world.navigator->home(), std::nullopt, hooks);
    QPointer<AddStudentDialog> d;
    // Waits for the dialog to exist but not for its form, since closing it in the middle of the
    // filling is the point here.
    ASSERT_TRUE(waitUntil([&] { return d = world.window.findChild<AddStudentDialog *>(); }));
    ASSERT_TRUE(d->isBuilding());
    d->cancel();
    ASSERT_TRUE(waitUntil([&] { return world.navigator->depth() == 1; }));
    // A deferred delete is not run by the test's own event loop, so it is sent by hand. After it
    // the dialog is really destroyed and not just off the navigator.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(d);
    // The turns it had asked for find it gone.
    drainEvents(10);
    EXPECT_EQ(world.window.findChild<AddStudentDialog *>(), nullptr);
}

TEST_F(StudentDialogTest, AParentsStatusCheckedWithoutAClickSetsItsRules)
{
    AddStudentDialog *d = open();
    // As assistive tools check a segment: by its toggle action, which clicks nothing.
    const auto toggle = [](QAbstractButton *segment) {
        QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(segment);
        ASSERT_TRUE(accessible && accessible->actionInterface());
        ASSERT_TRUE(accessible->actionInterface()->actionNames().contains(QAccessibleActionInterface::toggleAction()));
        accessible->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
        ASSERT_TRUE(segment->isChecked());
    };
    // Buttons 2 and 1 are "missing" and "deceased". For both the parent's name is no longer
    // required, which is why the save below leaves these empty fields without an error.
    toggle(d->mother().statusGroup->button(2));
    toggle(d->father().statusGroup->button(1));
    EXPECT_EQ(d->mother().status, QStringLiteral("missing"));
    EXPECT_EQ(d->father().status, QStringLiteral("deceased"));
    save(d);
    EXPECT_EQ(d->mother().firstName->errorText(), QString());
    EXPECT_EQ(d->father().lastName->errorText(), QString());
    // Going back to "active" must work the same way, so the rules follow the checked button in
    // both directions.
    toggle(d->mother().statusGroup->button(0));
    EXPECT_EQ(d->mother().status, QStringLiteral("active"));
}

TEST_F(StudentDialogTest, OnceThePanesShowTheWholeDialogDrawsItsTextAtNinetyPercent)
{
    // A widget of the window outside the dialog.
    auto *outside = new QLabel(QStringLiteral("Öğrenciler"), world.navigator->home());
    outside->setObjectName(QStringLiteral("outside-title"));
    Theme::setTextRole(outside, TextRole::Title);
    outside->show();
    AddStudentDialog *d = open(std::nullopt, QSize(900, 760));
    ASSERT_FALSE(d->twoPanes());
    // QFontInfo reports the font really used, after the style sheet and inheritance, and not just
    // the size asked for.
    auto pixels = [](const QWidget *w) { return QFontInfo(w->font()).pixelSize(); };
    // Returns null for a name that is not found; the loop below stops the test on it.
    auto named = [&](const char *name) { return d->frame()->findChild<QWidget *>(QString::fromLatin1(name)); };
    // Titles, fields, labels and buttons, from the style sheet's roles, set by the widget or inherited.
    const std::vector<std::pair<const char *, QWidget *>> widgets = {
        {"dialog title", named("adaptive-dialog-title")},
        {"subtitle", d->subtitleLabel()},
        {"section title", named("form-section-title")},
        {"field label", d->firstNameField()->findChild<QWidget *>(QStringLiteral("form-field-label"))},
        {"text field", d->firstNameField()->lineEdit()},
        {"radio button", d->mother().statusGroup->button(0)},
        {"date button", d->dateButton()},
        {"cancel button", d->cancelButton()},
        {"save button", d->saveButton()},
    };
    // The sizes of the single form, kept as the base for the comparisons. Positions 0 and 4 are
    // the dialog title and the text field in the list above.
    std::vector<int> before;
    for (const auto &[what, w] : widgets) {
        ASSERT_NE(w, nullptr) << what;
        before.push_back(pixels(w));
    }
    EXPECT_EQ(before[0], typeSize::headline);
    EXPECT_EQ(before[4], typeSize::body);
    const int outsideBefore = pixels(outside);
    EXPECT_EQ(outsideBefore, typeSize::title);

    world.window.resize(1280, 820);
    drainEvents();
    ASSERT_TRUE(d->twoPanes());
    EXPECT_TRUE(saveScreenshot(*world.navigator, QStringLiteral("student_dialog_wide_small_text")));
    // Pixel sizes are whole numbers, so the expected one is rounded: 14 would give 12.6 and
    // therefore 13. The base is the size from before, so a factor applied twice would fail.
    for (std::size_t i = 0; i < widgets.size(); ++i)
        EXPECT_EQ(pixels(widgets[i].second), std::lround(before[i] * 0.9)) << widgets[i].first;
    // The plan pane's editor, built with the panes, is drawn small too.
    auto *priceLabel = d->inlineEditor()->priceField()->findChild<QWidget *>(QStringLiteral("form-field-label"));
    EXPECT_EQ(pixels(priceLabel), std::lround(typeSize::small * 0.9));
    EXPECT_EQ(pixels(d->inlineEditor()->priceField()->input()), std::lround(typeSize::body * 0.9));
    EXPECT_EQ(pixels(outside), outsideBefore) << "the rest of the window keeps its size";

    // The flag stays: as tabs in a smaller window, and for a message shown later.
    world.window.resize(900, 760);
    drainEvents();
    ASSERT_TRUE(d->twoPanes());
    // The panes remain as tabs at this width, and the sizes are compared with the same base as
    // before: the text must neither grow back nor shrink again.
    for (std::size_t i = 0; i < widgets.size(); ++i)
        EXPECT_EQ(pixels(widgets[i].second), std::lround(before[i] * 0.9)) << widgets[i].first;
    // Saving the empty form brings out the error label, which was not visible when the sizes were
    // first reduced.
    save(d);
    auto *error = d->firstNameField()->findChild<QWidget *>(QStringLiteral("form-field-error"));
    ASSERT_TRUE(error->isVisible());
    EXPECT_EQ(pixels(error), std::lround(typeSize::small * 0.9));
    EXPECT_EQ(pixels(d->firstNameField()->lineEdit()), std::lround(typeSize::body * 0.9))
        << "a field marked invalid is polished again and keeps the small text";
    EXPECT_TRUE(saveScreenshot(*world.navigator, QStringLiteral("student_dialog_tabs_small_text")));
    EXPECT_EQ(pixels(outside), outsideBefore);
}

TEST_F(StudentDialogTest, TheJumpChipsShowOnlyWithRoomForThem)
{
    AddStudentDialog *d = open(std::nullopt, QSize(1280, 820));
    ASSERT_TRUE(d->twoPanes());
    auto *heading = d->leftPane()->findChild<QWidget *>(QStringLiteral("form-pane-heading"));
    auto *label = heading->findChild<QLabel *>(QStringLiteral("form-pane-label"));
    // What the pane's number and label leave of the heading.
    auto room = [&] { return heading->width() - label->x() - label->sizeHint().width() - 8; };
    // Record which outcomes the sweep has met. Without them the loop would also pass if the range
    // lay wholly on one side of the threshold.
    bool seenShown = false;
    bool seenHidden = false;
    for (int width = 1060; width <= 1400; width += 20) {
        world.window.resize(width, 820);
        drainEvents();
        ASSERT_TRUE(heading->isVisible()) << width;
        // The chips' visibility must agree with the measured room at each step, so the test does
        // not depend on the exact window width at which they appear.
        EXPECT_EQ(d->jumpChips()->isVisible(), room() >= 300) << width << " leaves " << room();
        (d->jumpChips()->isVisible() ? seenShown : seenHidden) = true;
    }
    EXPECT_TRUE(seenShown && seenHidden) << "both sides of the threshold are reached";
    // Tabbed panes have no heading, so no chips.
    world.window.resize(900, 820);
    drainEvents();
    EXPECT_FALSE(d->jumpChips()->isVisible());
}

// Every sentence the form's fields can show, each with the input that brings it.
struct Rule {
    // The input spoils a valid form, shown reads the resulting text from the field, and expected
    // is that text. An empty expectation means that the input is allowed and the field shows
    // nothing.
    const char *name;
    std::function<void(StudentDialogTest &, AddStudentDialog *)> input;
    std::function<QString(AddStudentDialog *)> shown;
    QString expected;
};

// The parameter is an index into rules(), not a rule, so the table can be built anew where it is
// needed. The order of the table must be the same at each call for the test names to fit their
// rules.
class StudentDialogRules : public StudentDialogTest, public ::testing::WithParamInterface<int> {
public:
    static std::vector<Rule> rules();
};

std::vector<Rule> StudentDialogRules::rules()
{
    using D = AddStudentDialog;
    // Both helpers take a pointer to the getter and not a field, because the table is built before
    // a dialog exists. The getter is called on the dialog when the rule runs.
    auto text = [](FormTextField *(D::*field)() const) { return [field](D *d) { return (d->*field)()->errorText(); }; };
    auto set = [](FormTextField *(D::*field)() const, QString value) {
        return [field, value](StudentDialogTest &t, D *d) { t.type((d->*field)(), value); };
    };
    // Shared by the student's and the mother's rules, as both fields give the same sentence.
    const QString tc = QStringLiteral("TC kimlik numarası 11 rakam olmalıdır.");
    return {
        {"first name", set(&D::firstNameField, QString()), text(&D::firstNameField),
         QStringLiteral("İsim zorunludur.")},
        {"last name", set(&D::lastNameField, QStringLiteral("  ")), text(&D::lastNameField),
         QStringLiteral("Soyisim zorunludur.")},
        {"empty tc", set(&D::tcField, QString()), text(&D::tcField), tc},
        {"short tc", set(&D::tcField, QStringLiteral("1234567890")), text(&D::tcField), tc},
        {"grade", [](StudentDialogTest &t, D *d) { t.type(d->gradeField()->field(), QString()); },
         [](D *d) { return d->gradeField()->field()->errorText(); }, QStringLiteral("Sınıf zorunludur.")},
        {"unknown school", [](StudentDialogTest &t, D *d) { t.type(d->schoolPicker()->field(), "Yok Koleji"); },
         [](D *d) { return d->schoolPicker()->field()->errorText(); },
         QStringLiteral("Okulu listeden seçin veya Okul Ekle ile ekleyin.")},
        {"school optional for a graduate",
         [](StudentDialogTest &t, D *d) {
             // A graduate needs no school, so clearing it after choosing "Mezun" must pass. With
             // the grade from fillValid the school would be required.
             t.type(d->gradeField()->field(), QStringLiteral("Mezun"));
             t.type(d->schoolPicker()->field(), QString());
         },
         [](D *d) { return d->schoolPicker()->field()->errorText(); }, QString()},
        {"phone missing", [](StudentDialogTest &t, D *d) { t.type(d->phoneFields()->numberField(0), QString()); },
         [](D *d) { return d->phoneFields()->numberField(0)->errorText(); }, QStringLiteral("Bu alan zorunludur.")},
        {"phone short", [](StudentDialogTest &t, D *d) { t.type(d->phoneFields()->numberField(0), "532"); },
         [](D *d) { return d->phoneFields()->numberField(0)->errorText(); },
         QStringLiteral("Telefon 10 rakam olmalıdır.")},
        {"phone abroad",
         [](StudentDialogTest &t, D *d) {
             // With a foreign country code the rule of 10 digits does not apply and a different
             // sentence is expected: "12" is still too short to be a valid number.
             t.type(d->phoneFields()->codeField(0), "44");
             t.type(d->phoneFields()->numberField(0), "12");
         },
         [](D *d) { return d->phoneFields()->numberField(0)->errorText(); }, QStringLiteral("Geçerli telefon girin.")},
        {"e-mail", [](StudentDialogTest &t, D *d) { t.type(d->emailFields()->numberField(0), "elif.example.com"); },
         [](D *d) { return d->emailFields()->numberField(0)->errorText(); }, QStringLiteral("Geçerli e-posta girin.")},
        {"address", set(&D::addressField, QString()), text(&D::addressField), QStringLiteral("Adres zorunludur.")},
        {"mother's name", [](StudentDialogTest &t, D *d) { t.type(d->mother().firstName, QString()); },
         [](D *d) { return d->mother().firstName->errorText(); }, QStringLiteral("Anne adı zorunludur.")},
        {"mother's surname", [](StudentDialogTest &t, D *d) { t.type(d->mother().lastName, QString()); },
         [](D *d) { return d->mother().lastName->errorText(); }, QStringLiteral("Anne soyadı zorunludur.")},
        {"father's name", [](StudentDialogTest &t, D *d) { t.type(d->father().firstName, QString()); },
         [](D *d) { return d->father().firstName->errorText(); }, QStringLiteral("Baba adı zorunludur.")},
        {"father's surname", [](StudentDialogTest &t, D *d) { t.type(d->father().lastName, QString()); },
         [](D *d) { return d->father().lastName->errorText(); }, QStringLiteral("Baba soyadı zorunludur.")},
        {"deceased father without a name",
         [](StudentDialogTest &t, D *d) {
             // The empty name would be an error for an active parent; choosing "deceased" lifts
             // that rule.
             t.type(d->father().firstName, QString());
             d->father().statusGroup->button(1)->click();
         },
         [](D *d) { return d->father().firstName->errorText(); }, QString()},
        {"mother's tc", [](StudentDialogTest &t, D *d) { t.type(d->mother().tc, "123"); },
         [](D *d) { return d->mother().tc->errorText(); }, tc},
        {"mother's empty tc", [](StudentDialogTest &t, D *d) { t.type(d->mother().tc, QString()); },
         [](D *d) { return d->mother().tc->errorText(); }, QString()},
        {"mother's profession", [](StudentDialogTest &t, D *d) { t.type(d->mother().profession->field(), QString()); },
         [](D *d) { return d->mother().profession->field()->errorText(); },
         QStringLiteral("Anne Mesleği: listeden seçin veya Meslek Ekle ile ekleyin.")},
        {"father's profession", [](StudentDialogTest &t, D *d) { t.type(d->father().profession->field(), "Pilot"); },
         [](D *d) { return d->father().profession->field()->errorText(); },
         QStringLiteral("Baba Mesleği: listeden seçin veya Meslek Ekle ile ekleyin.")},
        {"missing father without profession",
         [](StudentDialogTest &t, D *d) {
             // The same holds for the profession of a missing parent, although fillValid had
             // filled it in.
             t.type(d->father().profession->field(), QString());
             d->father().statusGroup->button(2)->click();
         },
         [](D *d) { return d->father().profession->field()->errorText(); }, QString()},
        {"father's mobile", [](StudentDialogTest &t, D *d) { t.type(d->father().phoneFields->numberField(0), "12"); },
         [](D *d) { return d->father().phoneFields->numberField(0)->errorText(); },
         QStringLiteral("Telefon 10 rakam olmalıdır.")},
        {"no plan", [](StudentDialogTest &, D *) {}, [](D *) { return QString(); }, QString()},
    };
}

// Starts from a valid form, applies one rule's input and saves. Since everything else is valid,
// the text in the field can be traced to that input.
TEST_P(StudentDialogRules, ShowsItsSentenceAndWritesNothing)
{
    const Rule rule = rules()[GetParam()];
    AddStudentDialog *d = open();
    fillValid(d);
    rule.input(*this, d);
    save(d);
    EXPECT_EQ(rule.shown(d), rule.expected) << rule.name;
    // An empty error alone could also mean that the field was not checked. Reaching the demand for
    // a plan, which comes once the fields have passed, proves that the form was accepted.
    if (rule.expected.isEmpty())
        // The form passes; a new student still needs a plan.
        EXPECT_EQ(snackText(), QStringLiteral("En az bir eğitim planı ekleyin.")) << rule.name;
    EXPECT_EQ(world.navigator->depth(), 2);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM students")), 0);
    EXPECT_EQ(events(), QStringList());
}

// The range ends at the size of the table, so a new rule is picked up without a change here.
INSTANTIATE_TEST_SUITE_P(EveryRule, StudentDialogRules, ::testing::Range(0, int(StudentDialogRules::rules().size())),
                         [](const ::testing::TestParamInfo<int> &info) {
                             std::string name = StudentDialogRules::rules()[info.param].name;
                             // Test names may hold letters, digits and underscores, so "mother's
                             // tc" becomes "mother_s_tc". Names that differ just in punctuation
                             // would collide.
                             for (char &c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return name;
                         });

// Follows an edit from the stored family to the saved one: what is loaded, what the form hides,
// how it looks while saving, and which rows change.
TEST_F(StudentDialogTest, EditingLoadsTheFamilyAndSavesWithoutPlans)
{
    GuardianDraft mother;
    mother.relation = QStringLiteral("mother");
    mother.firstName = QStringLiteral("Ayşe");
    mother.lastName = QStringLiteral("Arslan");
    GuardianDraft uncle;
    uncle.relation = QStringLiteral("guardian");
    uncle.firstName = QStringLiteral("Ali");
    uncle.lastName = QStringLiteral("Arslan");
    EnrollmentDraft plan;
    plan.months = 1;
    plan.monthlyDays = {8};
    plan.totalPriceCents = 100000;
    plan.serviceId = kYks;
    // Registered through the full draft and not by the fixture's helper, as this test needs two
    // guardians of different kinds and a known date.
    StudentRegistrationDraft draft;
    draft.branchId = kBranch;
    draft.firstName = QStringLiteral("Can");
    draft.lastName = QStringLiteral("Arslan");
    draft.tc = QStringLiteral("11111111111");
    draft.gradeLevel = QStringLiteral("Mezun");
    draft.address = QStringLiteral("İzmir");
    // The time is set to noon UTC, so the local date is still September 1 in time zones near it
    // when the dialog is checked below.
    draft.registrationDate = utcNoon(2025, 9, 1);
    draft.guardians = {mother, uncle};
    draft.enrollments = {plan};
    const db::Student student = studentRow(await(world.db().registerStudentFull(draft)));

    AddStudentDialog *d = open(student, QSize(1280, 820));
    // Building the form and loading the record are separate; open() waits for the first, and the
    // fields hold the student's data after the second.
    ASSERT_TRUE(waitUntil([&] { return !d->isLoading(); }));
    EXPECT_FALSE(d->twoPanes()) << "editing never shows the panes";
    EXPECT_EQ(QFontInfo(d->frame()->findChild<QLabel *>(QStringLiteral("adaptive-dialog-title"))->font()).pixelSize(),
              typeSize::headline)
        << "nor its smaller text";
    EXPECT_FALSE(d->findChild<QWidget *>(QStringLiteral("plan-section"))->isVisible());
    EXPECT_EQ(d->frame()->findChild<QLabel *>(QStringLiteral("adaptive-dialog-title"))->text(),
              QStringLiteral("Öğrenci ve Aile Bilgilerini Düzenle"));
    EXPECT_EQ(d->firstNameField()->text(), QStringLiteral("Can"));
    EXPECT_EQ(d->mother().firstName->text(), QStringLiteral("Ayşe"));
    // The stored id travels with the form, so the save can update the mother's row instead of
    // adding another.
    EXPECT_TRUE(d->mother().guardianId.has_value());
    ASSERT_EQ(d->otherGuardians().size(), 1);
    EXPECT_EQ(d->registrationDate().toLocalTime().date(), QDate(2025, 9, 1));
    EXPECT_TRUE(d->phoneFields()->isNone()) << "an empty list opens as none when editing";
    EXPECT_TRUE(saveScreenshot(*world.navigator, QStringLiteral("student_dialog_edit")));

    // Removing the other guardian asks nothing; the save drops its row.
    QTest::mouseClick(d->guardianList()->findChild<QToolButton *>(QStringLiteral("other-guardian-remove-0")),
                      Qt::LeftButton);
    drainEvents();
    // The address takes two lines; Return breaks the line instead of moving on.
    type(d->addressField(), QStringLiteral("Karşıyaka\nİzmir"));
    EXPECT_EQ(d->addressField()->plainTextEdit()->document()->blockCount(), 2);
    EXPECT_TRUE(d->addressField()->plainTextEdit()->hasFocus());
    // While the save runs the button keeps its text and shows a spinner in place of its icon.
    auto *spinner = d->saveButton()->findChild<QWidget *>(QStringLiteral("busy-button-spinner"));
    ASSERT_NE(spinner, nullptr);
    EXPECT_FALSE(spinner->isVisible());
    // No events are drained between the click and the checks. The save is then surely still
    // running, and the spinner and the disabled buttons can be seen.
    QTest::mouseClick(d->saveButton(), Qt::LeftButton);
    ASSERT_TRUE(d->isSaving());
    EXPECT_TRUE(spinner->isVisible());
    EXPECT_EQ(d->saveButton()->text(), QStringLiteral("Cihaza kaydet"));
    EXPECT_FALSE(d->saveButton()->isEnabled());
    EXPECT_FALSE(d->cancelButton()->isEnabled());
    EXPECT_TRUE(saveScreenshot(*world.navigator, QStringLiteral("student_dialog_saving")));
    ASSERT_TRUE(closed(d)) << snackText().toStdString();
    // char(10) is the line break, so the address must be stored with its two lines intact.
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM students WHERE address = 'Karşıyaka' || char(10) || 'İzmir'")),
              1);
    // Two guardians were registered and one was removed in the form, which leaves the mother as
    // the one not marked as deleted.
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM guardians WHERE deleted_at IS NULL")), 1);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM enrollments")), 1) << "editing sends no plans";
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM outbox_events WHERE event_type = 'student.photo_changed'")), 0)
        << "an unchanged photo is not written";
}

// Escape closes neither a registration nor an edit, from a one-line field, a multi-line one
// or a button: what was typed stays, and nothing is stored. In a field's open list it closes
// the list only.
TEST_F(StudentDialogTest, EscapeKeepsTheDialogAndWhatWasTyped)
{
    // The edit needs a stored student. The same row later shows that neither round wrote anything.
    const db::Student student = studentRow(registerWithOnePlan());
    for (const bool editing : {false, true}) {
        SCOPED_TRACE(editing ? "edit" : "registration");
        AddStudentDialog *d = editing ? open(student) : open();
        ASSERT_TRUE(waitUntil([&] { return !d->isLoading(); }));
        type(d->firstNameField(), QStringLiteral("Şahin"));
        // Typed without clearing first, so the field holds "ŞahinXYZ". An Escape that undid the
        // last input would leave a different text for the check at the end of the round.
        typeText(d->firstNameField()->input(), QStringLiteral("XYZ"));
        // Different kinds of widget handle keys differently, and Escape may be consumed by one and
        // passed on to the dialog by another, so it is pressed in four places.
        const QList<QWidget *> places = {d->firstNameField()->input(), d->addressField()->plainTextEdit(),
                                         d->saveButton(), d->frame()};
        for (QWidget *place : places) {
            SCOPED_TRACE(place->metaObject()->className());
            place->setFocus(Qt::TabFocusReason);
            QTest::keyClick(place, Qt::Key_Escape);
            drainEvents();
            ASSERT_EQ(world.navigator->depth(), 2);
        }
        SearchableDropdown *school = d->schoolPicker()->field();
        school->input()->setFocus(Qt::TabFocusReason);
        // "Ata" is the start of the seeded "Atatürk Lisesi", so the completer has a match and
        // opens its list.
        typeText(school->input(), QStringLiteral("Ata"));
        QWidget *list = school->completer()->popup();
        ASSERT_TRUE(waitUntil([&] { return list->isVisible(); }));
        // Sent to the list, which receives the keys while it is open. The depth below shows that
        // the same key press did not reach the dialog too.
        QTest::keyClick(list, Qt::Key_Escape);
        drainEvents();
        EXPECT_FALSE(list->isVisible());
        EXPECT_EQ(world.navigator->depth(), 2);
        EXPECT_EQ(d->firstNameField()->text(), QStringLiteral("ŞahinXYZ"));

        QTest::mouseClick(d->cancelButton(), Qt::LeftButton);
        ASSERT_TRUE(closed(d));
    }
    // Still the one student under the old name: the edit was not stored and the registration added
    // nobody.
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM students")), 1);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM students WHERE first_name = 'Can'")), 1);
    EXPECT_TRUE(events().filter(QStringLiteral("student.updated")).isEmpty());
}

// A photo written for a dialog that closes without saving belongs to no record and goes with
// it (also one whose conversion ends after the close); the photo a save recorded stays.
TEST_F(StudentDialogTest, ADialogClosedWithoutSavingLeavesNoPhotoBehind)
{
    const db::Student student = studentRow(registerWithOnePlan());
    chosenFile = imageFile(QSize(640, 480));
    auto files = [&] { return QDir(hooks.photo.folder).entryList(QDir::Files); };
    // Compares with the path from before the pick. For a second photo in the same dialog a path is
    // already set, and waiting for just some path would return too early.
    auto pick = [&](AddStudentDialog *d) {
        const std::optional<QString> before = d->photoPath();
        QTest::mouseClick(d->photoButton(), Qt::LeftButton);
        useCrop();
        return waitUntil([&] { return d->photoPath() && d->photoPath() != before; });
    };
    // Waits for the dialog's destruction and not just its closing, since the cleanup of unsaved
    // photos goes with the dialog.
    auto closeBy = [&](AddStudentDialog *d, QAbstractButton *button) {
        QPointer<AddStudentDialog> gone(d);
        QTest::mouseClick(button, Qt::LeftButton);
        // Closed routes go on a deferred delete, which no loop of the test runs.
        return waitUntil([&] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return !gone;
        });
    };

    // Closed while the crop is still being stored: the file appears, then goes.
    AddStudentDialog *d = open();
    QTest::mouseClick(d->photoButton(), Qt::LeftButton);
    CropPhoto *crop = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (crop = world.window.findChild<CropPhoto *>()) != nullptr; }));
    // Clicked directly and not through useCrop(), which would drain events and might let the
    // storing finish before the dialog is closed.
    QTest::mouseClick(crop->useButton(), Qt::LeftButton);
    ASSERT_TRUE(closeBy(d, d->cancelButton()));
    // The folder must exist as well as be empty. Without that part the wait could end before the
    // picture was written and pass on a folder that has yet to be created.
    EXPECT_TRUE(waitUntil([&] { return QFileInfo::exists(hooks.photo.folder) && files().isEmpty(); }));

    // Saved: the file stays with the record.
    d = open(student);
    ASSERT_TRUE(waitUntil([&] { return !d->isLoading(); }));
    ASSERT_TRUE(pick(d));
    const QString stored = *d->photoPath();
    ASSERT_TRUE(closeBy(d, d->saveButton()));
    // The record must name the very file that the dialog showed, so the path is final before the
    // save.
    EXPECT_EQ(studentRow(student.id).photoFilename, stored);

    // A registration closed by "Vazgeç", an edit by its close button, each after two photos.
    for (const bool editing : {false, true}) {
        // The edit reads the student again to get the photo name stored by the save above; the row
        // fetched at the start has none.
        SCOPED_TRACE(editing ? "edit" : "registration");
        d = editing ? open(studentRow(student.id)) : open();
        ASSERT_TRUE(waitUntil([&] { return !d->isLoading(); }));
        ASSERT_TRUE(pick(d));
        ASSERT_TRUE(pick(d));
        // The saved photo and the two just picked. The first pick is not deleted when the second
        // replaces it; both go when the dialog closes.
        EXPECT_EQ(files().size(), 3);
        ASSERT_TRUE(
            closeBy(d, editing ? static_cast<QAbstractButton *>(d->frame()->closeButton()) : d->cancelButton()));
        // One file is left, and it is the saved one: the cleanup must spare the photo that the
        // record refers to.
        EXPECT_EQ(files(), QStringList{QFileInfo(stored).fileName()});
    }
    EXPECT_EQ(studentRow(student.id).photoFilename, stored);
}

// The two parents' "Meslek Ekle" buttons tell assistive tools whose they are.
TEST_F(StudentDialogTest, EachParentsProfessionButtonIsNamedForItsParent)
{
    AddStudentDialog *d = open();
    // The visible text is the same on both buttons, so without the parent's name in front a screen
    // reader would announce two identical ones.
    QPushButton *mother = d->mother().profession->addButton();
    QPushButton *father = d->father().profession->addButton();
    ASSERT_TRUE(mother && father);
    EXPECT_EQ(mother->text(), QStringLiteral("Meslek Ekle"));
    EXPECT_EQ(father->text(), QStringLiteral("Meslek Ekle"));
    EXPECT_EQ(mother->accessibleName(), QStringLiteral("Anne Meslek Ekle"));
    EXPECT_EQ(father->accessibleName(), QStringLiteral("Baba Meslek Ekle"));
}

TEST_F(StudentDialogTest, AFailedLoadKeepsTheFormHiddenAndTheSaveOff)
{
    // A student that is not in the database makes the load fail. The id and the branch are set, so
    // the dialog opens as an edit in the usual way.
    db::Student gone;
    gone.id = QStringLiteral("student-gone");
    gone.branchId = kBranch;
    gone.firstName = QStringLiteral("Yok");
    AddStudentDialog *d = open(gone);
    const QString text = snackText();
    EXPECT_TRUE(text.startsWith(QStringLiteral("Kart yüklenemedi. Değişiklik yapmadan yeniden açın: ")))
        << text.toStdString();
    // After a failure the dialog stays in its loading state, which is what keeps the fields hidden
    // and the save off. Empty fields that could be saved would overwrite the real record.
    EXPECT_TRUE(d->isLoading());
    EXPECT_FALSE(d->saveButton()->isEnabled());
    EXPECT_FALSE(d->firstNameField()->isVisible());
    // Closing must still work, as it is the one way out of a dialog that did not load.
    QTest::mouseClick(d->cancelButton(), Qt::LeftButton);
    EXPECT_TRUE(closed(d));
}

// Checks the link between the student's card and the dialog. It opens the card itself, so the
// fixture's hooks are not used here.
TEST_F(StudentDialogTest, TheStudentCardsEditButtonOpensTheDialogForThatStudent)
{
    const QString id = registerWithOnePlan();
    showStudentDetail(world.navigator->home(), id);
    auto *page = qobject_cast<StudentDetailPage *>(world.navigator->topContent());
    ASSERT_NE(page, nullptr);
    // The edit button belongs to the loaded card, so it is looked up after the page has switched
    // to it.
    ASSERT_TRUE(waitUntil([&] { return page->shown() == StudentDetailPage::Shown::Card; }));
    drainEvents();
    auto *edit = page->findChild<QPushButton *>(QStringLiteral("student-edit"));
    ASSERT_NE(edit, nullptr);
    QTest::mouseClick(edit, Qt::LeftButton);
    AddStudentDialog *d = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (d = world.window.findChild<AddStudentDialog *>()) != nullptr; }));
    EXPECT_TRUE(d->isEditing());
    // The dialog may exist before the student's data does, and the name is compared once the
    // loading is over.
    ASSERT_TRUE(waitUntil([&] { return !d->isLoading(); }));
    EXPECT_EQ(d->firstNameField()->text(), QStringLiteral("Can"));
}

} // namespace

// The name fields take what the store keeps: a student's names their columns' 80, a parent's
// two names together the guardian's stored full name of 140, refused beyond it by name.
TEST_F(StudentDialogTest, NameFieldsTakeWhatTheStoreKeeps)
{
    AddStudentDialog *d = open(std::nullopt, QSize(1280, 820));
    for (const char *name : {"student-first-name", "student-last-name"}) {
        auto *field = d->findChild<FormTextField *>(QString::fromLatin1(name));
        ASSERT_TRUE(field) << name;
        field->input()->setFocus();
        // One key more than fits: the field takes 80 characters and drops the last, so the limit
        // acts while typing and not at the save.
        QTest::keyClicks(field->input(), QString(81, QLatin1Char('a')));
        EXPECT_EQ(field->text().size(), 80) << name;
    }

    auto *first = d->findChild<FormTextField *>(QStringLiteral("mother-first-name"));
    auto *last = d->findChild<FormTextField *>(QStringLiteral("mother-last-name"));
    ASSERT_TRUE(first && last);
    // The two names are stored as one with a space between: 70 + 1 + 69 makes exactly 140 and
    // passes, while 70 + 1 + 70 makes 141 and is refused. The rule thus depends on both fields,
    // and the last name reports it.
    first->setText(QString(70, QLatin1Char('b')));
    last->setText(QString(69, QLatin1Char('c')));
    EXPECT_TRUE(last->validate());
    last->setText(QString(70, QLatin1Char('c')));
    EXPECT_FALSE(last->validate());
    EXPECT_EQ(last->errorText(), QStringLiteral("Ad ve soyad birlikte en fazla 140 karakter olabilir."));
}
