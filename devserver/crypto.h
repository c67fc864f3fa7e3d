#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kav::devserver {

enum class PasswordCost {
    Interactive,
    // The smallest argon2id cost: only for tests, which sign in many times.
    TestOnlyMinimum,
};

// argon2id in libsodium's encoded form (crypto_pwhash_str).
std::string hashPassword(const std::string &password, PasswordCost cost);
bool verifyPassword(const std::string &encodedHash, const std::string &password);

// The client's rule for a new password; the refusal sentence, or none when valid.
std::optional<std::string> passwordPolicyRefusal(const std::string &password);
// Overwrites a secret no longer needed and empties it.
void wipe(std::string &secret);

// 32 random bytes, base64url without padding.
std::string newToken();
std::string sha256Hex(const std::string &data);
std::string newUuid();

// "2026-01-31T09:05:00.000Z"
std::string isoUtcFromMillis(std::int64_t ms);
std::int64_t systemNowMillis();

// ASCII trim and lower case, as e-mail addresses are compared.
std::string normalizeEmail(const std::string &email);

} // namespace kav::devserver
