#include "shell/gtk/window_program/web/bridge_scripts.h"

namespace corvane::gtk {

// Isolated world, top frame. Calls arrive as "corvane:invoke" events whose detail is the JSON
// text {id, name, args}; the native answer {ok, value} or {ok: false, error} goes back as a
// "corvane:reply" event. Native events arrive through __corvaneRelay.deliver as one JSON array.
const char* const BRIDGE_RELAY_SCRIPT = R"JS((() => {
  'use strict';
  const handlers = window.webkit && window.webkit.messageHandlers;
  const handler = handlers && handlers.corvane;
  if (!handler) return;
  const send = (type, detail) => document.dispatchEvent(new CustomEvent(type, { detail }));
  const reply = (id, answer) => send('corvane:reply', '{"id":' + id + ',"answer":' + answer + '}');
  const failure = (error) => JSON.stringify({ ok: false, error: String(error && error.message !== undefined ? error.message : error) });
  document.addEventListener('corvane:invoke', (event) => {
    const request = event.detail;
    if (typeof request !== 'string') return;
    let id;
    try { id = JSON.parse(request).id; } catch (error) { return; }
    if (!Number.isSafeInteger(id)) return;
    event.preventDefault();
    handler.postMessage(request).then(
      (answer) => reply(id, typeof answer === 'string' ? answer : failure('malformed answer')),
      (error) => reply(id, failure(error)));
  });
  window.__corvaneRelay = Object.freeze({
    deliver(batch) { send('corvane:events', batch); },
  });
})();)JS";

// Main world, top frame.
const char* const BRIDGE_SHIM_SCRIPT = R"JS((() => {
  'use strict';
  if (window.corvane) return;
  const pending = new Map();
  const listeners = new Map();
  let nextId = 1;
  const parse = (text) => {
    if (typeof text !== 'string') return undefined;
    try { return JSON.parse(text); } catch (error) { return undefined; }
  };
  document.addEventListener('corvane:reply', (event) => {
    const reply = parse(event.detail);
    const call = reply && pending.get(reply.id);
    if (!call) return;
    pending.delete(reply.id);
    const answer = reply.answer || {};
    if (answer.ok === true) call.resolve(answer.value);
    else call.reject(typeof answer.error === 'string' ? answer.error : 'malformed answer');
  });
  document.addEventListener('corvane:events', (event) => {
    const batch = parse(event.detail);
    if (!Array.isArray(batch)) return;
    for (const item of batch) {
      const handlers = listeners.get(item.event);
      if (!handlers) continue;
      for (const handler of [...handlers]) {
        try {
          handler({ event: item.event, payload: item.payload });
        } catch (error) {
          setTimeout(() => { throw error; });
        }
      }
    }
  });
  const invoke = (name, args) => new Promise((resolve, reject) => {
    const id = nextId++;
    let request;
    try {
      request = JSON.stringify({ id, name, args: args === undefined ? {} : args });
    } catch (error) {
      reject(String(error && error.message !== undefined ? error.message : error));
      return;
    }
    pending.set(id, { resolve, reject });
    const event = new CustomEvent('corvane:invoke', { detail: request, cancelable: true });
    if (document.dispatchEvent(event)) {
      pending.delete(id);
      reject('the bridge is not available');
    }
  });
  const listen = (event, handler) => {
    if (typeof handler !== 'function') return Promise.reject('the handler is not a function');
    const name = String(event);
    if (!listeners.has(name)) listeners.set(name, new Set());
    const entry = (message) => handler(message);
    listeners.get(name).add(entry);
    return Promise.resolve(() => { listeners.get(name).delete(entry); });
  };
  Object.defineProperty(window, 'corvane', { value: Object.freeze({ invoke, listen }), enumerable: true });
})();)JS";

}  // namespace corvane::gtk
