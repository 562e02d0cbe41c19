// Only what the web layer uses of the crash service's SDK, so the lazily loaded chunk
// leaves the rest of the SDK behind.
export { captureException, init, setTags } from "@sentry/browser";
