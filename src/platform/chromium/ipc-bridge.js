// The page side of the command bridge, first in every frame of a shell
// window: `__SHELL_IPC__.invoke` posts through the browser's binding and
// the native side answers through `__shellIpcReply`. The binding itself is
// taken off the page, and the invoke key stays inside this closure.
(function (post, key, label) {
  'use strict';
  try { delete window.__shellIpcPost; } catch (e) {}
  if (typeof post !== 'function' || window.__SHELL_IPC__) return;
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
})(window.__shellIpcPost, __KEY__, __LABEL__);
