// Reads data from outside (hosted API, auth service, local backend, the shell, local storage)
// against a schema where it enters: the screens see either a value of the right shape or an
// OutsideDataError with a sentence for the user.

import * as v from "valibot";
import { outsideDataError, type OutsideSource } from "./outside-error";

export { OutsideDataError, type OutsideSource } from "./outside-error";

const depth = (issue: v.BaseIssue<unknown>) => issue.path?.length ?? 0;

// An issue of a choice of shapes holds each branch's issues: the branch that got furthest
// says the most about what was meant.
function leaves(issue: v.BaseIssue<unknown>): v.BaseIssue<unknown>[] {
  if (!issue.issues?.length) return [issue];
  const inner = issue.issues.flatMap(leaves);
  const deepest = Math.max(...inner.map(depth));
  return inner.filter((item) => depth(item) === deepest);
}

// The technical text for a mismatch: each issue's place in the value and what was wrong.
export function describeIssues(issues: readonly v.BaseIssue<unknown>[]): string {
  return issues
    .flatMap(leaves)
    .slice(0, 5)
    .map((issue) => `${v.getDotPath(issue) ?? "the answer"}: ${issue.message}`)
    .join("; ");
}

export function readOutside<const S extends v.GenericSchema>(
  source: OutsideSource,
  what: string,
  schema: S,
  value: unknown,
  sentence?: string,
): v.InferOutput<S> {
  const result = v.safeParse(schema, value);
  if (result.success) return result.output;
  throw outsideDataError(source, what, describeIssues(result.issues), sentence);
}

// A stored value that does not read is treated as absent (and logged): a stale or hand-edited
// entry must not stop a window from starting.
export function readStored<const S extends v.GenericSchema>(key: string, schema: S): v.InferOutput<S> | undefined {
  let raw: string | null;
  try {
    raw = localStorage.getItem(key);
  } catch {
    return undefined;
  }
  if (raw === null) return undefined;
  let value: unknown;
  try {
    value = JSON.parse(raw);
  } catch (error) {
    outsideDataError("local-storage", `stored "${key}"`, `not JSON: ${error instanceof Error ? error.message : String(error)}`);
    return undefined;
  }
  const result = v.safeParse(schema, value);
  if (result.success) return result.output;
  outsideDataError("local-storage", `stored "${key}"`, describeIssues(result.issues));
  return undefined;
}

// A list whose entries are read one by one: an entry that does not read is dropped and
// logged, the rest are kept (one odd record must not empty a whole list).
export function listOf<const S extends v.GenericSchema>(entry: S) {
  return v.pipe(
    v.array(v.unknown()),
    v.transform((items) => {
      const dropped: string[] = [];
      const kept = items.flatMap((item, index) => {
        const result = v.safeParse(entry, item);
        if (result.success) return [result.output];
        dropped.push(`entry ${index}: ${describeIssues(result.issues)}`);
        return [];
      });
      // One line a list, with the first few reasons: a list of odd entries must not flood the log.
      if (dropped.length > 0) {
        console.error(
          `[workers] ${dropped.length} of ${items.length} list entries could not be read and were dropped: ${dropped.slice(0, 3).join(" | ")}`,
        );
      }
      return kept;
    }),
  );
}

// Common pieces of the answers read here.
export const nonEmptyText = v.pipe(v.string(), v.minLength(1));
export const optionalText = v.fallback(v.optional(nonEmptyText), undefined);
export const flag = v.fallback(v.optional(v.boolean(), false), false);
export const count = v.fallback(
  v.pipe(v.optional(v.number(), 0), v.transform((n) => (Number.isFinite(n) && n > 0 ? Math.floor(n) : 0))),
  0,
);
