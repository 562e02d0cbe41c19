// A session as the auth client stores it under "workers-desktop-auth": an unsigned token whose
// claims name the user and the level of sign-in, valid for an hour from now.

const base64url = (value: unknown) => btoa(JSON.stringify(value)).replace(/=+$/, "").replace(/\+/g, "-").replace(/\//g, "_");

export function storedSession(userId: string, level: "aal1" | "aal2" = "aal1") {
  const expiresAt = Math.floor(Date.now() / 1000) + 3600;
  const claims = { sub: userId, exp: expiresAt, aal: level, role: "authenticated", session_id: "s" };
  return {
    access_token: `${base64url({ alg: "HS256" })}.${base64url(claims)}.c2ln`,
    refresh_token: "r1",
    token_type: "bearer",
    expires_in: 3600,
    expires_at: expiresAt,
    user: { id: userId, aud: "authenticated", app_metadata: {}, user_metadata: {}, created_at: "" },
  };
}
