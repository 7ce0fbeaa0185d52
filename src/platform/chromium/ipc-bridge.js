// The page side of the command bridge, first in every frame of a shell
// window: `__SHELL_IPC__.invoke` posts through the browser's binding and
// the native side answers through `__shellIpcReply`.
//
// It runs before any script of the page, and the page may replace every
// global after it: so it takes the binding off the page and keeps what it
// uses (JSON.stringify, String, Promise, Object) at once, and no value the
// page can reach, nor any function of the page, ever sees the key.
(function (key, label) {
  'use strict';
  if (window.__SHELL_IPC__) return;
  var binding = window.__shellIpcPost;
  try { delete window.__shellIpcPost; } catch (e) {}
  var stringify = JSON.stringify;
  var toText = String;
  var NewPromise = Promise;
  var defineProperty = Object.defineProperty;
  var freeze = Object.freeze;
  var create = Object.create;
  // The key's JSON text, made here: JSON.stringify would hand the object
  // holding it to a toJSON the page put on Object.prototype.
  var keyJson = stringify(key);
  key = null;

  // Calls waiting for their answer, without a prototype that the page could
  // give setters to. A page that keeps this many waiting (a flood) has its
  // next calls refused here, before they reach the browser.
  var MAX_PENDING = 200;
  var pending = create(null);
  var count = 0;
  var next = 1;

  // `ok` null: the shell dropped the call. Its promise stays pending, as
  // every dropped call's does, but it no longer counts as waiting.
  defineProperty(window, '__shellIpcReply', {
    value: function (id, ok, value) {
      var p = pending[id];
      if (!p) return;
      delete pending[id];
      count--;
      if (ok === null) return;
      if (ok) p.resolve(value); else p.reject(value);
    }
  });
  var current = freeze({ label: label });
  defineProperty(window, '__SHELL_IPC__', {
    value: freeze({
      invoke: function (cmd, args) {
        return new NewPromise(function (resolve, reject) {
          if (typeof binding !== 'function') throw 'the shell is not reachable from this page';
          if (count >= MAX_PENDING) throw 'too many calls are waiting for the shell';
          // Only the page's own values go through the page's toJSON and toString.
          var argsJson = args === undefined ? '{}' : stringify(args);
          if (argsJson === undefined) argsJson = '{}';
          var id = next++;
          var text = '{"id":' + id + ',"cmd":' + stringify(toText(cmd)) + ',"args":' + argsJson +
                     ',"key":' + keyJson + '}';
          binding(text);
          pending[id] = { resolve: resolve, reject: reject };
          count++;
        });
      },
      metadata: freeze({ currentWindow: current, currentWebview: current })
    })
  });
})(__KEY__, __LABEL__);
