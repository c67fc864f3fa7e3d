#pragma once

#include "core/update/app_release.h"

#include <QDateTime>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace kav {

// The update host's state as the screens under it read it, with its two actions.
// Dependants hear `changed` only when what they show may differ: the check or
// failure flag flipped, another release object arrived, or the installed version or
// the last success changed in value. New callbacks alone do not notify.
class AppUpdateScope : public QObject {
    Q_OBJECT
public:
    struct State {
        bool checking = false;
        std::shared_ptr<const AppRelease> release;
        std::optional<QString> installedVersion;
        std::optional<QDateTime> lastSuccess;
        bool failed = false;
    };

    using QObject::QObject;

    const State &state() const { return m_state; }
    bool checking() const { return m_state.checking; }
    const AppRelease *release() const { return m_state.release.get(); }
    const std::optional<QString> &installedVersion() const { return m_state.installedVersion; }
    const std::optional<QDateTime> &lastSuccess() const { return m_state.lastSuccess; }
    bool failed() const { return m_state.failed; }

    // A check the user asked for.
    void onCheck() const;
    // Opens the update dialog.
    void onInstall() const;

    // Called by the host on every rebuild.
    void update(State state, std::function<void()> onCheck, std::function<void()> onInstall);

    // The scope of the nearest update host above the widget, or null outside one.
    static AppUpdateScope *maybeOf(const QWidget *widget);

Q_SIGNALS:
    void changed();

private:
    State m_state;
    std::function<void()> m_onCheck;
    std::function<void()> m_onInstall;
};

} // namespace kav
