# Fixed settings of the build. Tests pass their own values through constructors.
set(KAVRION_API_BASE_URL "http://127.0.0.1:8765/" CACHE STRING "Back-end base URL")
set(KAVRION_RELEASE_FEED_URL "http://127.0.0.1:8765/releases/feed.json" CACHE STRING "Release feed URL")
set(KAVRION_RELEASE_PUBLIC_KEY "" CACHE STRING "Ed25519 release public key, base64")
set(KAVRION_WHATSAPP_HOST "wa.me" CACHE STRING "WhatsApp click-to-chat host")
set(KAVRION_HTTP_CONNECT_TIMEOUT_MS 10000 CACHE STRING "HTTP connect time-out")
set(KAVRION_HTTP_SEND_TIMEOUT_MS 30000 CACHE STRING "HTTP send time-out")
set(KAVRION_HTTP_RECEIVE_TIMEOUT_MS 30000 CACHE STRING "HTTP receive time-out")
configure_file(${CMAKE_CURRENT_LIST_DIR}/build_settings.h.in ${CMAKE_BINARY_DIR}/generated/build_settings.h @ONLY)
