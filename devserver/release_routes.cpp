// The signed release feed and the installer downloads.
#include "devserver/server.h"

#include <httplib.h>

#include <sodium.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace kav::devserver {

namespace {

// Nothing clears the secret half on destruction, so the function that asked for the pair wipes it
// with sodium_memzero after its last use.
struct KeyPair {
    unsigned char publicKey[crypto_sign_PUBLICKEYBYTES];
    unsigned char secretKey[crypto_sign_SECRETKEYBYTES];
};

// Derivation is deterministic: the same seed gives the same pair, so signatures made here verify
// against the key releasePublicKeyBase64 returns for that seed.
KeyPair keyPairOf(const std::string &seed)
{
    // Repeated calls are fine: sodium_init returns 1 once the library is ready, and only a
    // negative result is a failure.
    if (sodium_init() < 0)
        throw std::runtime_error("libsodium could not be initialised");
    // The derivation takes a bare pointer and reads 32 bytes, so a shorter string would be read
    // past its end.
    if (seed.size() != crypto_sign_SEEDBYTES)
        throw std::invalid_argument("the release signing seed must be 32 bytes");
    KeyPair pair;
    crypto_sign_seed_keypair(pair.publicKey, pair.secretKey, reinterpret_cast<const unsigned char *>(seed.data()));
    return pair;
}

} // namespace

std::string base64Encode(const std::string &bytes)
{
    // The length includes the terminating NUL: 32 bytes need 45 characters here, and the resize
    // below leaves 44.
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.resize(std::strlen(out.c_str()));
    return out;
}

std::string base64Decode(const std::string &text)
{
    // Four characters decode to at most three bytes, so the text's own length is always room
    // enough.
    std::string out(text.size(), '\0');
    size_t length = 0;
    // With no characters to ignore and no end pointer, a line break or trailing text fails the
    // whole decode.
    if (sodium_base642bin(reinterpret_cast<unsigned char *>(out.data()), out.size(), text.data(), text.size(), nullptr,
                          &length, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
        return {};
    out.resize(length);
    return out;
}

std::string releasePublicKeyBase64(const std::string &signingSeed)
{
    KeyPair pair = keyPairOf(signingSeed);
    std::string key(reinterpret_cast<const char *>(pair.publicKey), sizeof pair.publicKey);
    sodium_memzero(pair.secretKey, sizeof pair.secretKey);
    return base64Encode(key);
}

// The signature covers the raw payload bytes, not their Base64 text, so a client decodes
// `signedPayload` before verifying.
Json signedReleaseManifest(const std::string &signingSeed, const std::string &payloadBytes)
{
    KeyPair pair = keyPairOf(signingSeed);
    unsigned char signature[crypto_sign_BYTES];
    crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char *>(payloadBytes.data()),
                         payloadBytes.size(), pair.secretKey);
    sodium_memzero(pair.secretKey, sizeof pair.secretKey);
    Json manifest = Json::object();
    manifest["signedPayload"] = base64Encode(payloadBytes);
    manifest["signature"] = base64Encode(std::string(reinterpret_cast<const char *>(signature), sizeof signature));
    return manifest;
}

// Must run before start(), whose ".*" route would otherwise match first and answer these paths
// with 404.
void registerReleaseRoutes(DevServer &server)
{
    if (!server.options().releaseFeed)
        return; // the catch-all answers 404
    const ReleaseFeed &feed = *server.options().releaseFeed;
    // Signed once: the feed is fixed for the server's life.
    const Json manifest = signedReleaseManifest(feed.signingSeed, feed.payload.dump());
    const std::string folder = feed.filesFolder;

    server.route("GET", "/releases/latest.json", [manifest](const httplib::Request &, httplib::Response &res) {
        DevServer::sendJson(res, 200, manifest);
    });

    // An empty folder joined with a name would be looked up in the working directory.
    if (folder.empty())
        return;
    // Plain names only, so no request reaches outside the folder.
    server.route("GET", R"(/releases/files/([A-Za-z0-9_-][A-Za-z0-9._-]*))",
                 [folder](const httplib::Request &req, httplib::Response &res) {
                     // The pattern takes no slash and no leading dot: "setup-1.2.exe" gets here,
                     // ".." does not.
                     const std::filesystem::path path = std::filesystem::path(folder) / std::string(req.matches[1]);
                     std::error_code error;
                     // With the error code a failed lookup returns false instead of throwing, so
                     // it ends as 404 and not as dispatch's 500.
                     if (!std::filesystem::is_regular_file(path, error))
                         throw ApiError(404, "Dosya bulunamadı.");
                     std::ifstream in(path, std::ios::binary);
                     std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
                     res.status = 200;
                     res.set_content(bytes, "application/octet-stream");
                 });
}

} // namespace kav::devserver
