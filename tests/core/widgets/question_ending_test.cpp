// A question whose dialog or navigator goes away answers as "Vazgeç": the coroutine waiting
// for it resumes, ends and frees its frame, also when no event loop runs again (a window
// closed at exit), and it finds its page gone rather than half destroyed.

#include "core/widgets/adaptive_form_dialog.h"
#include "core/widgets/confirm_dialog.h"
#include "core/widgets/date_picker_dialog.h"
#include "core/widgets/navigator.h"

#include "widget_test_util.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>

using namespace kav;
using kav::test::waitUntil;

namespace {

// Asks its question; true when the answer is the asker's way of giving up.
using Ask = std::function<QCoro::Task<bool>(Navigator &)>;

struct Question {
    std::string name;
    Ask ask;
    // The object name of the widget the question's route shows.
    QString content;
};

void PrintTo(const Question &q, std::ostream *out)
{
    *out << q.name;
}

QCoro::Task<bool> askConfirm(Navigator &navigator)
{
    ConfirmOptions options;
    options.title = QStringLiteral("Ödemeyi Sil");
    options.message = QStringLiteral("Ödeme geri dönüşüm kutusunda korunur.");
    co_return !co_await confirmDialog(navigator, options);
}

QCoro::Task<bool> askDate(Navigator &navigator)
{
    DatePickerOptions options;
    options.initial = QDate(2026, 3, 10);
    co_return !(co_await pickDate(navigator, options)).has_value();
}

QCoro::Task<bool> askForm(Navigator &navigator)
{
    AdaptiveFormDialog::Options options;
    options.title = QStringLiteral("Yeni Ödeme Al");
    options.content = new QLabel(QStringLiteral("Tutar"));
    auto *frame = new AdaptiveFormDialog(std::move(options));
    frame->setObjectName(QStringLiteral("question-form"));
    co_return !(co_await AdaptiveFormDialog::open(navigator, frame, true)).isValid();
}

// A choice among options on a plain dialog route, read with resultAs.
QCoro::Task<bool> askChoice(Navigator &navigator)
{
    auto *content = new QPushButton(QStringLiteral("Matematik"));
    content->setObjectName(QStringLiteral("question-choice"));
    co_return !(co_await Navigator::resultAs<int>(navigator.showDialog(content, true))).has_value();
}

const Question kQuestions[] = {
    {"Confirmation", askConfirm, QStringLiteral("confirm-dialog")},
    {"DatePicker", askDate, QStringLiteral("date-picker")},
    {"FormDialog", askForm, QStringLiteral("question-form")},
    {"Choice", askChoice, QStringLiteral("question-choice")},
};

// How the asking coroutine ended.
struct Ending {
    bool resumed = false;
    bool gaveUp = false;
    bool pageAlive = false;
    bool frameFreed = false;
};

// Held by the asking coroutine's frame: its destructor runs when the frame is freed.
struct FrameProbe {
    bool *freed;
    ~FrameProbe() { *freed = true; }
};

// A page's coroutine as the screens write it: it guards its page after the wait.
QCoro::Task<> askFromPage(QWidget *page, Navigator &navigator, Ask ask, std::shared_ptr<Ending> ending)
{
    FrameProbe probe{&ending->frameFreed};
    QPointer<QWidget> self(page);
    const bool gaveUp = co_await ask(navigator);
    ending->resumed = true;
    ending->gaveUp = gaveUp;
    ending->pageAlive = !self.isNull();
    if (self)
        self->setWindowTitle(QStringLiteral("answered"));
}

// A window whose navigator shows a pushed page over its home.
struct Screen {
    std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
    Navigator *navigator = nullptr;
    QWidget *page = new QWidget;

    Screen()
    {
        test::ensureTheme();
        window->resize(800, 600);
        auto *layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        navigator = new Navigator(new QPushButton(QStringLiteral("Ana sayfa")));
        layout->addWidget(navigator);
        window->show();
        page->setObjectName(QStringLiteral("asking-page"));
        new QPushButton(QStringLiteral("Sil"), page);
        pageRoute = navigator->pushPage(page);
    }

    std::shared_ptr<Ending> ask(const Ask &question)
    {
        auto ending = std::make_shared<Ending>();
        askFromPage(page, *navigator, question, ending);
        return ending;
    }

    QCoro::Task<QVariant> pageRoute;
};

class QuestionEndingTest : public ::testing::TestWithParam<Question> {};

std::string questionName(const ::testing::TestParamInfo<Question> &info)
{
    return info.param.name;
}

} // namespace

// The screen's window closes with the question open and no event loop runs after it.
TEST_P(QuestionEndingTest, AClosedWindowEndsTheAskerAtOnce)
{
    Screen screen;
    const auto ending = screen.ask(GetParam().ask);
    ASSERT_NE(screen.window->findChild<QWidget *>(GetParam().content), nullptr);
    screen.window.reset();
    EXPECT_TRUE(ending->resumed);
    EXPECT_TRUE(ending->gaveUp);
    EXPECT_FALSE(ending->pageAlive);
    EXPECT_TRUE(ending->frameFreed);
}

// Its owner deletes the question's widget: the route closes and the asker gets no answer.
TEST_P(QuestionEndingTest, ADeletedDialogAnswersAsGivingUp)
{
    Screen screen;
    const auto ending = screen.ask(GetParam().ask);
    QWidget *content = screen.window->findChild<QWidget *>(GetParam().content);
    ASSERT_NE(content, nullptr);
    const int depth = screen.navigator->depth();
    delete content;
    ASSERT_TRUE(waitUntil([&] { return ending->frameFreed; }));
    EXPECT_TRUE(ending->gaveUp);
    EXPECT_TRUE(ending->pageAlive);
    EXPECT_EQ(screen.navigator->depth(), depth - 1);
    EXPECT_EQ(screen.navigator->topContent(), screen.page);
}

INSTANTIATE_TEST_SUITE_P(Questions, QuestionEndingTest, ::testing::ValuesIn(kQuestions), questionName);

// The navigator alone goes: the caller waiting on an open question, the one whose answer
// was given just before (its resumption still queued) and the page's own route all end
// without the event loop, and a question asked while it goes ends at once.
TEST(QuestionEndingNavigatorTest, ADestroyedNavigatorEndsEveryWaitingCaller)
{
    Screen screen;
    const auto answered = screen.ask(askConfirm);
    auto *cancel = screen.window->findChild<QPushButton *>(QStringLiteral("confirm-dialog-cancel"));
    ASSERT_NE(cancel, nullptr);
    cancel->click();
    EXPECT_FALSE(answered->resumed);
    const auto open = screen.ask(askDate);
    auto askedAgain = std::make_shared<Ending>();
    auto again = [askedAgain](Navigator &navigator) -> QCoro::Task<bool> {
        const bool gaveUp = co_await askDate(navigator);
        // Resumed while the navigator goes (its page gone): the next question closes as it opens.
        askFromPage(nullptr, navigator, askConfirm, askedAgain);
        co_return gaveUp;
    };
    const auto asking = screen.ask(again);
    delete screen.navigator;
    for (const auto &ending : {answered, open, asking, askedAgain}) {
        EXPECT_TRUE(ending->resumed);
        EXPECT_TRUE(ending->gaveUp);
        EXPECT_FALSE(ending->pageAlive);
        EXPECT_TRUE(ending->frameFreed);
    }
    EXPECT_TRUE(screen.pageRoute.isReady());
}
