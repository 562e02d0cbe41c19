// A failure as a user reads it: a sentence of its own says what happened and what to do; the
// technical text (a status line, a native error) is one click away for support, never the
// headline. The caller logs the technical text where the failure happens.

import { html, nothing, type TemplateResult } from "lit-html";

export const DETAIL_LABEL = "Details";

export function failureDetail(technical: string | null | undefined): TemplateResult | typeof nothing {
  const text = (technical ?? "").trim();
  if (text === "") return nothing;
  return html`<details class="failure-detail">
    <summary>${DETAIL_LABEL}</summary>
    <code>${text}</code>
  </details>`;
}

// The three windows say the same when the workspace lists cannot be loaded.
export const WORKSPACES_FAILED = {
  title: "Couldn’t load your workspaces",
  sentence: "Tavix couldn’t reach your workspaces just now. Check your connection, then try again.",
  // The hosted service refused the session itself, even after a fresh one was asked for.
  refusedSentence: "Your session is no longer valid. Sign out, then sign in again to see your workspaces.",
} as const;
