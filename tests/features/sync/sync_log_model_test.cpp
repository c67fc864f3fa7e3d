/*
 * Tests the parts of the synchronisation log that need no server: how an outbox event becomes a
 * title, an icon and two lines, how the model merges a new history into the rows it has, and which
 * choices and texts the decision dialog derives from an event. Events are built by hand with a
 * fixed time, so the texts can be compared exactly. The form for the take-over reason is tested on
 * its own, without the dialog around it.
 */
#include "features/sync/sync_decision.h"
#include "features/sync/sync_decision_dialog.h"
#include "features/sync/sync_log_model.h"

#include "core/support/time_util.h"

#include <QAbstractItemModelTester>
#include <QLabel>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTimeZone>

#include <gtest/gtest.h>

using namespace kav;

namespace {

// Without further arguments this is an event that still waits: no delivery time and no error. The
// aggregate id is derived from the event id, which lets a test recognise it in the second line.
db::OutboxEvent event(const QString &id, std::optional<QString> lastError = std::nullopt, bool delivered = false,
                      const QString &type = QStringLiteral("payment.created"))
{
    db::OutboxEvent e;
    e.id = id;
    e.aggregateType = QStringLiteral("payment");
    e.aggregateId = QStringLiteral("agg-") + id;
    e.eventType = type;
    e.payloadJson = QStringLiteral(R"({"amount_cents":1500,"note":"Şubat taksiti"})");
    e.occurredAt = QDateTime(QDate(2026, 1, 31), QTime(21, 30), QTimeZone::utc());
    if (delivered)
        e.deliveredAt = e.occurredAt.addSecs(60);
    e.lastError = std::move(lastError);
    return e;
}

std::vector<SyncLogEntry> entries(const QStringList &ids)
{
    std::vector<SyncLogEntry> out;
    for (const QString &id : ids)
        out.push_back({event(id), false});
    return out;
}

// Reads through the model's public role, as a view would, and keeps the row order.
QStringList idsOf(const SyncLogModel &model)
{
    QStringList ids;
    for (int row = 0; row < model.rowCount(); ++row)
        ids << model.index(row).data(SyncLogModel::EventIdRole).toString();
    return ids;
}

} // namespace

// The title follows a fixed precedence: resolved, then delivered, then refused, then waiting. The
// second line is independent of it and shows the error if there is one, otherwise the aggregate
// id.
TEST(SyncLogModelTest, StateTextIconAndLinesFollowTheEvent)
{
    // errorIcon says whether the event carries an error. For a resolved entry the check below
    // overrides it, so the value true in the first case is not what is expected of the entry.
    const struct {
        const char *name;
        db::OutboxEvent event;
        bool resolved;
        const char *title;
        bool errorIcon;
        const char *secondLine;
    } cases[] = {
        {"resolved wins", event("a", QStringLiteral("Reddedildi"), true), true, "payment.created • Çözümlendi", true,
         "Reddedildi"},
        {"delivered", event("b", std::nullopt, true), false, "payment.created • Eşitlendi", false, "agg-b"},
        {"delivered with an error", event("c", QStringLiteral("Eski hata"), true), false, "payment.created • Eşitlendi",
         true, "Eski hata"},
        {"waiting", event("d"), false, "payment.created • Bekliyor", false, "agg-d"},
        {"refused", event("e", QStringLiteral("Sunucu olayı reddetti.")), false, "payment.created • İnceleme Gerekli",
         true, "Sunucu olayı reddetti."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const SyncLogEntry entry{c.event, c.resolved};
        EXPECT_EQ(entry.title(), QString::fromUtf8(c.title));
        // A resolved entry shows the receipt whatever its delivery state.
        EXPECT_EQ(entry.showsError(), c.resolved ? false : c.errorIcon);
        // 21:30 UTC is already the next day in Istanbul.
        EXPECT_EQ(entry.subtitle(), QStringLiteral("01.02.2026 00:30\n") + QString::fromUtf8(c.secondLine));
    }
}

// The signals matter as much as the final order, because a view keeps its selection and scroll
// position through inserts, removals and changes but loses them on a reset.
TEST(SyncLogModelTest, NewHistoriesAreMergedByEventId)
{
    SyncLogModel model;
    // Checks the model's consistency at each signal and aborts on the first breach.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);

    model.setEntries(entries({"c", "b", "a"}));
    EXPECT_EQ(idsOf(model), QStringList({"c", "b", "a"}));

    // Two newer events arrive and b is refused meanwhile: rows go in at the top, b changes in place.
    inserted.clear();
    // In the new order b stands at index 3, which is the row the change is expected to report.
    auto next = entries({"e", "d", "c", "b", "a"});
    next[3].event.lastError = QStringLiteral("Reddedildi");
    next[3].event.attemptCount = 1;
    model.setEntries(next);
    EXPECT_EQ(idsOf(model), QStringList({"e", "d", "c", "b", "a"}));
    // Two neighbouring new rows arrive as one insertion; the arguments after the parent are the
    // first and the last row, here 0 and 1.
    ASSERT_EQ(inserted.size(), 1);
    EXPECT_EQ(inserted[0][1].toInt(), 0);
    EXPECT_EQ(inserted[0][2].toInt(), 1);
    ASSERT_EQ(changed.size(), 1);
    // Row 3 is the place of b after the insertion, so the change is reported in the new numbering.
    // Before it, b was in row 1.
    EXPECT_EQ(changed[0][0].toModelIndex().row(), 3);
    EXPECT_EQ(changed[0][1].toModelIndex().row(), 3);
    EXPECT_EQ(model.index(3).data(SyncLogModel::StateRole).toInt(), int(SyncEntryState::NeedsReview));

    // The same history again changes nothing.
    inserted.clear();
    changed.clear();
    model.setEntries(next);
    EXPECT_TRUE(inserted.isEmpty());
    EXPECT_TRUE(changed.isEmpty());

    // A new event at the top pushes the oldest past the limit.
    model.setEntries(entries({"f", "e", "d", "c", "b"}));
    EXPECT_EQ(idsOf(model), QStringList({"f", "e", "d", "c", "b"}));
    ASSERT_EQ(removed.size(), 1);
    // Row 5 shows that f went in first and pushed a from 4 to 5 before a was removed.
    EXPECT_EQ(removed[0][1].toInt(), 5);

    // A raised limit brings older rows at the bottom.
    inserted.clear();
    // a was dropped a moment ago and simply returns as an older row; the model remembers nothing
    // about removed ids.
    model.setEntries(entries({"f", "e", "d", "c", "b", "a", "0"}));
    ASSERT_EQ(inserted.size(), 1);
    EXPECT_EQ(inserted[0][1].toInt(), 5);
    EXPECT_EQ(inserted[0][2].toInt(), 6);
    // This covers the first filling of the empty model too, which was an insertion and not a
    // reset.
    EXPECT_TRUE(resets.isEmpty());

    // Another user's history (a sign-in) shares nothing: one reset.
    model.setEntries(entries({"x", "y"}));
    EXPECT_EQ(idsOf(model), QStringList({"x", "y"}));
    EXPECT_EQ(resets.size(), 1);
    model.setEntries({});
    EXPECT_EQ(model.rowCount(), 0);
}

// Two separate reasons close a row: its own resolution, which stays, and the busy state, which
// holds for all rows while a choice is carried out.
TEST(SyncLogModelTest, ResolvedRowsAndABusyPageCannotBeOpened)
{
    SyncLogModel model;
    // The second argument lists the resolved ids, and b is matched with its event through it.
    model.setEntries(syncLogEntries({event("a"), event("b")}, {QStringLiteral("b")}));
    EXPECT_TRUE(model.isTappable(0));
    EXPECT_FALSE(model.isTappable(1));
    EXPECT_EQ(model.index(1).data(SyncLogModel::StateRole).toInt(), int(SyncEntryState::Resolved));
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    model.setBusy(true);
    // Going busy has to be announced, or views would go on showing the rows as they were; one
    // signal covers the model.
    EXPECT_EQ(changed.size(), 1);
    EXPECT_FALSE(model.isTappable(0));
    model.setBusy(false);
    EXPECT_TRUE(model.isTappable(0));
}

// Each case pairs an event with the choices it allows. A delivered event offers none even with
// history, another user's event offers the take-over alone, and the server's version needs
// history. An attendance.restored event cannot be kept locally, so without history nothing is
// left.
TEST(SyncDecisionTest, ButtonsAndExplanationFollowTheEvent)
{
    // Ordered from oldest to newest: the dialog compares with the last element, so 2000 is
    // expected below and not 1000.
    const Json history = Json::array({Json{{"id", "s1"}, {"payload", {{"amount_cents", 1000}}}},
                                      Json{{"id", "s2"}, {"payload", {{"amount_cents", 2000}}}}});
    const QString ordinary = QStringLiteral("Seçiminiz bu kayda ait size ait bekleyen işlemleri kapsar. Eski işlemler "
                                            "ve çözüm tercihi geçmişte saklanır. Silinen bir sunucu kaydı önce geri "
                                            "yüklenmelidir.");
    const struct {
        const char *name;
        db::OutboxEvent event;
        bool takeOver;
        bool withHistory;
        std::vector<SyncChoice> choices;
        const char *explanationStart;
    } cases[] = {
        {"delivered: close only", event("a", std::nullopt, true), false, true, {}, "Seçiminiz"},
        {"waiting without history", event("b"), false, false, {SyncChoice::local}, "Seçiminiz"},
        {"waiting with history",
         event("c", QStringLiteral("x")),
         false,
         true,
         {SyncChoice::server, SyncChoice::local},
         "Seçiminiz"},
        {"old attendance restore",
         event("d", std::nullopt, false, QStringLiteral("attendance.restored")),
         false,
         true,
         {SyncChoice::server},
         "Bu eski yoklama"},
        {"old attendance restore without history",
         event("e", std::nullopt, false, QStringLiteral("attendance.restored")),
         false,
         false,
         {},
         "Bu eski yoklama"},
        {"another user's event", event("f"), true, true, {SyncChoice::recover}, "Bu işlem başka"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        SyncDecision decision;
        decision.event = c.event;
        decision.offerTakeOver = c.takeOver;
        if (c.withHistory)
            decision.history = std::vector<Json>(history.begin(), history.end());
        // The order counts as well, since the vectors are compared element by element.
        EXPECT_EQ(decision.choices(), c.choices);
        EXPECT_TRUE(decision.explanation().startsWith(QString::fromUtf8(c.explanationStart)));
        if (!c.takeOver && c.event.eventType != QLatin1String("attendance.restored"))
            EXPECT_EQ(decision.explanation(), ordinary);
        // The newest server event is the one compared.
        EXPECT_EQ(decision.serverPayloadText(),
                  c.withHistory ? std::optional<QString>(QStringLiteral("{\n  \"amount_cents\": 2000\n}"))
                                : std::nullopt);
    }
    SyncDecision waiting;
    waiting.event = event("g");
    // An event without a stored error gets this text instead of an empty one.
    EXPECT_EQ(waiting.errorText(), QStringLiteral("İşlem henüz gönderilmedi."));
    EXPECT_EQ(waiting.localPayloadText(),
              QStringLiteral("{\n  \"amount_cents\": 1500,\n  \"note\": \"Şubat taksiti\"\n}"));
}

// The limit applies to the trimmed text: "dokuzharf" has 9 letters and fails, "onkarakter" has 10
// and passes. "Şube onayı" also has 10, with its inner blank, and is counted in characters, not in
// UTF-8 bytes.
TEST(SyncDecisionTest, TakeOverReasonNeedsTenCharactersAfterTrimming)
{
    const struct {
        const char *text;
        std::optional<QString> accepted;
    } cases[] = {
        {"  dokuzharf \n", std::nullopt},
        {"   ", std::nullopt},
        {"  onkarakter  ", QStringLiteral("onkarakter")},
        {"Şube onayı", QStringLiteral("Şube onayı")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(acceptedTakeOverReason(QString::fromUtf8(c.text)), c.accepted);
    }
}

TEST(SyncDecisionTest, ChoiceNamesRoundTrip)
{
    for (SyncChoice choice : {SyncChoice::server, SyncChoice::recover, SyncChoice::local})
        EXPECT_EQ(syncChoiceFromName(syncChoiceName(choice)), choice);
    // An unknown name gives no choice at all rather than a default one.
    EXPECT_EQ(syncChoiceFromName(QStringLiteral("none")), std::nullopt);
}

// The upper limit is enforced by the field, which cuts the text, while the lower one is enforced
// by validate(), which refuses it.
TEST(SyncDecisionTest, TheReasonFieldTakesAtMostFiveHundredCharacters)
{
    TakeOverReasonForm form;
    // 620 characters go in and 500 remain, so text set from code is cut as well and not just typed
    // text.
    form.field()->setPlainText(QString(620, QLatin1Char('a')));
    EXPECT_EQ(form.field()->toPlainText().size(), TakeOverReasonForm::maxLength);
    EXPECT_EQ(form.validate(), QString(500, QLatin1Char('a')));
    EXPECT_TRUE(form.errorLabel()->text().isEmpty());
    form.field()->setPlainText(QStringLiteral(" kısa "));
    // Four characters after trimming. validate() returns nothing and also fills the error label,
    // so the label has to be read after the call.
    EXPECT_EQ(form.validate(), std::nullopt);
    EXPECT_EQ(form.errorLabel()->text(), QStringLiteral("En az 10 karakter açıklama yazın."));
}
