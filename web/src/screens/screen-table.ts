// What each window shows for the state it is in.

import type { WindowRole } from "../window-role";
import type { SecondFactor } from "../state/session";

export interface ScreenInputs {
  updateRequired: boolean;
  sessionLoading: boolean;
  signedIn: boolean;
  secondFactor: SecondFactor;
}

export type Screen =
  | "locked-dock"
  | "dock"
  | "update-card"
  | "update-page"
  | "spinner"
  | "sign-in-card"
  | "sign-in"
  | "second-factor"
  | "palette"
  | "workspace";

export function screenFor(role: WindowRole, s: ScreenInputs): Screen {
  if (role === "floating") {
    const locked = s.updateRequired || s.sessionLoading || !s.signedIn || s.secondFactor !== "none";
    return locked ? "locked-dock" : "dock";
  }
  if (role === "palette") {
    if (s.updateRequired) return "update-card";
    if (s.sessionLoading) return "spinner";
    if (!s.signedIn || s.secondFactor !== "none") return "sign-in-card";
    return "palette";
  }
  if (s.updateRequired) return "update-page";
  if (s.sessionLoading) return "spinner";
  if (!s.signedIn) return "sign-in";
  if (s.secondFactor === "verifying") return "spinner";
  if (s.secondFactor === "required") return "second-factor";
  return "workspace";
}
