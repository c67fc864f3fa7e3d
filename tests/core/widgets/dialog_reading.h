#pragma once

// What a screen-reader user hears of a dialog, read from the accessible tree that Qt's
// AT-SPI bridge hands to assistive tools (role, name, description, focus) and from the
// updates Qt sends them. One table, contributed to by each screen's tests, runs every
// question and every form dialog's failed save through the same checks.

#include <QAccessible>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace kav::test {

// What Qt's AT-SPI bridge tells assistive tools, recorded while it lives: each focus change
// (sent as "focused") and each widget shown (sent as "showing", with its name then). Qt sends
// no accessibility updates on the offscreen platform (it is never active there), so the
// changes they follow are recorded instead.
class AccessibleEventLog : public QObject {
public:
    struct Event {
        QAccessible::Event type; // Focus or ObjectShow
        QPointer<QObject> object;
        QString name;
    };

    AccessibleEventLog();
    ~AccessibleEventLog() override;

    const std::vector<Event> &events() const { return m_events; }
    // The widget the focus last went to; null when it did not move.
    QObject *lastFocus() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    std::vector<Event> m_events;
};

// Empty when the focus stands in a dialog read by `title`, with `text` as its description
// (none when `text` is empty), which tools reach from the window, and the focus's last
// update was about a control inside it; else what a screen-reader user would miss.
QString dialogReadFault(QWidget *window, const AccessibleEventLog &log, const QString &title, const QString &text);

// Empty when the focus (and its last update) is on the field named `field`, which reads
// `error` as its description, inside the dialog titled `title`; else what is missing.
QString failedSaveFault(QWidget *window, const AccessibleEventLog &log, const QString &title, const QString &field,
                        const QString &error);

// Empty when `text` was announced: a notification named by it turned showing.
QString announcementFault(const AccessibleEventLog &log, const QString &text);

// A screen with a dialog open on it (a form after its failed save).
struct OpenDialog {
    std::shared_ptr<void> screen; // holds the window and what it runs on
    QWidget *window = nullptr;
};

struct DialogReadingCase {
    std::string name;
    // Builds the screen and opens the dialog; for a form, presses its save with a failing input.
    std::function<OpenDialog()> open;
    QString title;
    // The question's text; empty for a form.
    QString text;
    // A form: the accessible name of the first failing field and its error.
    QString field;
    QString error;
    // A message the step shows in a snack bar, when it shows one.
    QString announced;
};

class DialogReadingTest : public ::testing::TestWithParam<DialogReadingCase> {};

void PrintTo(const DialogReadingCase &c, std::ostream *out);

std::string dialogCaseName(const ::testing::TestParamInfo<DialogReadingCase> &info);

// Holds a screen object for OpenDialog.
template <typename T> OpenDialog openOn(std::shared_ptr<T> screen, QWidget *window)
{
    return {std::static_pointer_cast<void>(std::move(screen)), window};
}

} // namespace kav::test
