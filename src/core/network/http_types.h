#pragma once

#include "core/support/json.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace kav {

using HttpHeaders = QList<QPair<QByteArray, QByteArray>>;

// Cancels the requests it is given to. Lives on the thread of the client that
// uses it; a request started with an already cancelled token never connects.
class CancelToken {
public:
    static std::shared_ptr<CancelToken> create() { return std::make_shared<CancelToken>(); }

    // The reason becomes the failure's message (a default text when empty).
    void cancel(const QString &reason = {});
    bool isCancelled() const { return m_cancelled; }
    const QString &reason() const { return m_reason; }

    // For the client: called once on cancel(); returns an id for unsubscribe().
    int subscribe(std::function<void()> callback);
    void unsubscribe(int id);

private:
    bool m_cancelled = false;
    QString m_reason;
    int m_nextId = 0;
    std::map<int, std::function<void()>> m_callbacks;
};

// One part of a multipart/form-data body: a text field, or a file streamed from disk.
struct MultipartField {
    QByteArray name;
    QByteArray value;       // text fields
    QString filePath;       // file parts: the file sent
    QString fileName;       // file parts: the name announced (the base name when empty)
    QByteArray contentType; // file parts: application/octet-stream when empty

    static MultipartField text(QByteArray name, const QString &value);
    static MultipartField file(QByteArray name, QString filePath, QString fileName = {}, QByteArray contentType = {});
    bool isFile() const { return !filePath.isEmpty(); }
};

struct HttpRequest {
    QByteArray method = "GET";
    // An absolute address, or a path appended to the client's base address.
    QString url;
    QList<QPair<QString, QString>> query;
    HttpHeaders headers;
    QByteArray body;
    // Non-empty: the body is sent as multipart/form-data (`body` is ignored).
    std::vector<MultipartField> multipart;

    // Per-request time-outs in ms replace the client's; 0 means no limit.
    std::optional<int> connectTimeoutMs;
    std::optional<int> sendTimeoutMs;
    std::optional<int> receiveTimeoutMs;
    // An overall limit on the whole request; its failure carries totalTimeoutMessage.
    std::optional<int> totalTimeoutMs;
    QString totalTimeoutMessage;
    // The most bytes of a body held in memory (a reply, or the error body of a
    // download); none: the client's limit. A body streamed to a file has none.
    std::optional<qint64> maxBodyBytes;
    // The most bytes a download may write to its file; none: no limit. A longer
    // body (announced or as it arrives) fails the download before it is all read.
    std::optional<qint64> maxFileBytes;

    std::shared_ptr<CancelToken> cancelToken;
    // (bytes so far, total or -1 when unknown)
    std::function<void(qint64, qint64)> onSendProgress;
    std::function<void(qint64, qint64)> onReceiveProgress;

    static HttpRequest get(QString url);
    static HttpRequest del(QString url);
    // A JSON body with its content type.
    static HttpRequest postJson(QString url, const Json &body);
    static HttpRequest putJson(QString url, const Json &body);

    HttpRequest &header(QByteArray name, QByteArray value);
    HttpRequest &bearer(const QString &token);
    HttpRequest &param(QString name, QString value);
};

struct HttpResponse {
    int status = 0;
    HttpHeaders headers;
    QByteArray body;

    // First value of a header, by case-insensitive name.
    std::optional<QByteArray> header(const QByteArray &name) const;
    // The body as JSON; an empty body reads as null. Malformed JSON is a FormatError.
    Json json() const;
};

} // namespace kav
