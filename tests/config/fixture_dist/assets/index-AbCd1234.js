import "./vendor-Ef567890.js";
export const ready = true;
