#pragma once
// Precompiled for the core libraries and their tests: the standard, Qt Core and Network,
// QCoro and nlohmann headers that almost every file reaches through the store's headers.

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <coroutine>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimeZone>
#include <QTimer>
#include <QUrl>
#include <QVariant>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

// The ordered document type that the store, sync and reports use (kav::Json): its class
// is instantiated here once instead of in every file.
static_assert(sizeof(nlohmann::ordered_json) > 0);
