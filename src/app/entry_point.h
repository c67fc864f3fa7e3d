#pragma once

#include "app/compatibility_check_app.h"
#include "app/kavrion_app.h"
#include "core/providers/provider_scope.h"

#include <QPointer>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <memory>

class QWidget;

namespace kav {

class Clock;
class CredentialStore;
class WindowControl;

// The two options of the command line. Each counts only as a whole argument compared
// exactly: no other case, no abbreviation, no value after "=". Others are ignored.
struct EntryOptions {
    bool compatibility = false;      // "--compatibility": the native caption, no window set-up
    bool compatibilityCheck = false; // "--compatibility-check": the self-test instead of the application

    static EntryOptions fromArguments(const QStringList &arguments);
};

// What the entry point builds on; tests give their own.
struct EntryServices {
    ProviderScope::Overrides scope;
    // The self-test's report writer; none: the report file in the temporary folder.
    CompatibilityCheckApp::ReportWriter reportWriter;
    // Registered for the application; none: the per-user store.
    std::shared_ptr<CredentialStore> credentialStore;
    // Times the window set-up's limits; none: the system clock. Not owned.
    Clock *clock = nullptr;
};

// The start-up: the window set-up (unless "--compatibility"), then the self-test or the
// application inside the root provider scope. Keep it alive longer than the window:
// the scope (and with it the local database) ends with it.
class EntryPoint {
public:
    explicit EntryPoint(const QStringList &arguments, EntryServices services = {});
    ~EntryPoint();
    EntryPoint(const EntryPoint &) = delete;
    EntryPoint &operator=(const EntryPoint &) = delete;

    const EntryOptions &options() const { return m_options; }

    // Completes once the chosen interface is in `window` and shown. Never fails on
    // account of the window set-up.
    QCoro::Task<> start(QWidget *window, WindowControl &control);

    // None in the self-test: no scope is made and the database file is never opened.
    ProviderScope *scope() const { return m_scope.get(); }
    KavrionApp *application() const { return m_application; }
    CompatibilityCheckApp *compatibilityCheck() const { return m_compatibilityCheck; }

private:
    EntryOptions m_options;
    EntryServices m_services;
    std::unique_ptr<ProviderScope> m_scope;
    QPointer<KavrionApp> m_application;
    QPointer<CompatibilityCheckApp> m_compatibilityCheck;
};

} // namespace kav
