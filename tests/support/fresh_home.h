#pragma once

#include <QFile>
#include <QTemporaryDir>

#include <optional>
#include <utility>
#include <vector>

namespace kav::test {

// While it lives, HOME is an empty folder of its own and the XDG base folders are unset,
// so the platform's known folders are those of a new account (none of them exists yet).
class FreshHome {
public:
    FreshHome()
    {
        for (const char *name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"}) {
            m_saved.emplace_back(name, qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt);
            qunsetenv(name);
        }
        qputenv("HOME", QFile::encodeName(m_dir.path()));
    }
    ~FreshHome()
    {
        for (const auto &[name, value] : m_saved) {
            if (value)
                qputenv(name, *value);
            else
                qunsetenv(name);
        }
    }
    FreshHome(const FreshHome &) = delete;
    FreshHome &operator=(const FreshHome &) = delete;

    QString path() const { return m_dir.path(); }

private:
    QTemporaryDir m_dir;
    std::vector<std::pair<const char *, std::optional<QByteArray>>> m_saved;
};

} // namespace kav::test
