// The page side of the command bridge, first in every frame of a shell
// window: `__SHELL_IPC__.invoke` posts through the browser's binding and
// the native side answers through `__shellIpcReply`.
//
// It runs before any script of the page, and the page may replace every
// global after it: so it takes the binding off the page and keeps what it
// uses (JSON.stringify, String, Promise, Object, TextEncoder) at once, and
// no value the page can reach, nor any function of the page, ever sees the
// key.
(function (key, label, maxBytes) {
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
  var Bytes = Uint8Array;
  var encodeInto = TextEncoder.prototype.encodeInto.bind(new TextEncoder());
  // The key's JSON text, made here: JSON.stringify would hand the object
  // holding it to a toJSON the page put on Object.prototype.
  var keyJson = stringify(key);

  // Calls waiting for their answer, without a prototype that the page could
  // give setters to. A page that keeps this many waiting (a flood) has its
  // next calls refused here, before they reach the browser.
  var MAX_PENDING = 200;
  var pending = create(null);
  var count = 0;
  var next = 1;

  // A call's JSON of more than maxBytes in UTF-8 is refused here: the browser
  // and the shell would pass it on in one piece, in front of every other
  // frame's calls. `head` is the call without its key; only the page's own
  // text is measured.
  var room = maxBytes - keyJson.length - ',"key":}'.length;
  var buffer = null;
  function tooLarge(head) {
    if (head.length > room) return true;  // a UTF-16 unit is one to three bytes
    if (head.length * 3 <= room) return false;
    if (!buffer) buffer = new Bytes(room);
    return encodeInto(head, buffer).read < head.length;
  }

  // Only the shell settles a call: its answers carry the key. `ok` null: the
  // shell dropped the call. Its promise stays pending, as every dropped
  // call's does, but it no longer counts as waiting.
  defineProperty(window, '__shellIpcReply', {
    value: function (from, id, ok, value) {
      if (from !== key) return;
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
          var head = '{"id":' + id + ',"cmd":' + stringify(toText(cmd)) + ',"args":' + argsJson;
          if (tooLarge(head)) throw 'the call is larger than the shell takes (' + maxBytes + ' bytes of JSON)';
          binding(head + ',"key":' + keyJson + '}');
          pending[id] = { resolve: resolve, reject: reject };
          count++;
        });
      },
      metadata: freeze({ currentWindow: current, currentWebview: current })
    })
  });
})(__KEY__, __LABEL__, __MAX_CALL_BYTES__);
