/*
 * Checks how async states are joined and mapped as plain values, then how a stream view turns such
 * states into a loading, content or error page. The view test runs on a provider scope over an
 * in-memory database, so a saved row travels from the database through the provider's stream to
 * the render callback and into a label. The error test needs no provider and hands its state to
 * the base view directly.
 */
#include "core/providers/provider_scope.h"
#include "core/support/errors.h"
#include "core/widgets/async_value.h"
#include "core/widgets/stream_view.h"

#include "widget_test_util.h"

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

using namespace kav;
using kav::test::await;
using kav::test::waitUntil;

namespace {

using Names = std::vector<db::Profession>;

std::exception_ptr stateError(const char *text)
{
    return std::make_exception_ptr(StateError(QString::fromUtf8(text)));
}

// An empty list gives an empty text and a single row gives its bare name, so the label can be
// compared with one name.
QString namesOf(const Names &rows)
{
    QStringList names;
    for (const auto &row : rows)
        names << row.name;
    return names.join(QLatin1Char(','));
}

} // namespace

TEST(AsyncValueTest, CombineReportsAnErrorBeforeLoading)
{
    using V = AsyncValue<int>;
    const auto sum = [](int a, int b) { return a + b; };
    // An error on either side beats loading, and of two errors the left one is reported. Loading
    // that still carries data takes part in the join: loading(2) with data(3) gives the value 5
    // while isLoading stays true.
    const struct {
        const char *name;
        V a, b;
        bool loading;
        const char *error;
        std::optional<int> value;
    } cases[] = {
        {"both data", V::data(2), V::data(3), false, "", 5},
        {"one loading", V::data(2), V::loading(), true, "", std::nullopt},
        {"error beats loading", V::loading(), V::error(stateError("b")), false, "Bad state: b", std::nullopt},
        {"first error wins", V::error(stateError("a")), V::error(stateError("b")), false, "Bad state: a", std::nullopt},
        {"reloading keeps the joined data", V::loading(2), V::data(3), true, "", 5},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const V joined = combineAsync(sum, c.a, c.b);
        EXPECT_EQ(joined.isLoading(), c.loading);
        EXPECT_EQ(joined.errorText(), QString::fromUtf8(c.error));
        EXPECT_EQ(joined.value(), c.value);
    }
    // The mapping may change the type along with the value: 4 doubled is 8, held as a QString.
    const auto text = V::data(4).map([](int v) { return QString::number(v * 2); });
    EXPECT_EQ(text.value(), std::optional<QString>(QStringLiteral("8")));
}

TEST(StreamViewTest, RendersTheStreamKeepsItsLastDataWhileReloadingAndRetries)
{
    test::ensureTheme();
    ProviderScope::Overrides overrides;
    overrides.database = [] { return std::make_unique<AppDatabase>(db::DatabaseExecutor::inMemory()); };
    ProviderScope scope(overrides);
    auto &provider = scope.professionsProvider();

    auto *list = new QLabel;
    // Declared before the view because the render callback keeps a reference to it, so the view is
    // destroyed first.
    int renders = 0;
    StreamView<Names> view(provider, list, [&](const Names &rows) {
        ++renders;
        list->setText(namesOf(rows));
    });
    view.resize(400, 300);
    view.show();
    // Checked straight after show, before waitUntil gives the stream time to answer.
    EXPECT_EQ(view.shown(), StreamViewBase::Shown::Loading);
    ASSERT_TRUE(waitUntil([&] { return view.shown() == StreamViewBase::Shown::Content; }));

    SaveLookupInput input;
    input.type = QStringLiteral("profession");
    input.name = QStringLiteral("Öğretmen");
    await(scope.databaseProvider().saveLookup(input));
    ASSERT_TRUE(waitUntil([&] { return list->text() == QStringLiteral("Öğretmen"); }));
    // Taken once the saved name is visible, so the later checks count only the renders caused by
    // the new subscription.
    const int rendered = renders;

    // A new subscription: the content stays with its data until the stream answers again.
    view.retryButton()->click();
    EXPECT_EQ(view.shown(), StreamViewBase::Shown::Content);
    EXPECT_TRUE(view.state().isRefreshing());
    EXPECT_EQ(list->text(), QStringLiteral("Öğretmen"));
    EXPECT_EQ(renders, rendered);
    ASSERT_TRUE(waitUntil([&] { return !view.state().isLoading(); }));
    // The new answer renders once more although its rows are the same, and two builds are
    // expected: the first subscription and the retry.
    EXPECT_EQ(renders, rendered + 1);
    EXPECT_EQ(provider.builds(), 2);
}

TEST(StreamViewTest, AnErrorShowsItsFullTextAndARetryButton)
{
    test::ensureTheme();
    StreamViewBase view(new QLabel);
    view.setErrorLead(QStringLiteral("Liste yüklenemedi: "));
    view.show();
    QSignalSpy retries(&view, &StreamViewBase::retryRequested);
    view.showState<int>(AsyncValue<int>::error(stateError("Şube yetkiniz yok.")), {});
    EXPECT_EQ(view.shown(), StreamViewBase::Shown::Error);
    // The label joins the lead and the error's own text; the "Bad state: " in the middle comes
    // from StateError, not from the view.
    EXPECT_EQ(view.errorLabel()->text(), QStringLiteral("Liste yüklenemedi: Bad state: Şube yetkiniz yok."));
    ASSERT_TRUE(view.retryButton()->isVisible());
    QTest::mouseClick(view.retryButton(), Qt::LeftButton);
    EXPECT_EQ(retries.size(), 1);
}
