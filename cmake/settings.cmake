# Build-time settings the program is compiled with. Defaults are harmless:
# nothing secret is committed; a release build sets the real values.
set(WORKERS_CRASH_REPORT_DSN "" CACHE STRING "Crash-report address (empty: reports are not sent)")
set(WORKERS_BUILD_SHA "unknown" CACHE STRING "Source revision the program was built from")
set(WORKERS_RELEASE "v${PROJECT_VERSION}" CACHE STRING "Release name reported with crashes")

# Outside hosts the content-security policies name (a wildcard kind is written
# "*." and the domain). Only host names: anything else would change the policy.
set(WORKERS_MAKERS_DOMAIN "tavix.invalid" CACHE STRING "The makers' web domain (https and wss, every subdomain)")
set(WORKERS_CRASH_INGEST_DOMAIN "ingest.crash-reports.invalid" CACHE STRING "Crash-report regional ingest domain (https, every subdomain)")
set(WORKERS_AUTH_DOMAIN "auth-service.invalid" CACHE STRING "Authentication and database service domain (https and wss, every subdomain)")
set(WORKERS_PAYMENT_DOMAIN "payments.invalid" CACHE STRING "Payment service domain (https, every subdomain)")
set(WORKERS_MEDIA_DOMAIN "realtime-media.invalid" CACHE STRING "Real-time media service domain (wss and https, every subdomain)")
set(WORKERS_BLOB_STORE_HOST "public.blob-store.invalid" CACHE STRING "The one public blob-storage host (https)")
set(WORKERS_WEB_FONT_STYLESHEET_HOST "fonts.invalid" CACHE STRING "Web-font stylesheet host (https)")
set(WORKERS_WEB_FONT_FILE_HOST "font-files.invalid" CACHE STRING "Web-font file host (https)")
# The one origin session refreshes may be sent to (the auth service's own host): a refresh
# token never goes anywhere else. Loopback hosts are accepted only in development builds.
set(WORKERS_AUTH_SERVICE_ORIGIN "https://project.auth-service.invalid" CACHE STRING "Auth service origin (https://host[:port]) that receives session refreshes")
# The update feed: first the web application's address, then the bucket's; and the
# minisign public key (base64) every update must be signed with. Empty: no update verifies.
set(WORKERS_UPDATER_ENDPOINT_APP "https://app.tavix.invalid/download/desktop/updater" CACHE STRING "First update-feed address")
set(WORKERS_UPDATER_ENDPOINT_BUCKET "https://updates.invalid/releases/workers/updater.json" CACHE STRING "Second update-feed address")
set(WORKERS_UPDATER_PUBKEY "" CACHE STRING "Update signing public key, base64 of the minisign public-key file")

foreach(var WORKERS_MAKERS_DOMAIN WORKERS_CRASH_INGEST_DOMAIN WORKERS_AUTH_DOMAIN WORKERS_PAYMENT_DOMAIN
            WORKERS_MEDIA_DOMAIN WORKERS_BLOB_STORE_HOST WORKERS_WEB_FONT_STYLESHEET_HOST WORKERS_WEB_FONT_FILE_HOST)
  if(NOT "${${var}}" MATCHES "^[A-Za-z0-9]([A-Za-z0-9.-]*[A-Za-z0-9])?$")
    message(FATAL_ERROR "${var} must be a bare host name, got '${${var}}'")
  endif()
endforeach()
foreach(var WORKERS_UPDATER_ENDPOINT_APP WORKERS_UPDATER_ENDPOINT_BUCKET)
  if(NOT "${${var}}" MATCHES "^https://[A-Za-z0-9.-]+(:[0-9]+)?/[A-Za-z0-9._~/-]*$")
    message(FATAL_ERROR "${var} must be an https address without query or quotes, got '${${var}}'")
  endif()
endforeach()
if(NOT "${WORKERS_AUTH_SERVICE_ORIGIN}" MATCHES "^https://[A-Za-z0-9]([A-Za-z0-9.-]*[A-Za-z0-9])?(:[0-9]+)?$")
  message(FATAL_ERROR "WORKERS_AUTH_SERVICE_ORIGIN must be an https origin without path, got '${WORKERS_AUTH_SERVICE_ORIGIN}'")
endif()
if(NOT "${WORKERS_UPDATER_PUBKEY}" MATCHES "^[A-Za-z0-9+/]*=*$")
  message(FATAL_ERROR "WORKERS_UPDATER_PUBKEY must be standard base64")
endif()
