// The page side of the command bridge, first in every frame of a shell
// window: `__SHELL_IPC__.invoke` posts through the browser's binding and
// the native side answers through `__shellIpcReply`. The browser installs
// the binding once the document's context is ready, so it is looked up at
// the first call and then taken off the page.
(function (key, label) {
  'use strict';
  if (window.__SHELL_IPC__) return;
  var binding = null;
  function post(text) {
    if (!binding) {
      binding = window.__shellIpcPost;
      try { delete window.__shellIpcPost; } catch (e) {}
    }
    binding(text);
  }
  var pending = new Map();
  var next = 1;
  Object.defineProperty(window, '__shellIpcReply', {
    value: function (id, ok, value) {
      var p = pending.get(id);
      if (!p) return;
      pending.delete(id);
      if (ok) p.resolve(value); else p.reject(value);
    }
  });
  var current = Object.freeze({ label: label });
  Object.defineProperty(window, '__SHELL_IPC__', {
    value: Object.freeze({
      invoke: function (cmd, args) {
        return new Promise(function (resolve, reject) {
          var id = next++;
          var text = JSON.stringify({ id: id, cmd: String(cmd), args: args === undefined ? {} : args, key: key });
          pending.set(id, { resolve: resolve, reject: reject });
          post(text);
        });
      },
      metadata: Object.freeze({ currentWindow: current, currentWebview: current })
    })
  });
})(__KEY__, __LABEL__);
