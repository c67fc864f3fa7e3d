/*
 * Hashes and checks passwords, makes random tokens and ids, and formats times and e-mail addresses
 * for the server, mostly on libsodium. Each function that hashes or draws random bytes calls
 * ensureSodium first, since the library must be initialised before use. No state of their own is
 * shared, so the functions can be called in any order.
 */
#include "devserver/crypto.h"

#include <sodium.h>

#include <chrono>
#include <ctime>
#include <stdexcept>
#include <vector>

namespace kav::devserver {

namespace {
void ensureSodium()
{
    // Returns 1 when already initialised, so repeated calls pass; only a negative result is a
    // failure.
    if (sodium_init() < 0)
        throw std::runtime_error("libsodium cannot be initialised");
}
} // namespace

std::string hashPassword(const std::string &password, PasswordCost cost)
{
    ensureSodium();
    unsigned long long ops =
        cost == PasswordCost::Interactive ? crypto_pwhash_OPSLIMIT_INTERACTIVE : crypto_pwhash_OPSLIMIT_MIN;
    size_t mem = cost == PasswordCost::Interactive ? crypto_pwhash_MEMLIMIT_INTERACTIVE : crypto_pwhash_MEMLIMIT_MIN;
    char out[crypto_pwhash_STRBYTES];
    // The encoded string carries the salt and both cost values, so verifyPassword needs no
    // PasswordCost.
    if (crypto_pwhash_str_alg(out, password.data(), password.size(), ops, mem, crypto_pwhash_ALG_ARGON2ID13) != 0)
        throw std::runtime_error("password hashing ran out of memory");
    return out;
}

bool verifyPassword(const std::string &encodedHash, const std::string &password)
{
    ensureSodium();
    return crypto_pwhash_str_verify(encodedHash.c_str(), password.data(), password.size()) == 0;
}

void wipe(std::string &secret)
{
    // Zeroed before clear(), which only resets the length and would leave the bytes in memory.
    sodium_memzero(secret.data(), secret.size());
    secret.clear();
}

std::optional<std::string> passwordPolicyRefusal(const std::string &password)
{
    // Length in UTF-16 code units, as the client counts it.
    size_t units = 0;
    bool upper = false, digit = false, symbol = false;
    for (size_t i = 0; i < password.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(password[i]);
        // Continuation bytes (10xxxxxx) add nothing. A lead byte from 0xF0 starts a four-byte
        // character, a surrogate pair in UTF-16: "é" counts 1, an emoji such as U+1F600 counts 2.
        if ((c & 0xC0) != 0x80)
            units += (c >= 0xF0) ? 2 : 1;
        if (c >= 'A' && c <= 'Z')
            upper = true;
        else if (c >= '0' && c <= '9')
            digit = true;
        else if (!(c >= 'a' && c <= 'z'))
            symbol = true;
    }
    if (units < 8 || !upper || !digit || !symbol)
        return std::string("En az 8 karakter, büyük harf, sayı ve sembol kullanın.");
    return std::nullopt;
}

std::string newToken()
{
    ensureSodium();
    unsigned char bytes[32];
    randombytes_buf(bytes, sizeof bytes);
    const int variant = sodium_base64_VARIANT_URLSAFE_NO_PADDING;
    // The length macro includes the closing NUL: 32 bytes give 43 characters, so 44 here.
    std::vector<char> out(sodium_base64_ENCODED_LEN(sizeof bytes, variant));
    sodium_bin2base64(out.data(), out.size(), bytes, sizeof bytes, variant);
    return out.data();
}

std::string sha256Hex(const std::string &data)
{
    ensureSodium();
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char *>(data.data()), data.size());
    char hex[crypto_hash_sha256_BYTES * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
    return hex;
}

std::string newUuid()
{
    ensureSodium();
    unsigned char b[16];
    randombytes_buf(b, sizeof b);
    // Sets the version (4) and variant bits of a random UUID: 0xFF becomes 0x4F here and 0xBF in
    // b[8].
    b[6] = (b[6] & 0x0F) | 0x40;
    b[8] = (b[8] & 0x3F) | 0x80;
    char hex[33];
    sodium_bin2hex(hex, sizeof hex, b, sizeof b);
    std::string h(hex);
    return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) + "-" + h.substr(20);
}

std::string isoUtcFromMillis(std::int64_t ms)
{
    // Rounds down before 1970 too, keeping millis in 0..999: -1 ms gives secs -1 and millis 999,
    // so 23:59:59.999.
    std::int64_t secs = ms >= 0 ? ms / 1000 : (ms - 999) / 1000;
    int millis = int(ms - secs * 1000);
    std::time_t t = static_cast<std::time_t>(secs);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[40];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec, millis);
    return buf;
}

std::int64_t systemNowMillis()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::string normalizeEmail(const std::string &email)
{
    size_t begin = email.find_first_not_of(" \t\r\n\f\v");
    if (begin == std::string::npos)
        return {};
    size_t end = email.find_last_not_of(" \t\r\n\f\v");
    std::string out = email.substr(begin, end - begin + 1);
    for (char &c : out)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return out;
}

} // namespace kav::devserver
