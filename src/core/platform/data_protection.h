#pragma once

#include "core/support/errors.h"

#include <QByteArray>
#include <QString>

#include <memory>

namespace kav {

// Protection or unprotection failed (wrong user's key, damaged data, no key).
class DataProtectionError : public AppError {
public:
    using AppError::AppError;
};

// Encrypts small blobs for the current user of this computer, without extra
// entropy: what the Windows build gets from the system's data protection.
// Implementations are safe to call from any thread.
class DataProtection {
public:
    virtual ~DataProtection() = default;
    virtual QByteArray protect(const QByteArray &plain) = 0;
    virtual QByteArray unprotect(const QByteArray &blob) = 0;

    // The protection of this OS with its per-user key in the default place.
    static std::shared_ptr<DataProtection> forCurrentUser();
};

// libsodium secretbox (XSalsa20-Poly1305) under a random 32-byte per-user key kept
// in its own file (mode 0600, folder 0700) in the user's config folder. The blob is
// "KVP1", the 24-byte nonce, then the sealed box.
class SecretBoxProtection final : public DataProtection {
public:
    explicit SecretBoxProtection(QString keyFilePath);

    // <config folder>/Kavrion/data-protection.key
    static QString defaultKeyFilePath();
    const QString &keyFilePath() const { return m_keyFilePath; }

    // Creates the key when it is missing.
    QByteArray protect(const QByteArray &plain) override;
    // Never creates a key: without one nothing can be unprotected.
    QByteArray unprotect(const QByteArray &blob) override;

private:
    QString m_keyFilePath;
};

} // namespace kav
