// The page object of every page of ours: invoke, listen, and the current
// window. The shell injects it at document start into the top frame of its own
// pages, with the two placeholder strings below replaced by the window's token
// and label. Messages carry the token, so a frame that is not this page's own
// script cannot speak for it, and a per-document nonce, so answers meant for an
// earlier document are dropped.
(function () {
  "use strict";
  if (window.__TOBBIN__) return;
  var handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.tobbin;
  if (!handler) return;
  var TOKEN = "@TOKEN@";
  var LABEL = "@LABEL@";
  var words = new Uint32Array(4);
  crypto.getRandomValues(words);
  var nonce = Array.prototype.join.call(words, "-");
  var nextId = 1;
  var pending = new Map();
  var listeners = new Map();
  function invoke(cmd, args) {
    return new Promise(function (resolve, reject) {
      var id = nextId++;
      pending.set(id, { resolve: resolve, reject: reject });
      try {
        handler.postMessage(JSON.stringify({ token: TOKEN, nonce: nonce, id: id, cmd: String(cmd),
                                             args: args === undefined ? {} : args }));
      } catch (e) {
        pending.delete(id);
        reject(String(e));
      }
    });
  }
  function receive(message) {
    if (!message || message.nonce !== nonce) return;
    if (message.kind === "reply") {
      var p = pending.get(message.id);
      if (!p) return;
      pending.delete(message.id);
      if (message.ok) p.resolve(message.value); else p.reject(message.value);
    } else if (message.kind === "event") {
      listeners.forEach(function (l, id) {
        if (l.event !== message.event) return;
        try { l.handler({ event: message.event, id: id, payload: message.payload }); }
        catch (e) { setTimeout(function () { throw e; }); }
      });
    }
  }
  Object.defineProperty(window, "__TOBBIN_RECEIVE__", { value: receive });
  function listen(event, fn) {
    event = String(event);
    return invoke("plugin:event|listen", { event: event }).then(function (id) {
      listeners.set(id, { event: event, handler: fn });
      return function () {
        listeners.delete(id);
        return invoke("plugin:event|unlisten", { event: event, eventId: id });
      };
    });
  }
  var api = {
    invoke: invoke,
    event: Object.freeze({ listen: listen }),
    window: Object.freeze({
      label: LABEL,
      startDragging: function () { return invoke("plugin:window|start_dragging", {}); },
      toggleMaximize: function () { return invoke("plugin:window|internal_toggle_maximize", {}); },
      onDragDropEvent: function (fn) { return listen("tobbin://drag-drop", fn); }
    })
  };
  Object.defineProperty(window, "__TOBBIN__", { value: Object.freeze(api) });
})();
