// Reads envelopes with the crash-report service's own parser and prints what it made of
// them as one JSON document: [{header, items: [{header, payload}]}], one per file given.
import { readFileSync } from 'node:fs';
import { parseEnvelope } from '@sentry/core';

const parsed = process.argv.slice(2).map((file) => {
  const [header, items] = parseEnvelope(readFileSync(file));
  return {
    header,
    items: items.map(([itemHeader, payload]) => ({
      header: itemHeader,
      payload: payload instanceof Uint8Array ? JSON.parse(new TextDecoder().decode(payload)) : payload,
    })),
  };
});
process.stdout.write(JSON.stringify(parsed));
