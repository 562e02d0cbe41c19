// Error toasts raised by the bridge itself. The interface installs its own presenter; until
// it does, a plain live region shows the text so nothing is lost silently.

type Presenter = (text: string) => void;

let presenter: Presenter = showPlainToast;

export function setErrorToastPresenter(next: Presenter): void {
  presenter = next;
}

export function errorToast(text: string): void {
  presenter(text);
}

function showPlainToast(text: string): void {
  if (typeof document === "undefined") return;
  const toast = document.createElement("div");
  toast.className = "bridge-toast";
  toast.setAttribute("role", "alert");
  toast.textContent = text;
  document.body.append(toast);
  setTimeout(() => toast.remove(), 6000);
}
