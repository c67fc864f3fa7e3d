/*
 * Keeps the latest update state and two actions the host handed over, and tells listeners when
 * that state differs. Widgets below the host find the scope through maybeOf and send the user's
 * choice back through onCheck or onInstall, which do nothing while no callback is stored.
 */
#include "features/update/app_update_scope.h"

#include <QWidget>

namespace kav {

void AppUpdateScope::onCheck() const
{
    if (m_onCheck)
        m_onCheck();
}

void AppUpdateScope::onInstall() const
{
    if (m_onInstall)
        m_onInstall();
}

void AppUpdateScope::update(State state, std::function<void()> onCheck, std::function<void()> onInstall)
{
    m_onCheck = std::move(onCheck);
    m_onInstall = std::move(onInstall);
    // Compare before the move below overwrites the old state; changed goes out last, so slots read
    // the new values.
    const bool notify = state.checking != m_state.checking || state.failed != m_state.failed ||
                        state.release != m_state.release || state.installedVersion != m_state.installedVersion ||
                        state.lastSuccess != m_state.lastSuccess;
    m_state = std::move(state);
    if (notify)
        Q_EMIT changed();
}

AppUpdateScope *AppUpdateScope::maybeOf(const QWidget *widget)
{
    // The host keeps its scope as a direct child; the nearest host wins.
    for (const QWidget *w = widget; w; w = w->parentWidget()) {
        if (auto *scope = w->findChild<AppUpdateScope *>(QString(), Qt::FindDirectChildrenOnly))
            return scope;
    }
    return nullptr;
}

} // namespace kav
