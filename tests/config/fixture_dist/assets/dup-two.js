export const same = "twin";
