// A lone UTF-16 surrogate has no UTF-8 form: encoders throw on it or the shell's JSON
// reader refuses it. Each one becomes U+FFFD, as a well-formed string would have it.
const loneSurrogate = /[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/g;

export function wellFormed(text: string): string {
  return text.replace(loneSurrogate, "\uFFFD");
}
