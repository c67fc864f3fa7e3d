#pragma once

#include <QString>

#include <exception>
#include <string>

namespace kav {

// Base of every failure the system reports to a user. The message is the
// sentence alone; the few screens that show a kind prefix ask for it.
class AppError : public std::exception {
public:
    explicit AppError(QString message);
    const QString &message() const noexcept { return m_message; }
    const char *what() const noexcept override { return m_utf8.c_str(); }
    // "Bad state: ...", "Invalid argument(s): ..." for screens that show the kind.
    virtual QString prefixedMessage() const { return m_message; }

private:
    QString m_message;
    std::string m_utf8;
};

// Malformed input values.
class ArgumentError : public AppError {
public:
    using AppError::AppError;
    QString prefixedMessage() const override;
};

// Refused rights, conflicts with stored data and impossible states.
class StateError : public AppError {
public:
    using AppError::AppError;
    QString prefixedMessage() const override;
};

// Malformed data from outside (manifests, signatures, payloads, ids).
class FormatError : public AppError {
public:
    using AppError::AppError;
    QString prefixedMessage() const override;
};

// A value set refused by the table layer's integrity validation.
class DataError : public AppError {
public:
    using AppError::AppError;
};

// SQLite's own text passes through verbatim (trigger messages included).
class SqliteError : public AppError {
public:
    SqliteError(QString message, int code, int extendedCode = 0);
    int code() const noexcept { return m_code; }
    int extendedCode() const noexcept { return m_extendedCode; }

private:
    int m_code;
    int m_extendedCode;
};

// Text of any exception, for screens that show a failure.
QString errorMessage(const std::exception &e);
QString errorMessage(std::exception_ptr e);

} // namespace kav
