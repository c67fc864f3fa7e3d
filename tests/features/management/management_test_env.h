/*
 * Lets a test drive the management page the way a user does and read back what it shows. The
 * constructor builds things in the order they depend on each other: provider scope over a database
 * in a temporary folder, sign-in, page, snack bar, navigator, window. Tests then switch tabs, look
 * rows up by title in the current list's model, click the controls on a row and fill in dialogs
 * found in the navigator by object name. Results arrive asynchronously, so an action is followed
 * by one of the waiting methods before its effect is checked.
 */
#pragma once

// A superadmin signed in against the stand-in, a real database file, and the settings page
// in a window with the in-window navigator and a snack bar host.

#include "app/app_test_env.h"
#include "core/auth/auth_repository.h"
#include "core/widgets/adaptive_form_dialog.h"
#include "core/widgets/form_text_field.h"
#include "core/widgets/navigator.h"
#include "core/widgets/snack_bar.h"
#include "core/widgets/widget_test_util.h"
#include "features/management/management_list.h"
#include "features/management/management_page.h"
#include "features/shell/shell_test_env.h"
#include "support/database_fixture.h"
#include "support/server_fixture.h"
#include "support/test_util.h"

#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTest>
#include <QTimeZone>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>

namespace kav::test::management {

inline const QString kCentral = QString::fromLatin1(db::kCentralBranchId);

// Noon UTC falls on the same calendar day in every zone from UTC-12 to UTC+11, so a date shown in
// local time does not shift there.
inline QDateTime noon(int y, int m, int d)
{
    return QDateTime(QDate(y, m, d), QTime(12, 0), QTimeZone::utc());
}

inline bool saveScreenshot(QWidget &widget, const QString &name)
{
    const QString folder = kav::test::binPath(QStringLiteral("/../screenshots/management"));
    // Saving a pixmap does not create folders, so the folder has to exist first.
    QDir().mkpath(folder);
    return widget.grab().save(folder + QLatin1Char('/') + name + QStringLiteral(".png"));
}

class ManagementWorld {
public:
    explicit ManagementWorld(QSize size = QSize(1200, 800), const char *email = kAdminEmail,
                             const char *password = kAdminPassword)
    {
        applyShellTheme();
        const QString path = dbFolder.path();
        ProviderScope::Overrides o = env.overrides();
        // Both lambdas copy the path, so neither refers to the constructor's local variable when
        // the database is opened.
        o.database = [path] {
            return std::make_unique<AppDatabase>(std::function<QString()>([path] { return path; }));
        };
        scope = std::make_unique<ProviderScope>(o);
        AuthRepository::Options options;
        options.baseUrl = env.baseUrl();
        options.clock = &env.clock;
        auth = std::make_unique<AuthRepository>(scope->databaseProvider(), options);
        // Blocks until the sign-in ends, so the page below is built with a user already signed in.
        user = await(auth->login(QString::fromLatin1(email), QString::fromLatin1(password)));

        home = new QWidget;
        auto *homeLayout = new QVBoxLayout(home);
        homeLayout->setContentsMargins(0, 0, 0, 0);
        // Opening a student is only recorded here, so a test can check which ids the page asked
        // for.
        page = new ManagementPage(*scope, [this](QWidget *, const QString &id) { openedStudents << id; });
        homeLayout->addWidget(page);
        snackBar = new SnackBarHost(home, &env.clock);
        navigator = new Navigator(home);
        auto *layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(navigator);
        scope->provide(&window);
        window.resize(size);
        window.show();
        drainEvents();
    }

    ~ManagementWorld()
    {
        // The members are still alive at this point, so events queued by closing run before the
        // window and the services behind it are destroyed.
        window.close();
        drainEvents(10);
    }

    AppDatabase &db() { return scope->databaseProvider(); }

    // A branch row with a fixed id, as one pulled from the server (the stand-in's users name such ids).
    void addBranchRow(const QString &id, const QString &name, const QString &code, bool deleted = false)
    {
        // The strings are captured by copy, so the insert does not depend on the caller's
        // references.
        onWorker(db(), [=](db::Connection &c) {
            auto row = db::BranchesCompanion::insert(id, name, code);
            if (deleted)
                row.deletedAt = std::optional<QDateTime>(QDateTime::currentDateTimeUtc());
            db::BranchesTable().insert(c, row);
        });
    }

    void openTab(ManagementPage::Tab tab)
    {
        QTabBar *bar = page->tabBar();
        // The enum value doubles as the tab bar index, so the order of ManagementPage::Tab has to
        // match the order of the tabs.
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(int(tab)).center());
        drainEvents();
    }

    // Looks in the current tab only, and gives null when that view holds no list.
    ManagementListView *list() const { return page->currentView()->findChild<ManagementListView *>(); }

    // The row showing that title, or -1.
    int rowOf(const QString &title) const
    {
        ManagementListView *view = list();
        if (!view)
            return -1;
        const auto &items = view->listModel()->items();
        // Titles need not be unique: the first match wins.
        for (std::size_t i = 0; i < items.size(); ++i)
            if (items[i].title == title)
                return int(i);
        return -1;
    }
    const ManagementItem *item(const QString &title) const
    {
        // The result points into the model's items, so look it up again after a refresh instead of
        // keeping it. It is null when no row has the title.
        const int row = rowOf(title);
        return row < 0 ? nullptr : &list()->listModel()->items()[std::size_t(row)];
    }
    QStringList titles() const
    {
        QStringList out;
        if (ManagementListView *view = list())
            for (const ManagementItem &i : view->listModel()->items())
                out << i.title;
        return out;
    }
    bool waitForRow(const QString &title, bool present = true)
    {
        // With present set to false this also succeeds at once when the current view has no list,
        // because rowOf then gives -1.
        return waitUntil([&] { return (rowOf(title) >= 0) == present; });
    }

    // Clicks a card's control as a user does.
    void clickAction(const QString &title, const QString &key)
    {
        ManagementListView *view = list();
        const int row = rowOf(title);
        // A failed ASSERT leaves only this helper; the calling test goes on.
        ASSERT_GE(row, 0) << title.toStdString();
        // The control's rectangle is in viewport coordinates, so the row is scrolled into view and
        // events are drained before it is measured.
        view->scrollTo(view->listModel()->index(row));
        drainEvents(2);
        const QRect r = view->actionRect(row, key);
        ASSERT_FALSE(r.isEmpty()) << key.toStdString();
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, r.center());
        drainEvents();
    }

    void clickAdd()
    {
        auto *add = page->currentView()->findChild<QPushButton *>(QStringLiteral("management-add"));
        ASSERT_NE(add, nullptr);
        QTest::mouseClick(add, Qt::LeftButton);
        drainEvents();
    }

    AdaptiveFormDialog *dialog(const char *name) const
    {
        return shownChild<AdaptiveFormDialog>(*navigator, QString::fromLatin1(name));
    }

    // Types into a dialog's field, replacing its text.
    static void type(QWidget *dialog, const char *field, const QString &text)
    {
        // The line edit inside a form field carries the field's name plus a suffix: "personnel-tc"
        // is typed into through "personnel-tc-input".
        auto *edit = dialog->findChild<QLineEdit *>(QString::fromLatin1(field) + QStringLiteral("-input"));
        ASSERT_NE(edit, nullptr) << field;
        // Clearing goes through key events too, so passing an empty text leaves the field empty.
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Backspace);
        typeText(edit, text);
    }
    static void click(QWidget *dialog, const char *button)
    {
        auto *b = dialog->findChild<QPushButton *>(QString::fromLatin1(button));
        ASSERT_NE(b, nullptr) << button;
        QTest::mouseClick(b, Qt::LeftButton);
        drainEvents();
    }
    // The message the dialog shows in its own snack bar.
    static QString dialogMessage(QWidget *dialog)
    {
        auto *host = dialog->findChild<SnackBarHost *>();
        return host ? host->text() : QString();
    }

    // Waits until the shown dialog of that name has a message in its snack bar.
    bool waitForDialogMessage(const char *name)
    {
        return waitUntil([&] {
            // Looked up again on each poll, so a dialog that closes meanwhile is not used through
            // an old pointer.
            AdaptiveFormDialog *shown = dialog(name);
            return shown && !dialogMessage(shown).isEmpty();
        });
    }

    // The home page itself counts as depth 1, so one open dialog makes it 2.
    bool dialogOpen() const { return navigator->depth() > 1; }
    bool waitClosed()
    {
        return waitUntil([&] { return navigator->depth() == 1; });
    }

    // Answers the open confirmation with its button ("Sil" or "Vazgeç").
    void answer(const QString &text)
    {
        QWidget *top = navigator->topContent();
        ASSERT_NE(top, nullptr);
        // Goes by the exact visible text, and returns right after the click because draining
        // events may delete the buttons still in the list.
        for (QPushButton *b : top->findChildren<QPushButton *>())
            if (b->text() == text && b->isVisible()) {
                QTest::mouseClick(b, Qt::LeftButton);
                drainEvents();
                return;
            }
        ADD_FAILURE() << "no button " << text.toStdString();
    }

    // Members are destroyed in reverse order: the window and its widgets first, then auth and
    // scope, then the database folder, and last the server and clock they use. Keep this order
    // when adding one.
    AppEnv env;
    QTemporaryDir dbFolder;
    std::unique_ptr<ProviderScope> scope;
    std::unique_ptr<AuthRepository> auth;
    AuthUser user;
    QWidget window;
    // Not deleted here: the layouts give page to home and navigator to the window as Qt children,
    // which go with their parent.
    QWidget *home = nullptr;
    ManagementPage *page = nullptr;
    SnackBarHost *snackBar = nullptr;
    Navigator *navigator = nullptr;
    QStringList openedStudents;
};

} // namespace kav::test::management
