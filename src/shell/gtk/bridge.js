// The page side of the shell's IPC. The shell installs it at document start, in the top
// frame only, for pages on the app origin, and calls it with its configuration
// ({label, origin, ipc}). docs/ipc.md describes what it sends and receives.
(function (config) {
  "use strict";
  if (window.top !== window || window.location.origin !== config.origin || "__WORKERS__" in window) return;

  // Taken before any page script runs, so a page replacing them cannot redirect the bridge.
  const send = window.fetch.bind(window);
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const encode = encodeURIComponent;

  const listeners = new Map();
  let nextListener = 1;

  function isBytes(value) {
    return value instanceof ArrayBuffer || ArrayBuffer.isView(value);
  }

  // Resolves with the command's JSON answer; rejects with its error (a text).
  async function invoke(command, args, options) {
    if (typeof command !== "string" || command === "") throw "invoke needs a command name";
    const headers = {};
    const extra = (options && options.headers) || {};
    for (const name of Object.keys(extra)) headers[name.toLowerCase()] = String(extra[name]);
    if (typeof Blob !== "undefined" && args instanceof Blob) args = await args.arrayBuffer();
    let body;
    if (isBytes(args)) {
      body = args;
      headers["content-type"] = "application/octet-stream";
    } else {
      body = stringify(args === undefined ? {} : args);
      headers["content-type"] = "application/json";
    }
    let response;
    try {
      response = await send(config.ipc + encode(command), { method: "POST", body: body, headers: headers });
    } catch (error) {
      throw "the command " + command + " could not be sent: " + error;
    }
    const text = await response.text();
    let value = null;
    if (text !== "") {
      try {
        value = parse(text);
      } catch (_) {
        value = text;
      }
    }
    if (response.ok) return value;
    throw value;
  }

  // The handler gets (payload, event name); the answer unregisters it.
  function listen(event, handler) {
    if (typeof handler !== "function") throw new TypeError("listen needs a handler function");
    const id = nextListener++;
    listeners.set(id, { event: String(event), handler: handler });
    const unlistenThis = function () {
      listeners.delete(id);
    };
    return unlistenThis;
  }

  function unlisten(handle) {
    if (typeof handle === "function") handle();
  }

  // To every window, this one included.
  function emit(event, payload) {
    return invoke("plugin:event|emit", { event: event, payload: payload === undefined ? null : payload });
  }

  function emitTo(label, event, payload) {
    return invoke("plugin:event|emit_to", {
      target: label,
      event: event,
      payload: payload === undefined ? null : payload,
    });
  }

  // The shell pushes events here as one JSON literal: {event, payload}.
  function deliver(message) {
    for (const entry of Array.from(listeners.values())) {
      if (entry.event !== message.event) continue;
      try {
        entry.handler(message.payload, message.event);
      } catch (error) {
        console.error("[workers] event handler failed:", error);
      }
    }
  }

  const bridge = Object.freeze({
    label: config.label,
    invoke: invoke,
    listen: listen,
    unlisten: unlisten,
    emit: emit,
    emitTo: emitTo,
    __deliver: deliver,
  });
  Object.defineProperty(window, "__WORKERS__", { value: bridge, writable: false, configurable: false, enumerable: false });
})
