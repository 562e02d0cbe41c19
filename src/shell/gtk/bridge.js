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
  const settleAll = Promise.allSettled.bind(Promise);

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

  // ---- Channels: a command's streamed results (docs/ipc.md, "Channels") ----
  // The shell queues a channel's messages and sends "workers://channel" with its id; the
  // page then takes the queue with plugin:channel|fetch. One fetch per channel at a time, so
  // the handler sees the messages in the order they were sent.
  const CHANNEL_EVENT = "workers://channel";
  const channels = new Map();
  const randomValues = crypto.getRandomValues.bind(crypto);

  function channelId() {
    const bytes = new Uint8Array(16);
    randomValues(bytes);
    let id = "";
    for (const b of bytes) id += (b < 16 ? "0" : "") + b.toString(16);
    return id;
  }

  function pumpChannel(id) {
    const state = channels.get(id);
    if (!state) return Promise.resolve();
    if (state.fetching) {
      state.again = true;
      return state.fetching;
    }
    state.fetching = (async function () {
      do {
        state.again = false;
        let answer;
        try {
          answer = await invoke("plugin:channel|fetch", { channel: id });
        } catch (error) {
          console.error("[workers] channel fetch failed:", error);
          answer = { messages: [], end: true };
        }
        for (const message of answer.messages || []) {
          try {
            state.handler(message);
          } catch (error) {
            console.error("[workers] channel handler failed:", error);
          }
        }
        if (answer.end) {
          channels.delete(id);
          break;
        }
      } while (state.again);
      state.fetching = null;
    })();
    return state.fetching;
  }

  // Passed as a command argument, it travels as {"channel": id}. `drained()` takes what the
  // shell still holds once the command has answered (a command ends its channels before it
  // answers) and closes the channel.
  function channel(handler) {
    if (typeof handler !== "function") throw new TypeError("a channel needs a handler function");
    const id = channelId();
    channels.set(id, { handler: handler, fetching: null, again: false });
    return Object.freeze({
      id: id,
      toJSON: function () {
        return { channel: id };
      },
      drained: async function () {
        await pumpChannel(id);
        channels.delete(id);
      },
    });
  }

  // The shell pushes events here as one JSON literal: {event, payload}. The answer settles once
  // every listener is done with the event, the promises they returned included; the shell waits
  // for it where it waits for the pages (before the program exits).
  function deliver(message) {
    if (message.event === CHANNEL_EVENT) {
      if (typeof message.payload === "string") pumpChannel(message.payload);
      return null;
    }
    const pending = [];
    for (const entry of Array.from(listeners.values())) {
      if (entry.event !== message.event) continue;
      try {
        const answer = entry.handler(message.payload, message.event);
        if (answer && typeof answer.then === "function") {
          pending.push(
            answer.then(null, function (error) {
              console.error("[workers] event handler failed:", error);
            }),
          );
        }
      } catch (error) {
        console.error("[workers] event handler failed:", error);
      }
    }
    return settleAll(pending).then(function () {
      return null;
    });
  }

  // ---- The page's standard Notification interface, on the shell's notification commands ----
  // The desktop asks the user nothing: notifying is granted while a notification service runs.
  // `permission` is what the shell last answered ("default" until the page asks); a new
  // notification is always handed to the shell, which refuses it when no service runs.
  (function () {
    let permission = "default";
    const remember = function (answer) {
      permission = answer === "granted" || answer === "denied" ? answer : "default";
      return permission;
    };
    // A lone surrogate would make the whole command unreadable JSON to the shell.
    const wellFormed = function (text) {
      return typeof text.toWellFormed === "function" ? text.toWellFormed() : text;
    };
    // Its own listener list rather than EventTarget's, whose `on<type>` handling differs between engines.
    class ShellNotification {
      constructor(title, options) {
        if (arguments.length === 0) throw new TypeError("Notification needs a title");
        const body = options && options.body !== undefined && options.body !== null ? wellFormed(String(options.body)) : "";
        const listeners = [];
        Object.defineProperty(this, "title", { value: wellFormed(String(title)), enumerable: true });
        Object.defineProperty(this, "body", { value: body, enumerable: true });
        Object.defineProperty(this, "__listeners", { value: listeners });
        this.onshow = null;
        this.onerror = null;
        this.onclick = null;
        this.onclose = null;
        const fire = (type) => {
          const event = { type: type, target: this };
          const handlers = [this["on" + type]].concat(listeners.filter((l) => l.type === type).map((l) => l.handler));
          for (const handler of handlers) {
            if (typeof handler !== "function") continue;
            try {
              handler.call(this, event);
            } catch (error) {
              console.error("[workers] notification handler failed:", error);
            }
          }
        };
        invoke("plugin:notification|notify", { options: { title: this.title, body: body } }).then(
          () => fire("show"),
          () => fire("error"),
        );
      }
      addEventListener(type, handler) {
        this.__listeners.push({ type: String(type), handler: handler });
      }
      removeEventListener(type, handler) {
        const at = this.__listeners.findIndex((l) => l.type === String(type) && l.handler === handler);
        if (at >= 0) this.__listeners.splice(at, 1);
      }
      static get permission() {
        return permission;
      }
      static requestPermission(callback) {
        const asked = invoke("plugin:notification|request_permission", {}).then(remember, () => remember("denied"));
        if (typeof callback === "function") asked.then(callback);
        return asked;
      }
      static get maxActions() {
        return 0;
      }
      // The service closes it; nothing to withdraw here.
      close() {}
    }
    Object.defineProperty(window, "Notification", { value: ShellNotification, writable: true, configurable: true });
  })();

  const bridge = Object.freeze({
    label: config.label,
    // Test builds only: the stand-in services the end-to-end tests start.
    testServices: config.testServices ? Object.freeze(Object.assign({}, config.testServices)) : undefined,
    invoke: invoke,
    listen: listen,
    unlisten: unlisten,
    emit: emit,
    emitTo: emitTo,
    channel: channel,
    __deliver: deliver,
  });
  Object.defineProperty(window, "__WORKERS__", { value: bridge, writable: false, configurable: false, enumerable: false });
})
