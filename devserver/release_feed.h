#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace kav::devserver {

// The signed release feed the stand-in serves: GET /releases/latest.json gives
// {"signedPayload": base64(payload bytes), "signature": base64(Ed25519 signature)},
// and GET /releases/files/<name> the files of filesFolder.
struct ReleaseFeed {
    // 32 raw bytes from which the Ed25519 key pair is derived.
    std::string signingSeed;
    // Signed as its compact dump.
    nlohmann::ordered_json payload;
    // Empty: no files are served.
    std::string filesFolder;
};

// The public key of the seed's key pair, 44 Base64 characters (the client's build setting).
std::string releasePublicKeyBase64(const std::string &signingSeed);
// The manifest for exactly these payload bytes.
nlohmann::ordered_json signedReleaseManifest(const std::string &signingSeed, const std::string &payloadBytes);
std::string base64Encode(const std::string &bytes);
// Empty when the text is not strict Base64.
std::string base64Decode(const std::string &text);

} // namespace kav::devserver
