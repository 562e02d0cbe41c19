// The interface's texts in English, the one language it ships.
export const en = {
  "app.name": "Tavix",
  "boundary.title": "Something broke",
  "boundary.reload": "Reload",
  "home.title": "Welcome to Tavix",
  "home.body": "Your workspace opens here.",
  "palette.placeholder": "Search or jump to…",
  "floating.title": "Workers",
  "floating-chat.title": "Conversation",
} as const;

export type StringKey = keyof typeof en;
