# Build-time settings the program is compiled with. Defaults are harmless:
# nothing secret is committed; a release build sets the real values.
set(WORKERS_CRASH_REPORT_DSN "" CACHE STRING "Crash-report address (empty: reports are not sent)")
set(WORKERS_BUILD_SHA "unknown" CACHE STRING "Source revision the program was built from")
set(WORKERS_RELEASE "v${PROJECT_VERSION}" CACHE STRING "Release name reported with crashes")
