// The build settings Vite compiles in (web/CMakeLists.txt sets them); each may be unset.
interface ImportMetaEnv {
  readonly VITE_API_BASE_URL?: string;
  readonly VITE_AUTH_PUBLISHABLE_KEY?: string;
  readonly VITE_AUTH_SERVICE_URL?: string;
  readonly VITE_BUILD_SHA?: string;
  readonly VITE_CRASH_REPORT_DSN?: string;
  readonly VITE_WEB_APP_URL?: string;
  readonly VITE_WEB_FONT_STYLESHEET_HOST?: string;
}
