/*
 * Drives the device list of the profile page against a test server and checks what the card shows,
 * requests and removes. The tests past the first build a ProfileWorld, open the profile and wait
 * for settled(), because the first list arrives asynchronously. They change sessions and faults
 * directly on the server, cross the refresh interval by advancing env.clock, and wait until the
 * card is idle before reading it. The helpers reach the widgets by object name, so renaming one of
 * those breaks the tests.
 */
#include "features/profile/device_sessions_card.h"

#include "core/network/http_client.h"
#include "core/network/http_error.h"
#include "core/widgets/snack_bar.h"

#include "profile_test_env.h"

#include <QPointer>
#include <QTest>
#include <QToolButton>

using namespace kav;
using namespace kav::test;

namespace {

// A copy of what one row shows. revoke is borrowed from the card's widgets and is null on a row
// without an end button, so use it before the list changes.
struct Row {
    QString id;
    QString name;
    bool mobile;
    bool current;
    QPushButton *revoke;
};

std::vector<Row> rows(DeviceSessionsCard *card)
{
    std::vector<Row> out;
    auto *list = card->findChild<QWidget *>(QStringLiteral("device-sessions-list"));
    for (QWidget *row :
         list->findChildren<QWidget *>(QStringLiteral("device-session-row"), Qt::FindDirectChildrenOnly)) {
        // Rows hidden inside the list are skipped; isVisibleTo ignores whether the card itself is
        // on screen at the moment.
        if (!row->isVisibleTo(card))
            continue;
        out.push_back({row->property("sessionId").toString(),
                       row->findChild<QLabel *>(QStringLiteral("device-session-name"))->text(),
                       row->findChild<QLabel *>(QStringLiteral("device-session-icon"))->property("mobile").toBool(),
                       row->findChild<QLabel *>(QStringLiteral("device-session-current")) != nullptr,
                       row->findChild<QPushButton *>(QStringLiteral("device-session-revoke"))});
    }
    return out;
}

// A missing, hidden or empty label all give an empty string, so comparing with QString() checks
// that nothing is shown.
QString shownText(DeviceSessionsCard *card, const char *name)
{
    auto *label = card->findChild<QLabel *>(QString::fromLatin1(name));
    return label && label->isVisibleTo(card) ? label->text() : QString();
}

int listRequests(ProfileWorld &w)
{
    return w.env.count("GET", "/api/v1/auth/sessions");
}

// What the other device hears when it next checks its session: its status.
int sessionCheckStatus(ProfileWorld &w, const std::string &token)
{
    HttpClient client;
    HttpRequest request = HttpRequest::get(w.env.baseUrl() + QStringLiteral("/api/v1/auth/session"));
    request.bearer(QString::fromStdString(token));
    try {
        return await(client.send(std::move(request))).status;
    } catch (const HttpStatusError &e) {
        // A refusal such as 401 can arrive as an exception; turning it back into a number lets the
        // tests compare both outcomes the same way.
        return e.status();
    }
}

} // namespace

TEST(DeviceSessionsCardTest, IconsNamesAndDeviceIds)
{
    // The platform counts only at the start of the name and in any letter case: "aNdRoId" is
    // mobile, "Kiosk android" is not, and neither is a session without a name.
    const struct {
        std::optional<QString> name;
        bool mobile;
    } icons[] = {{QStringLiteral("Android • Pixel 8"), true},
                 {QStringLiteral("iOS • iPhone"), true},
                 {QStringLiteral("IOS tablet"), true},
                 {QStringLiteral("aNdRoId"), true},
                 {QStringLiteral("windows • OFIS-1"), false},
                 {QStringLiteral("Kiosk android"), false},
                 {std::nullopt, false}};
    for (const auto &c : icons)
        EXPECT_EQ(DeviceSessionsCard::isMobile(c.name), c.mobile)
            << c.name.value_or(QStringLiteral("(none)")).toStdString();
    // The results agree with a cut at the first dash: "3f2a9c10-77b1-4c1e" gives "3f2a9c10", a
    // text without a dash stays whole and "-x" leaves nothing.
    EXPECT_EQ(DeviceSessionsCard::shortDeviceId(QStringLiteral("3f2a9c10-77b1-4c1e")), QStringLiteral("3f2a9c10"));
    EXPECT_EQ(DeviceSessionsCard::shortDeviceId(QStringLiteral("kiosk")), QStringLiteral("kiosk"));
    EXPECT_EQ(DeviceSessionsCard::shortDeviceId(QStringLiteral("-x")), QString());
}

TEST(DeviceSessionsCardTest, ListsTheSessionsInTheServersOrderAndEndsAnother)
{
    ProfileWorld w;
    const std::string phoneToken = "telefon-oturumu-anahtari";
    // Ages of one, two and three minutes give the sessions distinct creation times, and they are
    // stored before the page opens so that the first list holds them.
    w.otherDevice("a1b2c3d4-phone", std::string("Android • Pixel 8"), phoneToken, 60'000);
    w.otherDevice("e5f6-unnamed", std::nullopt, "adsiz-cihaz-anahtari", 120'000);
    // A name another device sent: shown as typed, never as markup.
    w.otherDevice("f0-markup", std::string("<b>windows</b> • <i>X</i>"), "isaretli-cihaz", 180'000);
    ProfilePage *page = w.openProfile();
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(w.settled());
    DeviceSessionsCard *card = w.card();

    // The order the server sends, with this device marked and never offered an end.
    const auto server = w.sessionsOf(w.user.id);
    const std::vector<Row> shown = rows(card);
    ASSERT_EQ(shown.size(), server.size());
    // Three added devices and the session of this login.
    ASSERT_EQ(shown.size(), 4u);
    for (std::size_t i = 0; i < shown.size(); ++i)
        EXPECT_EQ(shown[i].id.toStdString(), server[i].id) << i;
    EXPECT_EQ(shownText(card, "device-sessions-count"), QStringLiteral("4 açık oturum"));
    int current = 0;
    for (const Row &row : shown) {
        current += row.current;
        // Holds in both directions: the current row has no end button and each other row has one.
        EXPECT_EQ(row.revoke == nullptr, row.current);
        if (row.name == QStringLiteral("Android • Pixel 8"))
            EXPECT_TRUE(row.mobile);
        else
            EXPECT_FALSE(row.mobile) << row.name.toStdString();
    }
    EXPECT_EQ(current, 1);
    // Reads the rows anew on each call, so it can be used after the list has changed. A name that
    // is not listed gives an empty Row, which is why the checks below look at id.
    auto named = [&](const QString &name) {
        for (const Row &row : rows(card))
            if (row.name == name)
                return row;
        return Row{};
    };
    EXPECT_FALSE(named(QStringLiteral("Kavrion cihazı")).id.isEmpty());
    // QLabel by default guesses whether a text is rich, so the markup in a device name would be
    // rendered unless the format is plain.
    for (auto *label : card->findChildren<QLabel *>(QStringLiteral("device-session-name")))
        EXPECT_EQ(label->textFormat(), Qt::PlainText);
    EXPECT_FALSE(named(QStringLiteral("<b>windows</b> • <i>X</i>")).id.isEmpty());
    EXPECT_TRUE(named(AuthRepository::deviceName()).current);

    // Ending the phone's session: gone from the list, a message, and the phone's next
    // session check finds it revoked.
    EXPECT_EQ(sessionCheckStatus(w, phoneToken), 200);
    Row phone = named(QStringLiteral("Android • Pixel 8"));
    ASSERT_NE(phone.revoke, nullptr);
    EXPECT_EQ(phone.revoke->text(), QStringLiteral("Oturumu Kapat"));
    QTest::mouseClick(phone.revoke, Qt::LeftButton);
    // Checked before the event loop runs again, so the answer has not been handled yet.
    EXPECT_TRUE(card->isRevoking(phone.id));
    ASSERT_TRUE(waitUntil([&] { return !card->isRevoking(phone.id); }));
    EXPECT_TRUE(named(QStringLiteral("Android • Pixel 8")).id.isEmpty());
    EXPECT_EQ(rows(card).size(), 3u);
    EXPECT_EQ(SnackBarHost::of(card)->text(), DeviceSessionsCard::revokedMessage);
    EXPECT_EQ(sessionCheckStatus(w, phoneToken), 401);
}

TEST(DeviceSessionsCardTest, ASessionEndedHereStaysOutEvenWhenTheServerStillListsIt)
{
    ProfileWorld w;
    w.otherDevice("ofis-2", std::string("windows • OFIS-2"), "ofis-anahtari");
    w.openProfile();
    ASSERT_TRUE(w.settled());
    DeviceSessionsCard *card = w.card();
    ASSERT_EQ(rows(card).size(), 2u);
    // The server answers the end without ending it.
    devserver::Fault pretend;
    pretend.status = 204;
    pretend.times = 1;
    w.env.server->setFault("DELETE", "/api/v1/auth/sessions/([^/]+)", pretend);
    // The order of the two rows is not assumed: if row 0 is this device, row 1 is taken, otherwise
    // row 0.
    const Row other = rows(card)[rows(card)[0].current ? 1 : 0];
    QTest::mouseClick(other.revoke, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !card->isRevoking(other.id); }));
    // The store still holds both sessions, which proves that the 204 came from the fault and
    // nothing was deleted.
    EXPECT_EQ(w.sessionsOf(w.user.id).size(), 2u);
    const int before = listRequests(w);
    QTest::mouseClick(card->findChild<QToolButton *>(QStringLiteral("device-sessions-refresh")), Qt::LeftButton);
    // Waits for the request to be counted and for the card to finish with its answer; the count
    // alone could be reached before the rows are updated.
    ASSERT_TRUE(waitUntil([&] { return listRequests(w) == before + 1 && !card->isLoading(); }));
    // The answer again lists two sessions, so the row can only be missing because the card
    // remembers what it ended.
    ASSERT_EQ(rows(card).size(), 1u);
    EXPECT_TRUE(rows(card)[0].current);
    EXPECT_EQ(shownText(card, "device-sessions-count"), QStringLiteral("1 açık oturum"));
}

TEST(DeviceSessionsCardTest, FailuresShowTheirOwnLinesAndKeepTheLastList)
{
    ProfileWorld w;
    devserver::Fault down;
    down.status = 503;
    down.detail = "Bakımda.";
    // One answer fails, then the server lists normally again, which the later tick relies on.
    down.times = 1;
    w.env.server->setFault("GET", "/api/v1/auth/sessions", down);
    w.openProfile();
    ASSERT_TRUE(w.settled());
    DeviceSessionsCard *card = w.card();
    EXPECT_EQ(shownText(card, "device-sessions-error"),
              QStringLiteral("Cihaz listesi alınamadı. İnternet bağlantınızı kontrol edip yenileyin."));
    EXPECT_TRUE(rows(card).empty());
    EXPECT_EQ(shownText(card, "device-sessions-count"), QString());

    // The next tick lists; a later failure keeps that list under its own line.
    w.env.clock.advance(DeviceSessionsCard::refreshIntervalMs);
    ASSERT_TRUE(waitUntil([&] { return card->sessions().has_value() && !card->isLoading(); }));
    EXPECT_EQ(shownText(card, "device-sessions-error"), QString());
    w.env.server->setFault("GET", "/api/v1/auth/sessions", down);
    w.env.clock.advance(DeviceSessionsCard::refreshIntervalMs);
    ASSERT_TRUE(waitUntil([&] { return card->error().has_value() && !card->isLoading(); }));
    EXPECT_EQ(shownText(card, "device-sessions-error"),
              QStringLiteral("Liste yenilenemedi. Son alınan cihaz listesi gösteriliyor."));
    EXPECT_EQ(rows(card).size(), 1u);

    // A failed end leaves the session listed with its button enabled again.
    w.otherDevice("ofis-3", std::string("windows • OFIS-3"), "ofis-3-anahtari");
    // The card learns of the new session only from its next list, so a tick is needed before there
    // is a second row to end.
    w.env.clock.advance(DeviceSessionsCard::refreshIntervalMs);
    ASSERT_TRUE(waitUntil([&] { return rows(card).size() == 2u && !card->isLoading(); }));
    devserver::Fault refused;
    refused.status = 500;
    refused.times = 1;
    w.env.server->setFault("DELETE", "/api/v1/auth/sessions/([^/]+)", refused);
    const Row other = rows(card)[rows(card)[0].current ? 1 : 0];
    QTest::mouseClick(other.revoke, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !card->isRevoking(other.id); }));
    EXPECT_EQ(shownText(card, "device-sessions-error"),
              QStringLiteral("Oturum kapatılamadı. Bağlantınızı kontrol edip tekrar deneyin."));
    ASSERT_EQ(rows(card).size(), 2u);
    // Read afresh from the card; the current row is skipped because its revoke is null.
    for (const Row &row : rows(card))
        if (!row.current)
            EXPECT_TRUE(row.revoke->isEnabled());
}

TEST(DeviceSessionsCardTest, RefreshesEveryTenSecondsOnlyWhileTheApplicationIsInUse)
{
    ProfileWorld w;
    w.openProfile();
    ASSERT_TRUE(w.settled());
    DeviceSessionsCard *card = w.card();
    // Advancing the clock fires a due tick; the wait and the drain then let a request it started
    // finish, so listRequests is stable when compared.
    auto settleAfter = [&](qint64 ms) {
        w.env.clock.advance(ms);
        EXPECT_TRUE(waitUntil([&] { return !card->isLoading(); }));
        drainEvents();
    };
    // While a refresh runs its button is disabled and a thin bar shows.
    auto *refresh = card->findChild<QToolButton *>(QStringLiteral("device-sessions-refresh"));
    QTest::mouseClick(refresh, Qt::LeftButton);
    EXPECT_TRUE(card->isLoading());
    EXPECT_FALSE(refresh->isEnabled());
    EXPECT_TRUE(card->findChild<QWidget *>(QStringLiteral("device-sessions-progress"))->isVisibleTo(card));
    ASSERT_TRUE(waitUntil([&] { return !card->isLoading(); }));
    EXPECT_TRUE(refresh->isEnabled());

    // The manual refresh is already counted here and moved no clock time, so the next tick is
    // still a full interval away: 9 999 ms bring no request and one more brings exactly one.
    const int start = listRequests(w);
    settleAfter(9'999);
    EXPECT_EQ(listRequests(w), start);
    settleAfter(1);
    EXPECT_EQ(listRequests(w), start + 1);

    // Hidden (minimised): the ticks pass without a request; back in front: at once.
    card->didChangeAppLifecycleState(Qt::ApplicationHidden);
    settleAfter(10'000);
    settleAfter(10'000);
    EXPECT_EQ(listRequests(w), start + 1);
    card->didChangeAppLifecycleState(Qt::ApplicationActive);
    // The clock stands still here, so the extra request comes from the change of state and not
    // from a tick.
    ASSERT_TRUE(waitUntil([&] { return listRequests(w) == start + 2 && !card->isLoading(); }));
    // Inactive (another window has the focus) still counts as in use.
    card->didChangeAppLifecycleState(Qt::ApplicationInactive);
    settleAfter(10'000);
    EXPECT_EQ(listRequests(w), start + 3);

    // Leaving the page ends the card and its timer.
    const QPointer<DeviceSessionsCard> shown(card);
    AppShellTestAccess::select(*w.shell, AppSection::home);
    ASSERT_TRUE(waitUntil([&] { return !shown; }));
    // Three intervals pass; a timer still alive would raise the count.
    w.env.clock.advance(30'000);
    drainEvents();
    EXPECT_EQ(listRequests(w), start + 3);
}
